// The Overview and Insights pages: the Overview with both agents' limit bars, a format
// warning, three insights and twenty days of usage by eight models with the cost line
// on the trend; the same with every limit at or past a warning level (Codex's week at
// 50 %, Claude Code's at 80 % and its 5-hour window at 130 %); the Overview with the
// single weekly gauge and no insight; the Insights page empty and full. Every figure is
// made here.
#include <array>

#include "VellumtideApp/AppShell.hpp"
#include "VellumtideApp/dashboard/DashboardView.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "app/Derivations.hpp"
#include "app/StateFixture.hpp"
#include "gallery/Gallery.hpp"

namespace vt::gallery {

namespace {

constexpr double kMinute = 60;
constexpr double kHour = 3600;
constexpr double kDay = 86400;
// The Overview is pictured whole, taller than the window opens.
constexpr int kOverviewHeight = 1480;

struct ModelLook {
    const char* model;
    ToolKind tool;
    const char* project;
    int64_t tokensPerDay;
};

// Eight models across both agents, largest first; three pairs of them share a stable
// palette entry (gpt-5-codex and gpt-5, the two claude-*-4, claude-opus-4-6 and
// gpt-5.1-codex-mini).
constexpr std::array kModels = {
    ModelLook{"gpt-5-codex", ToolKind::codex, "vellumtide", 9'400'000},
    ModelLook{"claude-sonnet-4", ToolKind::claudeCode, "atlas-api", 6'800'000},
    ModelLook{"gpt-5", ToolKind::codex, "harbor-ui", 3'900'000},
    ModelLook{"claude-opus-4", ToolKind::claudeCode, "quill-editor", 2'600'000},
    ModelLook{"gpt-5-mini", ToolKind::codex, "tern-cli", 1'500'000},
    ModelLook{"claude-opus-4-6", ToolKind::claudeCode, "ledger", 900'000},
    ModelLook{"codex-auto-review", ToolKind::codex, "vellumtide", 600'000},
    ModelLook{"gpt-5.1-codex-mini", ToolKind::codex, "orchid-ml", 300'000},
};

// What filled the context, with the tokens each added over all sessions.
constexpr std::array<std::pair<const char*, int64_t>, 8> kConsumers = {{
    {"Shell \u00b7 Build \u00b7 cmake", 41'000'000},
    {"tool:read_file", 33'000'000},
    {"mcp:github/search_issues", 27'000'000},
    {"Shell \u00b7 Git \u00b7 git diff", 19'000'000},
    {"tool:apply_patch", 12'000'000},
    {"Shell \u00b7 Test \u00b7 ctest", 8'000'000},
    {"attachments", 3'000'000},
    {"tool:web_fetch", 900'000},
}};

// One model's session on the day `daysAgo` before now; `rules` also gives it what three
// insight rules report: cache rebuilds, long contexts and a heavy start.
SessionResult session(const ModelLook& look, int daysAgo, Date now, bool rules) {
    SessionResult result;
    result.tool = look.tool;
    result.project = look.project;
    result.model = look.model;
    result.path = std::string("/home/dev/logs/") + look.model + "-" + std::to_string(daysAgo) + ".jsonl";
    result.firstMessage = std::string("Work on ") + look.project;
    result.source.isGuardian = std::string_view(look.model) == "codex-auto-review";
    // Busier towards now, with a dip every sixth day.
    const double weight = (0.6 + 0.4 * (20 - daysAgo) / 20.0) * (daysAgo % 6 == 2 ? 0.35 : 1.0);
    const int64_t perRequest = int64_t(double(look.tokensPerDay) * weight) / 12;
    const Date last = now - daysAgo * kDay - 2 * kHour;
    for (int i = 0; i < 12; ++i) {
        RequestDelta request;
        request.ts = last - double(11 - i) * 5 * kMinute;
        request.d.set(TokenKey::input, perRequest * 9 / 10);
        request.d.set(TokenKey::cachedInput, perRequest * 8 / 10);
        request.d.set(TokenKey::output, perRequest / 10);
        request.d.set(TokenKey::total, perRequest);
        result.requests.push_back(request);
        result.totals.add(request.d);
    }
    result.started = result.requests.front().ts;
    result.lastTs = last;
    if (rules) {
        result.insights.cacheBreaks = 2;
        result.insights.breakReasons = {{"idle", 2}};
        result.insights.rebuiltTokens = 640'000;
        result.insights.peakInput = 182'000;
        result.insights.startupInput = 41'000;
    }
    return result;
}

RateLimitInfo weekly(double percent, Date resets) {
    RateLimitInfo info;
    info.usedPercent = percent;
    info.windowMinutes = 10080;
    info.resetsAt = int64_t(resets.epoch);
    info.planType = "pro";
    return info;
}

// Twenty days of sessions for every model, none on two days of the third week. No cycle
// anchor: the current scope spans every day. `latest`: the latest reading, Codex's own
// when `perAgent`. `warnings`: two format warnings.
Engine::Snapshot usage(Date now, bool rules, bool warnings, const RateLimitInfo& latest, bool perAgent) {
    auto data = std::make_shared<Engine::Snapshot::Data>();
    for (int day = 19; day >= 0; --day) {
        if (day == 13 || day == 12) continue;
        for (std::size_t m = 0; m < kModels.size(); ++m)
            data->sessions.push_back(session(kModels[m], day, now, rules && day < 2 && m < 2));
    }
    data->aggregates = Aggregates(data->sessions, int64_t(data->sessions.size()), std::nullopt);
    for (const auto& [label, tokens] : kConsumers)
        data->aggregates.tools[label] = ToolStat{tokens / 40'000, tokens * 9 / 10, tokens / 10};
    data->aggregates.latestRateLimit = latest;
    data->aggregates.latestRateLimitsByTool.clear();
    if (perAgent) data->aggregates.latestRateLimitsByTool[ToolKind::codex] = latest;
    if (warnings)
        data->formatWarnings = {
            "3 Codex logs use an event type this version does not read (\"turn_diff\").",
            "Claude Code 2.3 writes usage under a new key; 12 sessions were read without their cache counts.",
        };
    data->generatedAt = now;
    return Engine::Snapshot(data);
}

// Twenty days of the Codex weekly percent, hourly-spaced Claude readings once a day, and
// the daily cost of the last twelve days.
std::unique_ptr<SnapshotStore> history(const std::filesystem::path& file, Date now) {
    auto clock = std::make_shared<Date>(now);
    auto store = std::make_unique<SnapshotStore>(file.string(), [clock] { return *clock; });
    constexpr std::array codex = {12.0, 21.0, 30.0, 44.0, 52.0, 63.0, 71.0, 4.0,  15.0, 27.0,
                                  33.0, 46.0, 58.0, 69.0, 8.0,  17.0, 29.0, 38.0, 51.0, 62.0};
    std::vector<SnapshotStore::Sample> samples;
    for (std::size_t i = 0; i < codex.size(); ++i) samples.push_back({now - double(19 - i) * kDay, codex[i], std::nullopt});
    store->backfill(samples);
    constexpr std::array claude = {5.0, 9.0, 16.0, 22.0, 31.0, 36.0, 2.0, 8.0, 14.0, 20.0, 27.0, 33.0, 41.0};
    for (std::size_t i = 0; i < claude.size(); ++i)
        store->recordClaudeIfDue(claude[i], std::nullopt, now - double(12 - i) * kDay - kHour);
    constexpr std::array costs = {18.4, 22.1, 9.6, 31.0, 27.5, 14.2, 35.8, 29.3, 41.6, 24.9, 33.7, 38.2};
    for (std::size_t i = 0; i < costs.size(); ++i) {
        *clock = now - double(12 - i) * kDay + 3 * kHour;
        store->recordDailyIfDue(std::nullopt, std::nullopt, 0, "pro", costs[i]);
    }
    *clock = now;
    return store;
}

class OverviewStage : public Stage {
public:
    enum class State { bothAgents, highLimits, singleGauge, insightsEmpty, insightsFull };

    explicit OverviewStage(State shown) {
        const Date now = fixture_.now;
        const bool high = shown == State::highLimits;
        const bool full = shown == State::bothAgents || high || shown == State::insightsFull;
        if (full)
            fixture_.writeClaudeStatus(high ? 130 : 85, int64_t((now + 2 * kHour).epoch), high ? 80 : 41,
                                       int64_t((now + 4 * kDay).epoch));
        AppState& state = fixture_.start(full ? history(fixture_.support / SnapshotStore::fileName, now) : nullptr);
        DashboardEnvironment environment;
        environment.runner = test::runAtOnce();
        environment.clock = [now] { return now; };
        environment.prices = &fixture_.defaults;
        window_.emplace(state, updater_, std::move(environment), router_);
        DashboardModel& model = window_->model();
        const bool insights = shown == State::insightsEmpty || shown == State::insightsFull;
        window_->resize(AppShell::dashboardWidth, insights ? AppShell::dashboardHeight : kOverviewHeight);
        // Without an agent's own reading, the hero shows one gauge of the latest one.
        const RateLimitInfo latest = high ? weekly(50, now + 3 * kDay)
                                     : full ? weekly(62, now + 3 * kDay)
                                            : weekly(47.5, now + 5 * kDay);
        fixture_.publish(usage(now, full, shown == State::bothAgents, latest, full));
        if (shown == State::bothAgents) {
            model.setBreakdown(Breakdown::model);
            model.setShowCostOnTrend(true);
        }
        if (insights) model.setSection(DashboardSection::insights);
        model.setActive(true);
        test::drainEvents();
    }

    QWidget& widget() override { return *window_; }

private:
    test::StateFixture fixture_;
    UpdaterViewModel updater_{false, {}, false};
    DashboardCommandRouter router_;
    std::optional<DashboardView> window_;
};

Screen overview(const char* name, OverviewStage::State state) {
    return {name, AppShell::dashboardWidth, [state] { return std::make_unique<OverviewStage>(state); }};
}

const Registration bothAgents(overview("overview-both-agents", OverviewStage::State::bothAgents));
const Registration highLimits(overview("overview-high-limits", OverviewStage::State::highLimits));
const Registration singleGauge(overview("overview-single-gauge", OverviewStage::State::singleGauge));
const Registration insightsEmpty(overview("insights-empty", OverviewStage::State::insightsEmpty));
const Registration insightsFull(overview("insights-full", OverviewStage::State::insightsFull));

}  // namespace

}  // namespace vt::gallery
