// What the dashboard's Overview page shows, worked out without any widget: the hero's
// figures and limit column, the four stat cards, the insights summary, the legend rows,
// the daily-usage bars with one slot per day (or ISO week), the weekly-limit trend and
// the top context consumers. The rules are pure functions; `OverviewRules::content`
// gathers them for one derived result and the published state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointF>
#include <QString>

#include "VellumtideApp/design/Texts.hpp"
#include "VellumtideApp/state/SnapshotStore.hpp"
#include "VellumtideCore/Analytics.hpp"
#include "VellumtideCore/Engine.hpp"

namespace vt {

class DashboardModel;

// One row under a chart or in the insights card: the label, its tokens and its share.
struct LegendRow {
    std::string label;
    QString value;  // "1.2M"
    QString share;  // "13%"
    bool operator==(const LegendRow&) const = default;
};

// The daily-usage chart: Qt's bar series has no time axis, so every day (or ISO week)
// from the first to the last one with tokens gets a slot of its own, empty ones too, and
// gaps show as gaps.
namespace UsageChartRules {

// One bar segment: a label's tokens on one day or week.
struct StackMark {
    std::string id;  // the stack's key, "|" and the label
    Date date;       // the start of the day (local) or of the ISO week (Monday, UTC)
    std::string label;
    int64_t value = 0;
    bool operator==(const StackMark&) const = default;
};

// The segments of the stacks, stack by stack and within one in the order of `labels`.
// A stack whose key gives no date is left out; so are labels not in `labels` and parts
// below 1.
std::vector<StackMark> flattenMarks(const std::vector<DayStack>& stacks, const std::vector<std::string>& labels,
                                    bool allTime);

struct BarSet {
    std::string label;
    std::vector<int64_t> values;  // per slot
    bool operator==(const BarSet&) const = default;
};

struct BarSeries {
    std::vector<Date> periods;    // the start of each day or week, one per slot, in order
    std::vector<QString> labels;  // "Jun 2" per period; weeks of another year add it
    std::vector<BarSet> sets;     // one per legend label, in legend order
};

// More slots than this (a stray time stamp years away) and each period with tokens gets
// one slot, without the empty ones between.
inline constexpr std::size_t kMostSlots = 1040;

// The bar series of the stacks, one set per legend label; `now` tells which year is
// the current one.
BarSeries barSeries(const std::vector<DayStack>& stacks, const std::vector<LegendEntry>& legend, bool allTime,
                    Date now);

// Round tick values from 0 up to the first at or above `top`, about `count` steps of 1, 2
// or 5 times a power of ten (never below 1 token).
std::vector<int64_t> niceTicks(int64_t top, int count = 4);
// The stretch of the x axis that `count` bars standing at 0, 1, 2, … are shown in: at
// least seven bars wide, so that a single day is a bar and not a slab, with the bars in
// the middle.
std::pair<double, double> slotRange(std::size_t count);
// Every how many of `count` bars a date label stands, so that at most `most` do.
std::size_t labelStride(std::size_t count, std::size_t most);

}  // namespace UsageChartRules

// The weekly-limit trend.
namespace TrendChartRules {

// The chart shows once either history has two points; until then the card reads
// "accumulates daily".
bool showsChart(const Trend& codex, const Trend& claude);
// "≈$12.30/d": the newest day's estimated cost.
QString costLabel(double usd);
// Where the cost label is centred: at the newest point, but kept 42 from the right edge
// of a chart `width` wide, 10 from its top.
QPointF costLabelCentre(double pointX, double width);
// How finely each segment of a history of `points` is smoothed: fewer pieces for long
// histories, so that a line never holds more than a few thousand points.
int smoothingSteps(std::size_t points);

}  // namespace TrendChartRules

// The top context consumers.
namespace TopToolRules {

// How many consumers are listed.
inline constexpr std::size_t shownRows = 6;

// The impact the bars are measured against: the first (largest) one, at least 1; 1
// without any.
double largestImpact(const std::vector<TopTool>& tools);
// A bar's width in `available`: its share of the largest, never below 3.
double barWidth(int64_t impact, double largest, double available);

}  // namespace TopToolRules

namespace OverviewRules {

// The hero's right side: one limit column per agent with a reading, Codex first, or,
// without any, a single weekly gauge of the latest reading.
struct LimitColumns {
    struct Agent {
        ToolKind tool = ToolKind::codex;
        RateLimitInfo weekly;
        std::optional<RateLimitInfo> fiveHour;  // Claude Code only
    };
    std::vector<Agent> agents;
    double gaugePercent = 0;         // the single gauge: 0 without a reading
    QString gaugeText;               // "73% of weekly limit"
    std::optional<QString> gaugeReset;  // "resets Jun 2, 2026 3:04 PM"
};
// `aggregates`: the snapshot's, none without a snapshot.
LimitColumns limitColumns(const Aggregates* aggregates, const std::optional<RateLimitInfo>& claudeFiveHour);

// "12 sessions · 1.2K requests".
QString heroCounts(std::size_t sessions, int64_t requests);

// The cache-hit share of the input in whole percent, rounded half away from zero; 0 with
// less than one input token.
int64_t cacheHitPercent(int64_t totalInput, int64_t totalCached);
// The output of the whole sessions in scope, also of requests outside it (reasoning is
// not added).
int64_t wholeOutput(const std::vector<SessionRef>& rows);
// The estimated cost of the whole sessions in scope at the price table's rates.
double wholeCost(const std::vector<SessionRef>& rows, const UserDefaults& prices);

struct StatFigures {
    QString input;     // "1.2M"
    QString cacheHit;  // "67%"
    QString output;    // "120.0K"
    QString cost;      // "≈ $12.50"
    bool operator==(const StatFigures&) const = default;
};
StatFigures statFigures(const DashboardDerived& derived, double cost);

// The first six entries of a legend, each with its tokens and its share in whole percent.
std::vector<LegendRow> legendRows(const std::vector<LegendEntry>& legend);

// The insights card's link: "See insight →" for one, "See all 3 insights →" for more.
QString seeInsightsText(std::size_t count);

}  // namespace OverviewRules

// Everything the Overview page draws for one derived result and the published state.
struct OverviewContent {
    std::vector<QString> formatWarnings;  // empty: no banner

    QString heroTotal;   // the scope's tokens
    QString heroCounts;  // "12 sessions · 1.2K requests"
    OverviewRules::LimitColumns limits;
    Date now;  // the moment the reset times are told against

    OverviewRules::StatFigures stats;

    Breakdown breakdown = Breakdown::kind;
    UsageChartRules::BarSeries bars;
    std::vector<LegendRow> breakdownLegend;

    bool showsTrend = false;  // false: "accumulates daily" only
    Trend codexTrend;
    Trend claudeTrend;
    Trend costTrend;  // the daily costs, drawn only while `showCost`
    bool showCost = false;
    bool costToggleEnabled = false;
    bool showsAgentLegend = false;  // Codex and Claude under the chart

    std::optional<Insight> firstInsight;  // none: "Nothing to fix this cycle"
    QString seeInsights;
    std::vector<LegendRow> kindLegend;

    std::vector<TopTool> topTools;  // the first six
    double largestImpact = 1;
};

namespace OverviewRules {
OverviewContent content(const DashboardDerived& derived, const DashboardModel& model);
}

}  // namespace vt
