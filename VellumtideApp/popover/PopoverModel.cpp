/*
 * Works out what the popover shows from the application state's last publication, without touching
 * any widget. The header, sparkline and project rules are free functions that read an `Aggregates`
 * value or a trend. `headerOf` and `projectsOf` combine them, and `PopoverModel::content` ties
 * them to the current publication, the tool filter and one clock reading. The model re-emits
 * `changed` on a publish, a new tool filter or a new Claude connection, so a view calls
 * `content()` after each signal. Actions go either to `AppState` or to the `PopoverActions`
 * callbacks, and an empty callback is skipped.
 */
#include "VellumtideApp/popover/PopoverModel.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "VellumtideApp/design/Color.hpp"
#include "VellumtideApp/design/SeriesColors.hpp"
#include "VellumtideApp/design/Texts.hpp"
#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideCore/Analytics.hpp"
#include "VellumtideCore/CostEstimator.hpp"
#include "VellumtideCore/VTDate.hpp"

namespace vt {

namespace {

// Seconds in seven days (7 × 86400). This is the window of the codexWindow block's rolling token
// total.
constexpr double kWeek = 604800;

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

// ---------------------------------------------------------------------------------------
// The limit header

namespace HeaderRules {

// With per-tool readings, it takes the largest present `usedPercent` and skips readings that have
// none. Codex 40 and Claude 73 give 73, and two readings without a percent give 0. The single
// `latestRateLimit` is used only when the per-tool map is empty.
double nearestResetPct(const Aggregates& aggregates) {
    const auto& byTool = aggregates.latestRateLimitsByTool;
    if (byTool.empty()) {
        const auto& latest = aggregates.latestRateLimit;
        return latest && latest->usedPercent ? *latest->usedPercent : 0;
    }
    std::optional<double> largest;
    for (const auto& [tool, info] : byTool)
        if (info.usedPercent && (!largest || *info.usedPercent > *largest)) largest = info.usedPercent;
    return largest.value_or(0);
}

// Two or more per-tool readings, or a Claude reading even on its own, select the per-agent lines.
// A lone Codex per-tool reading falls through to codexWindow when `latestRateLimit` is set, and to
// none when it is not.
LimitBlock limitBlock(const Aggregates& aggregates) {
    const auto& byTool = aggregates.latestRateLimitsByTool;
    if (byTool.size() >= 2 || byTool.contains(ToolKind::claudeCode)) return LimitBlock::perAgent;
    if (aggregates.latestRateLimit) return LimitBlock::codexWindow;
    return LimitBlock::none;
}

// Each optional part is filled only from what the reading holds. The five-hour part needs the
// Claude Code tool and a separate five-hour reading that carries a percent. It turns orange only
// when `limitLevel` rates that percent as critical.
ToolLine popoverToolLine(ToolKind tool, const RateLimitInfo& info, const std::optional<RateLimitInfo>& claudeFiveHour) {
    ToolLine line;
    line.tool = tool;
    line.agent = tool == ToolKind::codex ? QStringLiteral("Codex") : QStringLiteral("Claude");
    if (info.usedPercent) line.percent = DesignSystem::percentText(*info.usedPercent);
    if (tool == ToolKind::claudeCode && claudeFiveHour && claudeFiveHour->usedPercent) {
        line.fiveHour = QStringLiteral("\u00b7 5h ") + DesignSystem::percentText(*claudeFiveHour->usedPercent);
        line.fiveHourHigh = limitLevel(*claudeFiveHour->usedPercent) == LimitLevel::critical;
    }
    if (info.planType && !info.planType->empty()) line.plan = DesignSystem::nameText(*info.planType);
    if (info.resetsAt) line.reset = QStringLiteral("\u00b7 resets ") + Fmt::weekdayTime(Date{double(*info.resetsAt)});
    return line;
}

// The result is false when already connected or when a Claude reading already exists. Otherwise it
// is true only if some snapshot session is Claude Code, and false with no sessions at all.
bool showsClaudeLink(const Engine::Snapshot& snapshot, bool connected) {
    if (connected || snapshot.aggregates().latestRateLimitsByTool.contains(ToolKind::claudeCode)) return false;
    const auto& sessions = snapshot.sessions();
    return std::any_of(sessions.begin(), sessions.end(),
                       [](const SessionResult& s) { return s.tool == ToolKind::claudeCode; });
}

}  // namespace HeaderRules

// ---------------------------------------------------------------------------------------
// The sparkline

namespace SparklineRules {

// Time is scaled between the earliest and latest dates that `minmax_element` finds, so the points
// need not be sorted. `spanEnd` is at least `tmin + 1`, which keeps the divisor above zero: points
// that all share one time land at x = 0. With width 100 and times 0, 50 and 100, x is 0, 50 and
// 100. A value of 25 at height 40 gives y = 40 × (1 − 0.25) = 30.
std::vector<QPointF> mapPoints(const Trend& points, QSizeF size) {
    if (points.empty()) return {};
    const auto [first, last] = std::minmax_element(points.begin(), points.end(),
                                                   [](const TrendPoint& a, const TrendPoint& b) { return a.date < b.date; });
    const double tmin = first->date.epoch;
    const double spanEnd = std::max(last->date.epoch, tmin + 1);
    std::vector<QPointF> mapped;
    mapped.reserve(points.size());
    for (const TrendPoint& point : points) {
        const double x = size.width() * (point.date.epoch - tmin) / (spanEnd - tmin);
        // Only the top is pinned: a negative reading lies below the bottom edge.
        const double y = size.height() * (1 - std::min(point.value, 100.0) / 100);
        mapped.emplace_back(x, y);
    }
    return mapped;
}

// This reads the last point in the vector, not the one with the latest date.
LimitLevel lineLevel(const Trend& points) {
    return points.empty() ? LimitLevel::normal : limitLevel(points.back().value);
}

}  // namespace SparklineRules

// ---------------------------------------------------------------------------------------
// The week's projects

namespace ProjectRules {

namespace {

// Cycles when `usesCycles` is set, ISO weeks otherwise; `projectBars` and `projectsOf` must pick
// the same map for one key.
const std::map<std::string, Aggregates::WeekBucket>& bucketsOf(const Aggregates& aggregates, bool usesCycles) {
    return usesCycles ? aggregates.cycles : aggregates.weeks;
}

// The cycle key of the latest start; cycle keys are whole seconds, ordered as numbers.
std::string newestCycle(const std::map<std::string, Aggregates::WeekBucket>& cycles) {
    // `newestCycle` dereferences the result, so it needs a non-empty map; `scope` calls it only
    // when cycles exist. A key that `strtoll` cannot parse compares as 0.
    const auto newest = std::max_element(cycles.begin(), cycles.end(), [](const auto& a, const auto& b) {
        return std::strtoll(a.first.c_str(), nullptr, 10) < std::strtoll(b.first.c_str(), nullptr, 10);
    });
    return newest->first;
}

}  // namespace

// `usesCycles` depends only on whether any cycle exists, so a current scope key is read as a cycle
// key whenever there are cycles. The fallbacks follow after it: the newest cycle, then the last
// week, then none.
std::optional<Scope> scope(const Aggregates& aggregates, Date now) {
    const bool usesCycles = !aggregates.cycles.empty();
    if (std::optional<std::string> key = aggregates.currentScopeKey(now)) return Scope{*key, usesCycles};
    if (usesCycles) return Scope{newestCycle(aggregates.cycles), true};
    // ISO week keys sort in time order as plain text.
    if (!aggregates.weeks.empty()) return Scope{aggregates.weeks.rbegin()->first, false};
    return std::nullopt;
}

std::vector<Row> projectBars(const std::string& key, const Aggregates& aggregates, bool usesCycles) {
    const auto& buckets = bucketsOf(aggregates, usesCycles);
    const auto bucket = buckets.find(key);
    if (bucket == buckets.end()) return {};
    const int64_t bucketTotal = bucket->second.total().totalTokens;
    // A total below one token returns no rows, so the share below never divides by zero.
    if (bucketTotal < 1) return {};
    std::vector<Row> rows;
    for (const auto& [name, totals] : bucket->second.projects)
        rows.push_back({name, totals.totalTokens, double(totals.totalTokens) / double(bucketTotal),
                        DesignSystem::stableColor(name)});
    // The sort is largest first and stable, so ties keep the bucket map's key order. A share is
    // the project's tokens over the bucket's: 300 of 1200 gives 0.25.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.total > b.total; });
    // The bars shown together: projects whose colours would look alike get apart ones.
    std::vector<std::string> shown;
    // Only the first `shownRows` names (at most 5) go to `SeriesColors::entries`. Each returned
    // entry i recolours row i, and later rows keep their `stableColor`.
    for (std::size_t i = 0; i < std::min(rows.size(), shownRows); ++i) shown.push_back(rows[i].name);
    const std::vector<std::size_t> entries = SeriesColors::entries(shown);
    for (std::size_t i = 0; i < entries.size(); ++i) rows[i].color = DesignSystem::stableColorAt(entries[i]);
    return rows;
}

}  // namespace ProjectRules

// ---------------------------------------------------------------------------------------
// The model

QStringList PopoverModel::toolSegments() {
    // The order must match `toolOfSegment` and `segmentOfTool`: 0 is all tools, 1 is Codex, 2 is
    // Claude Code.
    return {QStringLiteral("All tools"), QStringLiteral("Codex"), QStringLiteral("Claude Code")};
}

// Any index other than 1 or 2, whether 0, negative or too large, means no filter.
std::optional<ToolKind> PopoverModel::toolOfSegment(int index) {
    if (index == 1) return ToolKind::codex;
    if (index == 2) return ToolKind::claudeCode;
    return std::nullopt;
}

int PopoverModel::segmentOfTool(std::optional<ToolKind> tool) {
    if (!tool) return 0;
    return *tool == ToolKind::codex ? 1 : 2;
}

PopoverModel::PopoverModel(AppState& state, PopoverActions actions, std::function<Date()> clock, QObject* parent)
    : QObject(parent), state_(state), actions_(std::move(actions)), clock_(std::move(clock)) {
    // The fields the popover writes itself change it as a publish does.
    connect(&state_, &AppState::published, this, &PopoverModel::changed);
    connect(&state_, &AppState::toolFilterChanged, this, &PopoverModel::changed);
    connect(&state_, &AppState::claudeLimitsConnectedChanged, this, &PopoverModel::changed);
}

namespace {

// This expects `shown.snapshot` to be set; `content()` returns earlier when it is not. Per-agent
// lines follow the `kAllToolKinds` order and appear only for tools that have a reading.
PopoverContent::Header headerOf(const Publication& shown, bool claudeConnected, Date now) {
    using namespace HeaderRules;
    const Engine::Snapshot& snapshot = *shown.snapshot;
    const Aggregates& aggregates = snapshot.aggregates();
    PopoverContent::Header header;
    header.ringPercent = nearestResetPct(aggregates);
    header.block = limitBlock(aggregates);
    if (header.block == LimitBlock::perAgent) {
        for (const ToolKind tool : kAllToolKinds)
            if (auto reading = aggregates.latestRateLimitsByTool.find(tool);
                reading != aggregates.latestRateLimitsByTool.end())
                header.lines.push_back(popoverToolLine(tool, reading->second, shown.claudeFiveHour));
    } else if (header.block == LimitBlock::codexWindow) {
        // The dereference relies on `limitBlock` choosing codexWindow only when `latestRateLimit`
        // is set.
        const RateLimitInfo& latest = *aggregates.latestRateLimit;
        if (latest.resetsAt) header.codexResets = QStringLiteral("resets ") + Fmt::dateTime(Date{double(*latest.resetsAt)});
        // Both agents' sessions count in the 7-day total.
        const int64_t week = UsageMath::rollingTotal(snapshot.sessions(), now - kWeek, now);
        // A missing plan type shows an em dash in place of a name.
        header.codexPlan = QStringLiteral("plan ") + DesignSystem::nameText(latest.planType.value_or("\u2014")) +
                           QStringLiteral(" \u00b7 ") + DesignSystem::tokenCount(week) + QStringLiteral("/7d");
    }
    header.claudeLink = showsClaudeLink(snapshot, claudeConnected);
    if (shown.budgetEstimate)
        header.budget = QStringLiteral("est. weekly budget \u2248 ") + text(fmtTokens(*shown.budgetEstimate));
    // The cost line appears only for a positive amount; zero hides it.
    if (shown.todayCostUSD > 0)
        header.cost = QStringLiteral("today \u2248 ") + text(CostEstimator::fmtUSD(shown.todayCostUSD));
    return header;
}

// The aggregates are filtered to the chosen tool, or are all tools for `nullopt`. A scope with no
// rows returns with only `scope` set, which the view treats as nothing to show.
PopoverContent::Projects projectsOf(const Engine::Snapshot& snapshot, std::optional<ToolKind> tool, Date now) {
    PopoverContent::Projects projects;
    const Aggregates aggregates = snapshot.aggregates(tool);
    projects.scope = ProjectRules::scope(aggregates, now);
    if (!projects.scope) return projects;
    const auto& [key, usesCycles] = *projects.scope;
    std::vector<ProjectRules::Row> rows = ProjectRules::projectBars(key, aggregates, usesCycles);
    if (rows.empty()) return projects;
    projects.scopeLabel = text(usesCycles ? VTDate::cycleLabel(key) : VTDate::weekStartLabel(key));
    const auto& buckets = usesCycles ? aggregates.cycles : aggregates.weeks;
    // `at` finds the key because `projectBars` just returned rows for it. The rows are cut to five
    // only after colouring, so the colours match the rows shown.
    projects.total = DesignSystem::tokenCount(buckets.at(key).total().totalTokens);
    rows.resize(std::min(rows.size(), ProjectRules::shownRows));
    projects.rows = std::move(rows);
    return projects;
}

}  // namespace

// `toolIndex` is set before the snapshot check, so the filter shows even while scanning. Without a
// snapshot, `scanning` stays true and every other field keeps its default. The clock is read once,
// so the header and the projects share the same `now`.
PopoverContent PopoverModel::content() const {
    PopoverContent content;
    const Publication& shown = state_.publication();
    content.toolIndex = segmentOfTool(state_.toolFilter());
    if (!shown.snapshot) return content;
    const Date now = clock_();
    content.scanning = false;
    content.header = headerOf(shown, state_.claudeLimitsConnected(), now);
    content.trend = shown.trend;
    content.projects = projectsOf(*shown.snapshot, state_.toolFilter(), now);
    if (shown.lastError) content.warning = text(*shown.lastError);
    if (shown.historyNotice) content.historyNotice = text(*shown.historyNotice);
    if (shown.historyWriteNotice) content.historyWriteNotice = text(*shown.historyWriteNotice);
    if (shown.unreadableFoldersNotice) content.unreadableFoldersNotice = text(*shown.unreadableFoldersNotice);
    if (shown.unreadableLogsNotice) content.unreadableLogsNotice = text(*shown.unreadableLogsNotice);
    return content;
}

// The new filter comes back through `toolFilterChanged`, which emits `changed`.
void PopoverModel::chooseTool(int segment) { state_.setToolFilter(toolOfSegment(segment)); }

// The hand-off comes before opening, so the dashboard finds the project when it shows.
void PopoverModel::openProject(const std::string& name, const ProjectRules::Scope& shown) {
    state_.handOffProject({name, shown.key, shown.usesCycles});
    openDashboard();
}

void PopoverModel::openDashboard() {
    if (actions_.openDashboard) actions_.openDashboard();
}

void PopoverModel::refresh() { state_.refresh(); }

void PopoverModel::quit() {
    if (actions_.quit) actions_.quit();
}

// Without a callback, the login item reads as disabled.
bool PopoverModel::loginEnabled() const { return actions_.loginEnabled && actions_.loginEnabled(); }

void PopoverModel::setLoginEnabled(bool enabled) {
    if (actions_.setLoginEnabled) actions_.setLoginEnabled(enabled);
}

void PopoverModel::connectClaudeLimits() {
    // Nothing is connected when the confirm callback is missing or the user declines.
    if (!actions_.confirmConnect || !actions_.confirmConnect()) return;
    try {
        // Only a `std::exception` is caught. Its text is passed through `nameText` and shown only
        // when a `showError` callback exists.
        state_.connectClaudeLimits();
    } catch (const std::exception& error) {
        // The error may name the settings file.
        if (actions_.showError) actions_.showError(DesignSystem::nameText(error.what()));
    }
}

}  // namespace vt
