// The popover in its states: scanning; Codex only; both agents with Claude's 5-hour
// window at 85 %, a budget estimate, today's cost, a 10-point trend, 12 projects and
// skipped lines; Claude over its weekly limit (130 %, the 5-hour window at 100 %); the
// keyboard's focus on a project row; no rate-limit reading at all; skipped lines beside a
// usage history set aside at start; a usage history the disk has no room for; and log
// folders and a log that cannot be read. Every figure is made here.
#include <sqlite3.h>

#include <array>
#include <fstream>

#include <QAbstractButton>
#include <QApplication>

#include "VellumtideApp/popover/PopoverWindow.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "app/StateFixture.hpp"
#include "core/DiskFaults.hpp"
#include "gallery/Gallery.hpp"
#include "gallery/UnreadableLogs.hpp"

namespace vt::gallery {

namespace {

// Seconds, since every Date here is moved by subtracting or adding plain seconds.
constexpr double kHour = 3600;
constexpr double kDay = 86400;

// One project row of the popover; session() splits its tokens into four equal requests.
struct ProjectUsage {
    const char* name;
    ToolKind tool;
    int64_t tokens;  // over the last three days
};

// Twelve projects, largest first, across both agents.
constexpr std::array kProjects = {
    ProjectUsage{"vellumtide", ToolKind::codex, 48'200'000},
    ProjectUsage{"atlas-api", ToolKind::claudeCode, 31'500'000},
    ProjectUsage{"harbor-ui", ToolKind::codex, 22'900'000},
    ProjectUsage{"quill-editor-with-a-long-name", ToolKind::claudeCode, 15'100'000},
    ProjectUsage{"tern-cli", ToolKind::codex, 9'800'000},
    ProjectUsage{"ledger", ToolKind::claudeCode, 6'300'000},
    ProjectUsage{"orchid-ml", ToolKind::codex, 4'400'000},
    ProjectUsage{"sprocket", ToolKind::claudeCode, 2'900'000},
    ProjectUsage{"nimbus-infra", ToolKind::codex, 1'700'000},
    ProjectUsage{"kelp-docs", ToolKind::claudeCode, 900'000},
    ProjectUsage{"marlin", ToolKind::codex, 450'000},
    ProjectUsage{"dotfiles", ToolKind::claudeCode, 120'000},
};

// Splits a request's tokens as 90 % input, 60 % cached input and 10 % output, with the whole as
// total. For example, 1'000'000 gives 900'000, 600'000, 100'000 and 1'000'000, and integer
// division drops any remainder.
RequestDelta request(Date at, int64_t tokens) {
    RequestDelta delta;
    delta.ts = at;
    delta.d.set(TokenKey::input, tokens * 9 / 10);
    delta.d.set(TokenKey::cachedInput, tokens * 6 / 10);
    delta.d.set(TokenKey::output, tokens / 10);
    delta.d.set(TokenKey::total, tokens);
    return delta;
}

// One session of a project: four requests over the last three days, the last one today.
SessionResult session(const ProjectUsage& project, Date now) {
    SessionResult result;
    result.tool = project.tool;
    result.project = project.name;
    result.path = std::string("/home/dev/logs/") + project.name + ".jsonl";
    // The model follows the agent alone, so every Codex project shows gpt-5 and every Claude Code
    // project shows claude-sonnet-4.
    result.model = project.tool == ToolKind::codex ? "gpt-5" : "claude-sonnet-4";
    // Each request carries a quarter of the project's tokens; vellumtide's 48'200'000 becomes four
    // requests of 12'050'000. The totals are added as they go, so they equal the requests' sum.
    for (const double ago : {70 * kHour, 46 * kHour, 20 * kHour, 0.5 * kHour}) {
        result.requests.push_back(request(now - ago, project.tokens / 4));
        result.totals.add(result.requests.back().d);
    }
    // Requests are pushed oldest first, so the front is 70 hours ago and the back is half an hour
    // ago.
    result.started = result.requests.front().ts;
    result.lastTs = result.requests.back().ts;
    return result;
}

RateLimitInfo weekly(double percent, Date resets, const char* plan) {
    RateLimitInfo info;
    info.usedPercent = percent;
    // 10080 minutes is seven days. resetsAt keeps whole epoch seconds.
    info.windowMinutes = 10080;
    info.resetsAt = int64_t(resets.epoch);
    info.planType = plan;
    return info;
}

// The snapshot of the projects of `tools`, with the Codex weekly reading when given.
std::shared_ptr<Engine::Snapshot::Data> snapshotData(Date now, std::vector<ToolKind> tools,
                                                     std::optional<RateLimitInfo> codex, int64_t malformedLines = 0) {
    auto data = std::make_shared<Engine::Snapshot::Data>();
    // Keeps kProjects' order, largest first, dropping projects of agents not in `tools`.
    for (const ProjectUsage& project : kProjects)
        if (std::find(tools.begin(), tools.end(), project.tool) != tools.end())
            data->sessions.push_back(session(project, now));
    // The Codex reset time becomes the cycle anchor; with no reading there is no anchor and
    // Aggregates gets no cycle.
    const std::optional<double> anchor = codex ? std::optional(double(*codex->resetsAt)) : std::nullopt;
    data->aggregates = Aggregates(data->sessions, int64_t(data->sessions.size()), anchor);
    data->aggregates.latestRateLimit = codex;
    // Both per-agent maps are emptied so that afterwards they hold at most the Codex entry set
    // below.
    data->aggregates.latestRateLimitsByTool.clear();
    data->aggregates.cycleAnchorsByTool.clear();
    if (codex) {
        data->aggregates.latestRateLimitsByTool[ToolKind::codex] = *codex;
        data->aggregates.cycleAnchorsByTool[ToolKind::codex] = *anchor;
    }
    // The count of skipped lines the popover reports; zero unless a caller passes one.
    data->malformedLines = malformedLines;
    data->generatedAt = now;
    return data;
}
// The same data, wrapped for publishing when nothing needs to be added to it first.
Engine::Snapshot snapshot(Date now, std::vector<ToolKind> tools, std::optional<RateLimitInfo> codex,
                          int64_t malformedLines = 0) {
    return Engine::Snapshot(snapshotData(now, std::move(tools), std::move(codex), malformedLines));
}

// The usage history of ten days: eight back-filled readings and two daily rows of the
// current window (resetting at `resets`), whose tokens give a weekly budget estimate.
std::unique_ptr<SnapshotStore> historyStore(const std::filesystem::path& file, Date now, Date resets) {
    // The store reads the time through this shared value. Setting *clock before each
    // recordDailyIfDue dates that row, and the final reset returns the store to the fixture's now.
    auto clock = std::make_shared<Date>(now);
    auto store = std::make_unique<SnapshotStore>(file.string(), [clock] { return *clock; });
    std::vector<SnapshotStore::Sample> samples;
    const std::array percents = {52.0, 61.0, 70.0, 6.0, 15.0, 22.0, 31.0, 36.0};
    for (std::size_t i = 0; i < percents.size(); ++i)
        samples.push_back({now - (9 - double(i) * 0.9) * kDay, percents[i], std::nullopt});
    store->backfill(samples);
    const auto window = int64_t(resets.epoch);
    *clock = now - 50 * kHour;
    // Two daily rows of the same window, 24 hours apart: 40 % with 30M tokens, then 55 % with 62M.
    store->recordDailyIfDue(40, window, 30'000'000, "pro", 31.2);
    *clock = now - 26 * kHour;
    store->recordDailyIfDue(55, window, 62'000'000, "pro", 44.8);
    *clock = now;
    return store;
}

class PopoverStage : public Stage {
public:
    enum class State {
        scanning,
        codexOnly,
        bothAgents,
        claudeOver,
        keyboardFocus,
        noRateLimit,
        historySetAside,
        historyNotWritten,
        unreadableLogs,
        oddlyNamedUnreadableLogs
    };

    // Files and the store are prepared before fixture_.start, which takes the store; the window is
    // built only after start; and snapshots are published last.
    explicit PopoverStage(State shown) {
        const Date now = fixture_.now;
        // The shared reset time for most states; codexOnly uses its own time, five hours later.
        const Date codexResets = now + 3 * kDay;
        std::unique_ptr<SnapshotStore> store;
        if (shown == State::bothAgents) {
            store = historyStore(fixture_.support / SnapshotStore::fileName, now, codexResets);
            fixture_.writeClaudeStatus(85, int64_t((now + 2 * kHour).epoch), 41, int64_t((now + 4 * kDay).epoch));
        }
        if (shown == State::historySetAside)
            std::ofstream(fixture_.support / SnapshotStore::fileName) << std::string(4096, 'x');
        if (shown == State::claudeOver)
            fixture_.writeClaudeStatus(100, int64_t((now + 2 * kHour).epoch), 130, int64_t((now + 4 * kDay).epoch));
        // Made before start, but commits are set to fail only after start, as the note below says.
        if (shown == State::historyNotWritten) diskFaults_.emplace();
        AppState& state = fixture_.start(std::move(store));
        if (diskFaults_) diskFaults_->failCommits(SQLITE_FULL);  // once the history has its tables
        window_.emplace(state, updater_, PopoverActions{});
        switch (shown) {
        case State::scanning: break;
        case State::codexOnly:
            // Only Codex projects are published, with a "plus" plan reading that resets three days
            // and five hours ahead.
            fixture_.publish(snapshot(now, {ToolKind::codex}, weekly(47, now + 3 * kDay + 5 * kHour, "plus")));
            break;
        case State::keyboardFocus:
            fixture_.publish(snapshot(now, {ToolKind::codex, ToolKind::claudeCode}, weekly(47, codexResets, "plus")));
            // Index 1 is the second project row. The snapshot just published has twelve, so the
            // row exists when Tab moves the focus to it.
            tabTo(*window_, *window_->findChildren<QAbstractButton*>(QStringLiteral("projectRow"))[1]);
            break;
        case State::claudeOver:
            fixture_.publish(snapshot(now, {ToolKind::codex, ToolKind::claudeCode}, weekly(62, codexResets, "pro")));
            break;
        case State::bothAgents:
            // Besides the snapshot, this state also has the history store and the Claude status
            // written before start, plus three skipped lines.
            fixture_.publish(snapshot(now, {ToolKind::codex, ToolKind::claudeCode}, weekly(62, codexResets, "pro"), 3));
            break;
        case State::noRateLimit:
            // With no reading there is no cycle anchor and no per-agent limit, so the popover has
            // no rate limit to show.
            fixture_.publish(snapshot(now, {ToolKind::codex, ToolKind::claudeCode}, std::nullopt));
            break;
        case State::historySetAside:
            fixture_.publish(snapshot(now, {ToolKind::codex}, weekly(47, codexResets, "plus"), 3));
            break;
        case State::unreadableLogs:
        case State::oddlyNamedUnreadableLogs: {
            // The data is taken unwrapped so the unreadable-log entries can be added before it is
            // wrapped and published.
            const auto data = snapshotData(now, {ToolKind::codex, ToolKind::claudeCode}, weekly(47, codexResets, "plus"), 3);
            if (shown == State::unreadableLogs) withUnreadableLogs(*data);
            else withOddlyNamedUnreadableLogs(*data);
            fixture_.publish(Engine::Snapshot(data));
            break;
        }
        case State::historyNotWritten:
            // The quick pass at start writes no daily row; the full pass after it does.
            for (int pass = 0; pass < 2; ++pass)
                fixture_.publish(snapshot(now, {ToolKind::codex}, weekly(47, codexResets, "plus")));
            break;
        }
    }

    QWidget& widget() override { return *window_; }

private:
    // Declared before fixture_, it is built first and destroyed after the fixture and its history.
    std::optional<test::DiskFaults> diskFaults_;  // outlives the history that uses it
    test::StateFixture fixture_;
    UpdaterViewModel updater_{false, {}, false};
    std::optional<PopoverWindow> window_;
};

// The lambda captures only the state, so each capture builds a fresh stage at the popover's fixed
// width.
Screen popover(const char* name, PopoverStage::State state) {
    return {name, PopoverWindow::fixedWidth, [state] { return std::make_unique<PopoverStage>(state); }};
}

// Each registration pairs a screen name with a state; "popover-claude-130" is the claudeOver
// state.
const Registration scanning(popover("popover-scanning", PopoverStage::State::scanning));
const Registration codexOnly(popover("popover-codex-only", PopoverStage::State::codexOnly));
const Registration bothAgents(popover("popover-both-agents", PopoverStage::State::bothAgents));
const Registration keyboardFocus(popover("popover-keyboard-focus", PopoverStage::State::keyboardFocus));
const Registration claudeOver(popover("popover-claude-130", PopoverStage::State::claudeOver));
const Registration noRateLimit(popover("popover-no-rate-limit", PopoverStage::State::noRateLimit));
const Registration historySetAside(popover("popover-history-set-aside", PopoverStage::State::historySetAside));
const Registration historyNotWritten(popover("popover-history-not-written", PopoverStage::State::historyNotWritten));
const Registration unreadableLogs(popover("popover-unreadable-logs", PopoverStage::State::unreadableLogs));
const Registration oddlyNamedUnreadableLogs(popover("popover-unreadable-odd-names",
                                                    PopoverStage::State::oddlyNamedUnreadableLogs));

}  // namespace

}  // namespace vt::gallery
