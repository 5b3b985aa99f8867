// The Overview's rules: the stat-card figures, the hero's limit column, the legend
// rows, the insights link, the daily bars with one slot per day or week, the y-axis
// ticks, the cost label and the top consumers' bars.
#include "VellumtideApp/dashboard/OverviewModel.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <QTemporaryDir>

#include "VellumtideCore/CostEstimator.hpp"
#include "app/DashboardFixture.hpp"
#include "app/WindowTestEnvironment.hpp"

using namespace vt;
using namespace vt::test;

namespace {

// gtest takes ownership of the environment. Storing the returned pointer in a namespace-scope
// constant makes the registration run during static initialization, before any test.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// The share is cached over input times 100, rounded half away from zero: 1 of 8 is 12.5 and shows
// 13, 1 of 200 is 0.5 and shows 1, and 4 of 1000 shows 0. No input gives 0 whatever is cached.
TEST(StatCards, CacheHitShareRoundsHalfAwayFromZero) {
    const struct {
        int64_t input, cached, percent;
    } cases[] = {{0, 0, 0}, {0, 5, 0}, {8, 1, 13}, {3, 2, 67}, {200, 1, 1}, {1000, 5, 1}, {1000, 4, 0}, {7, 7, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(OverviewRules::cacheHitPercent(c.input, c.cached), c.percent) << c.cached << "/" << c.input;
}

TEST(StatCards, OutputAndCostCountWholeSessionsInputOnlyTheScope) {
    QTemporaryDir folder;
    // Prices live in a defaults file inside a temporary folder, so the test's price table reaches
    // no other defaults.
    UserDefaults prices(folder.filePath(QStringLiteral("defaults.json")).toStdString());
    // The three figures are dollars per million tokens of uncached input, cached input and output,
    // as the expected cost below uses them.
    CostEstimator::setPrices({{"gpt-5", {1.25, 0.125, 10}}}, prices);
    // One request in the current cycle, one in the cycle before; each of 10,000 tokens
    // with 8,000 input (5,000 cached) and 1,000 output.
    const SessionResult spanning = session("/logs/a.jsonl", ToolKind::codex, "vellumtide",
                                           {{kNow - 9 * kDay, 10'000}, {kNow - kHour, 10'000}}, "gpt-5");
    const Engine::Snapshot snapshot = dashboardSnapshot({spanning});
    const DashboardDerived derived = DashboardAnalytics::derive(
        snapshot, std::nullopt, snapshot.aggregates().currentCycleKey(Date{kNow}), false, "", {}, {}, Date{kNow}, prices);
    // The session is a single row although its requests fall in two cycles.
    ASSERT_EQ(derived.rows.size(), 1u);

    // wholeCost prices both requests: 2 × (3,750 + 625 + 10,000) / 1e6 = 0.02875 dollars, shown
    // below as about 3 cents.
    const double cost = OverviewRules::wholeCost(derived.rows, prices);
    // Per request: 3,000 uncached, 5,000 cached and 1,000 output tokens.
    EXPECT_NEAR(cost, 2 * (3000 * 1.25 + 5000 * 0.125 + 1000 * 10) / 1e6, 1e-12);
    EXPECT_EQ(OverviewRules::wholeOutput(derived.rows), 2000);
    // Input counts only the in-scope request, 8,000 tokens. Its cache hit is 5,000 of 8,000, or
    // 62.5, which rounds to 63%.
    const OverviewRules::StatFigures figures = OverviewRules::statFigures(derived, cost);
    EXPECT_EQ(figures.input, QStringLiteral("8.0K")) << "the request inside the scope";
    EXPECT_EQ(figures.cacheHit, QStringLiteral("63%"));
    EXPECT_EQ(figures.output, QStringLiteral("2.0K")) << "the whole session";
    EXPECT_EQ(figures.cost, QStringLiteral("\u2248 3\u00a2"));
    // A zero cost reads in dollars, not cents.
    EXPECT_EQ(OverviewRules::statFigures(derived, 0).cost, QStringLiteral("\u2248 $0"));
}

// A count of one takes the singular on either side of the dot; 1234 requests abbreviate to 1.2K.
TEST(Hero, CountsAndLimitColumns) {
    EXPECT_EQ(OverviewRules::heroCounts(3, 1234), QStringLiteral("3 sessions \u00b7 1.2K requests"));
    EXPECT_EQ(OverviewRules::heroCounts(1, 7), QStringLiteral("1 session \u00b7 7 requests"));
    EXPECT_EQ(OverviewRules::heroCounts(2, 1), QStringLiteral("2 sessions \u00b7 1 request"));

    RateLimitInfo codex;
    codex.usedPercent = 62;
    RateLimitInfo claude;
    claude.usedPercent = 41;
    RateLimitInfo fiveHour;
    fiveHour.usedPercent = 85;
    Aggregates aggregates;
    aggregates.latestRateLimitsByTool = {{ToolKind::claudeCode, claude}, {ToolKind::codex, codex}};
    // Codex's column comes first whatever order the readings are listed in. Only Claude Code's
    // column takes the 5-hour reading passed in.
    auto columns = OverviewRules::limitColumns(&aggregates, fiveHour);
    ASSERT_EQ(columns.agents.size(), 2u);
    EXPECT_EQ(columns.agents[0].tool, ToolKind::codex) << "Codex first";
    EXPECT_EQ(columns.agents[0].fiveHour, std::nullopt) << "only Claude Code has a 5-hour window";
    EXPECT_EQ(columns.agents[1].weekly, claude);
    EXPECT_EQ(columns.agents[1].fiveHour, fiveHour);

    // With Codex's reading gone, only Claude Code's column remains.
    aggregates.latestRateLimitsByTool.erase(ToolKind::codex);
    columns = OverviewRules::limitColumns(&aggregates, std::nullopt);
    ASSERT_EQ(columns.agents.size(), 1u);
    EXPECT_EQ(columns.agents[0].tool, ToolKind::claudeCode);

    // No agent's reading: the single gauge of the latest one.
    const struct {
        std::optional<double> used;
        std::optional<int64_t> resets;
        double percent;
        const char* text;
        const char* reset;  // none: no reset line
    } gauges[] = {
        {49.5, int64_t(kNow + 2 * kDay), 49.5, "50% of weekly limit", "resets Jun 20, 2026 3:04 PM"},
        {std::nullopt, std::nullopt, 0, "0% of weekly limit", nullptr},
        {std::numeric_limits<double>::infinity(), std::nullopt, 0, "0% of weekly limit", nullptr},
        {1e300, std::nullopt, 0, "0% of weekly limit", nullptr},
        {130, std::nullopt, 130, "130% of weekly limit", nullptr},
    };
    aggregates.latestRateLimitsByTool.clear();
    // Each row is a latest reading and the gauge it must produce. 49.5 keeps its value while its
    // text rounds to 50; a missing, infinite or 1e300 reading reads as 0; 130 is kept above 100. A
    // reset line appears only when resetsAt is set.
    for (const auto& g : gauges) {
        RateLimitInfo latest;
        latest.usedPercent = g.used;
        latest.resetsAt = g.resets;
        aggregates.latestRateLimit = latest;
        columns = OverviewRules::limitColumns(&aggregates, fiveHour);
        EXPECT_TRUE(columns.agents.empty());
        EXPECT_EQ(columns.gaugePercent, g.percent);
        EXPECT_EQ(columns.gaugeText, QString::fromUtf8(g.text));
        EXPECT_EQ(columns.gaugeReset, g.reset ? std::optional(QString::fromUtf8(g.reset)) : std::nullopt);
    }
    // No snapshot at all.
    columns = OverviewRules::limitColumns(nullptr, fiveHour);
    EXPECT_TRUE(columns.agents.empty());
    EXPECT_EQ(columns.gaugeText, QStringLiteral("0% of weekly limit"));
    EXPECT_EQ(columns.gaugeReset, std::nullopt);
}

// Eight entries yield six rows. Shares round half away from zero: 0.125 shows 13%, 0.004 shows 0%
// and 0.005 shows 1%.
TEST(Legend, FirstSixRowsWithTheirShares) {
    std::vector<LegendEntry> legend;
    for (int i = 0; i < 8; ++i) legend.push_back({"model-" + std::to_string(i), 1'500'000 - i * 100'000, 0.1});
    legend[4].fraction = 0.004;
    legend[5].fraction = 0.005;
    legend[0].fraction = 0.125;
    const std::vector<LegendRow> rows = OverviewRules::legendRows(legend);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], (LegendRow{"model-0", QStringLiteral("1.5M"), QStringLiteral("13%")}));
    EXPECT_EQ(rows[4].share, QStringLiteral("0%"));
    EXPECT_EQ(rows[5].share, QStringLiteral("1%"));
    EXPECT_TRUE(OverviewRules::legendRows({}).empty());
}

// One insight reads in the singular without a count; more read as "See all N insights".
TEST(InsightsCard, LinkText) {
    EXPECT_EQ(OverviewRules::seeInsightsText(1), QStringLiteral("See insight \u2192"));
    EXPECT_EQ(OverviewRules::seeInsightsText(2), QStringLiteral("See all 2 insights \u2192"));
    EXPECT_EQ(OverviewRules::seeInsightsText(11), QStringLiteral("See all 11 insights \u2192"));
}

// Entries carry only labels, with tokens and fractions left at zero, because the bar tests use
// only the legend's order.
std::vector<LegendEntry> legendOf(std::initializer_list<const char*> labels) {
    std::vector<LegendEntry> legend;
    for (const char* label : labels) legend.push_back({label, 0, 0});
    return legend;
}

// The 15th has no stack; the undated stack must be dropped; zero and negative values must not
// count; and gpt-x lacks a legend entry.
TEST(UsageBars, OneSlotPerDayInLegendOrder) {
    const std::vector<DayStack> stacks = {
        {"2026-06-16", {{"Codex", 300}, {"Claude Code", 700}}, 1000},
        {"2026-06-14", {{"Codex", 100}, {"Claude Code", 0}, {"Codex sub-agents", -5}}, 95},
        {"not-a-day", {{"Codex", 999}}, 999},  // no date: left out
        {"2026-06-17", {{"Codex", 40}, {"gpt-x", 60}}, 100},  // a label the legend lacks
    };
    const auto legend = legendOf({"Claude Code", "Codex", "Codex sub-agents"});

    // Marks keep the stacks' day order and list each day's labels in the filter's order. They
    // leave out the zero Claude Code value, labels outside the filter and the undated stack. An id
    // joins the day and the label with a bar.
    const auto marks = UsageChartRules::flattenMarks(stacks, {"Claude Code", "Codex"}, false);
    std::vector<std::string> ids;
    for (const auto& mark : marks) ids.push_back(mark.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"2026-06-16|Claude Code", "2026-06-16|Codex", "2026-06-14|Codex",
                                             "2026-06-17|Codex"}));
    EXPECT_EQ(marks[2].date, Date{1781395200}) << "the local (UTC) midnight of June 14";

    // Slots run from the earliest to the latest dated day, one day apart, with the empty 15th
    // kept. There is one set per legend label in legend order; the negative sub-agent value shows
    // as 0, and gpt-x's 60 appears in no set.
    const UsageChartRules::BarSeries series = UsageChartRules::barSeries(stacks, legend, false, Date{kNow});
    EXPECT_EQ(series.labels,
              (std::vector<QString>{QStringLiteral("Jun 14"), QStringLiteral("Jun 15"), QStringLiteral("Jun 16"),
                                    QStringLiteral("Jun 17")}))
        << "the empty day between keeps its slot";
    ASSERT_EQ(series.periods.size(), 4u);
    EXPECT_EQ(series.periods[1] - series.periods[0], kDay);
    ASSERT_EQ(series.sets.size(), 3u);
    EXPECT_EQ(series.sets[0], (UsageChartRules::BarSet{"Claude Code", {0, 0, 700, 0}}));
    EXPECT_EQ(series.sets[1], (UsageChartRules::BarSet{"Codex", {100, 0, 300, 40}}));
    EXPECT_EQ(series.sets[2], (UsageChartRules::BarSet{"Codex sub-agents", {0, 0, 0, 0}}));

    // Nothing dated: sets without slots.
    const auto empty = UsageChartRules::barSeries({{"bad", {{"Codex", 5}}, 5}}, legend, false, Date{kNow});
    EXPECT_TRUE(empty.periods.empty());
    // Still one set per legend label, even with no slots.
    EXPECT_EQ(empty.sets.size(), 3u);
}

// In all-time mode the keys are ISO weeks and each slot is that week's Monday. The week between
// the two gets a slot worth 0, and the two 2025 labels carry the year while January 5's does not.
TEST(UsageBars, AllTimeHasOneSlotPerIsoWeek) {
    const std::vector<DayStack> stacks = {
        {"2025-W52", {{"Codex", 10}}, 10},
        {"2026-W02", {{"Codex", 30}}, 30},
    };
    const auto series = UsageChartRules::barSeries(stacks, legendOf({"Codex"}), true, Date{kNow});
    // Weeks of 2025-12-22, 2025-12-29 (its Monday in 2025) and 2026-01-05.
    EXPECT_EQ(series.labels, (std::vector<QString>{QStringLiteral("Dec 22, 2025"), QStringLiteral("Dec 29, 2025"),
                                                   QStringLiteral("Jan 5")}));
    EXPECT_EQ(series.periods.front(), Date{1766361600});  // Monday 2025-12-22 00:00 UTC
    EXPECT_EQ(series.sets[0].values, (std::vector<int64_t>{10, 0, 30}));

    // A stray week decades away: only the weeks with tokens get slots.
    const auto stray = UsageChartRules::barSeries({{"1990-W01", {{"Codex", 1}}, 1}, {"2026-W02", {{"Codex", 2}}, 2}},
                                                  legendOf({"Codex"}), true, Date{kNow});
    // Weeks decades apart are not filled in between, so the values are just the two weeks' tokens.
    EXPECT_EQ(stray.periods.size(), 2u);
    EXPECT_EQ(stray.sets[0].values, (std::vector<int64_t>{1, 2}));
}

TEST(UsageBars, TicksAndLabelStride) {
    // Ticks start at 0 and step by a round amount until they reach the maximum. 23 steps by 10 up
    // to 30, 25.4M by 10M up to 30M, and 8,000 by 2,000, ending exactly at 8,000; a maximum of 0
    // still gets a top tick of 1.
    EXPECT_EQ(UsageChartRules::niceTicks(0), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(UsageChartRules::niceTicks(23), (std::vector<int64_t>{0, 10, 20, 30}));
    EXPECT_EQ(UsageChartRules::niceTicks(25'400'000), (std::vector<int64_t>{0, 10'000'000, 20'000'000, 30'000'000}));
    EXPECT_EQ(UsageChartRules::niceTicks(8'000), (std::vector<int64_t>{0, 2'000, 4'000, 6'000, 8'000}));
    EXPECT_EQ(UsageChartRules::niceTicks(3), (std::vector<int64_t>{0, 1, 2, 3})) << "never below one token";
    using Range = std::pair<double, double>;
    // One or three slots sit centred in a range seven wide: one slot spans -3.5 to 3.5 and three
    // span -2.5 to 4.5. Twenty slots get half a slot either side.
    EXPECT_EQ(UsageChartRules::slotRange(1), (Range{-3.5, 3.5})) << "one bar in the middle of a week's width";
    EXPECT_EQ(UsageChartRules::slotRange(3), (Range{-2.5, 4.5}));
    EXPECT_EQ(UsageChartRules::slotRange(20), (Range{-0.5, 19.5}));
    // 20 slots with room for 8 labels show every third, since 20/8 = 2.5 rounds up to 3. No slots
    // still give a stride of 1, never 0.
    EXPECT_EQ(UsageChartRules::labelStride(20, 8), 3u);
    EXPECT_EQ(UsageChartRules::labelStride(8, 8), 1u);
    EXPECT_EQ(UsageChartRules::labelStride(0, 8), 1u);
}

// A chart needs at least one trend with two points; a single point in each, or none at all, shows
// no chart.
TEST(Trend, ChartCostLabelAndSmoothing) {
    const Trend one = {{Date{kNow}, 40}};
    const Trend two = {{Date{kNow - kDay}, 30}, {Date{kNow}, 40}};
    EXPECT_FALSE(TrendChartRules::showsChart({}, {}));
    EXPECT_FALSE(TrendChartRules::showsChart(one, one));
    EXPECT_TRUE(TrendChartRules::showsChart(one, two));
    EXPECT_TRUE(TrendChartRules::showsChart(two, {}));

    // Two decimals after "≈$" with no grouping: 0.004 shows $0.00, and 1234.567 shows $1234.57.
    EXPECT_EQ(TrendChartRules::costLabel(38.2), QStringLiteral("\u2248$38.20/d"));
    EXPECT_EQ(TrendChartRules::costLabel(0.004), QStringLiteral("\u2248$0.00/d"));
    EXPECT_EQ(TrendChartRules::costLabel(1234.567), QStringLiteral("\u2248$1234.57/d"));
    // The label's centre sits 10 down, at the point's x, but no nearer the right edge than 42: 390
    // in a width of 400 moves to 358.
    EXPECT_EQ(TrendChartRules::costLabelCentre(100, 400), QPointF(100, 10));
    EXPECT_EQ(TrendChartRules::costLabelCentre(390, 400), QPointF(358, 10)) << "kept 42 inside the right edge";

    // The steps between points fall as the points grow: 12 steps for two points, 2 for 2,160.
    EXPECT_EQ(TrendChartRules::smoothingSteps(2), 12);
    EXPECT_EQ(TrendChartRules::smoothingSteps(2160), 2) << "90 days of hourly readings";
}

TEST(TopTools, BarsAgainstTheLargestImpact) {
    // With no entries, or only zero impacts, the largest is 1, so widths never divide by zero.
    EXPECT_EQ(TopToolRules::largestImpact({}), 1.0);
    EXPECT_EQ(TopToolRules::largestImpact({{"tool:read_file", 3, 0}}), 1.0);
    // A bar is its impact over the largest, times the width, but at least 3 wide. 2,000 of 8,000
    // in 300 is 75; 1 of 8,000 is 0.0375 and draws as 3.
    EXPECT_EQ(TopToolRules::barWidth(0, 1.0, 300), 3.0) << "a single entry of impact 0";
    const std::vector<TopTool> tools = {{"a", 1, 8000}, {"b", 1, 2000}, {"c", 1, 1}};
    const double largest = TopToolRules::largestImpact(tools);
    EXPECT_EQ(TopToolRules::barWidth(8000, largest, 300), 300.0);
    EXPECT_EQ(TopToolRules::barWidth(2000, largest, 300), 75.0);
    EXPECT_EQ(TopToolRules::barWidth(1, largest, 300), 3.0);
}

}  // namespace
