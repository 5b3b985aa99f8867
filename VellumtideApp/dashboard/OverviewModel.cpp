/*
 * Turns one derived dashboard result and the published state into the figures of the Overview
 * page, without touching any widget. The daily-usage rules flatten the day or week stacks into
 * marks and lay them on slots: every period from the first to the last, or only the periods
 * holding tokens once the span exceeds kMostSlots. They then add each label's tokens into its
 * slot, and the tick, range and stride helpers size the chart's axes. The trend, top-tool and page
 * rules each format single figures. content calls them in turn, reading the model's breakdown,
 * scope, clock and prices, to fill one OverviewContent.
 */
#include "VellumtideApp/dashboard/OverviewModel.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include "VellumtideApp/dashboard/DashboardModel.hpp"
#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideCore/CostEstimator.hpp"
#include "VellumtideCore/Text.hpp"
#include "VellumtideCore/VTDate.hpp"

namespace vt {

namespace {

// Seconds in seven days: Date counts seconds since the epoch, which is why dateTimeOf multiplies
// by 1000 to get milliseconds.
constexpr double kWeek = 604800;

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Days are read in local time, so a day's start follows the machine's time zone; ISO week starts
// are UTC Mondays, so their callers pass utc true.
QDateTime dateTimeOf(Date date, bool utc) {
    const auto msecs = qint64(date.epoch * 1000);
    return utc ? QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc()) : QDateTime::fromMSecsSinceEpoch(msecs);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Daily usage

namespace UsageChartRules {

// All-time stacks are keyed by ISO week and the others by local day, and the parser is chosen to
// match. A stack keyed K gives label L the id "K|L".
std::vector<StackMark> flattenMarks(const std::vector<DayStack>& stacks, const std::vector<std::string>& labels,
                                    bool allTime) {
    std::vector<StackMark> marks;
    for (const DayStack& stack : stacks) {
        const std::optional<Date> date = allTime ? VTDate::isoWeekKeyDate(stack.key) : VTDate::localDayKeyDate(stack.key);
        if (!date) continue;
        for (const std::string& label : labels) {
            const auto part = stack.parts.find(label);
            // A label missing from this stack, or holding zero or negative tokens, adds no mark,
            // so no empty segment is drawn.
            if (part == stack.parts.end() || part->second < 1) continue;
            marks.push_back({stack.key + "|" + label, *date, label, part->second});
        }
    }
    return marks;
}

namespace {

// How many days (local calendar days) or weeks `date` lies after `first`.
int64_t periodsBetween(Date first, Date date, bool weeks) {
    // Weeks are rounded to the nearest whole week rather than truncated, so a start slightly off a
    // multiple of seven days still lands in its own week.
    if (weeks) return std::llround((date - first) / kWeek);
    // Counted in local calendar days, so a 23- or 25-hour day around a clock change still counts
    // as exactly one.
    return dateTimeOf(first, false).date().daysTo(dateTimeOf(date, false).date());
}

// The start of the slot `index` periods after `first`.
Date slotStart(Date first, int64_t index, bool weeks) {
    // Week slots lie at exact multiples of seven days from the first week's start.
    if (weeks) return first + double(index) * kWeek;
    // Local midnight of that day, whatever the length of the days between.
    const QDate day = dateTimeOf(first, false).date().addDays(index);
    // startOfDay gives local midnight; dividing its milliseconds by 1000 turns it back into Date's
    // seconds.
    return Date{double(day.startOfDay().toMSecsSinceEpoch()) / 1000};
}

// "Jun 2"; a week of another year than `now`'s also names its year.
QString slotLabel(Date start, bool weeks, Date now) {
    // A week's start is read in UTC, as week dates are made; a day's start is read in local time.
    const QDateTime at = dateTimeOf(start, weeks);
    // The C locale keeps month names the same whatever the system's locale is.
    QString label = QLocale::c().toString(at, QStringLiteral("MMM d"));
    if (weeks && at.date().year() != dateTimeOf(now, false).date().year())
        label += QStringLiteral(", ") + QString::number(at.date().year());
    return label;
}

}  // namespace

BarSeries barSeries(const std::vector<DayStack>& stacks, const std::vector<LegendEntry>& legend, bool allTime,
                    Date now) {
    // The legend's order fixes the order of the sets, and so the stacking order.
    std::vector<std::string> labels;
    for (const LegendEntry& entry : legend) labels.push_back(entry.label);
    const std::vector<StackMark> marks = flattenMarks(stacks, labels, allTime);

    BarSeries series;
    for (const std::string& label : labels) series.sets.push_back({label, {}});
    // With no marks, the sets exist but periods, labels and every set's values stay empty.
    if (marks.empty()) return series;

    // The slots: every period from the first to the last, or, across a span too long to
    // draw, only the periods with tokens.
    const auto [earliest, latest] = std::minmax_element(
        marks.begin(), marks.end(), [](const StackMark& a, const StackMark& b) { return a.date < b.date; });
    const Date first = earliest->date;
    // Counted inclusively: a first and last mark on the same day give 1, and marks three days
    // apart give 4.
    const int64_t span = periodsBetween(first, latest->date, allTime) + 1;
    std::map<int64_t, std::size_t> slotOf;  // periods after the first -> slot
    // Dense case: period i is slot i, empty periods included, so gaps show as gaps.
    if (span <= int64_t(kMostSlots)) {
        for (int64_t i = 0; i < span; ++i) slotOf.emplace(i, std::size_t(i));
    } else {
        // Sparse case: only periods holding marks become keys, and repeated periods collapse into
        // one. The map's ascending order then numbers them, so periods 0, 5 and 2000 become slots
        // 0, 1 and 2.
        for (const StackMark& mark : marks) slotOf.emplace(periodsBetween(first, mark.date, allTime), 0);
        std::size_t slot = 0;
        for (auto& entry : slotOf) entry.second = slot++;
    }
    // The map iterates in ascending period order, so periods and labels come out chronological and
    // share their index with the slots.
    for (const auto& [period, slot] : slotOf) {
        series.periods.push_back(slotStart(first, period, allTime));
        series.labels.push_back(slotLabel(series.periods.back(), allTime, now));
    }
    for (BarSet& set : series.sets) set.values.assign(series.periods.size(), 0);
    for (const StackMark& mark : marks) {
        // Every mark's label came from labels in flattenMarks, so the search finds it and the
        // index is that label's set.
        const std::size_t label = std::size_t(std::find(labels.begin(), labels.end(), mark.label) - labels.begin());
        int64_t& value = series.sets[label].values[slotOf.at(periodsBetween(first, mark.date, allTime))];
        // Marks of one label that fall on the same slot are added together through addSaturating.
        value = addSaturating(value, mark.value);
    }
    return series;
}

// Worked example: top 1234 with count 4 gives rough 308.5 and power 100. Factors 1 and 2 fall
// short and 5 gives 500, so the ticks are 0, 500, 1000, 1500. Top 0 is raised to 1, giving ticks 0
// and 1.
std::vector<int64_t> niceTicks(int64_t top, int count) {
    top = std::max<int64_t>(top, 1);
    const double rough = double(top) / std::max(count, 1);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= rough) {
            step = factor * power;
            break;
        }
    // A step below one token, such as 0.5, is rounded up to 1, because ticks are whole tokens.
    const auto whole = std::max<int64_t>(1, int64_t(std::ceil(step)));
    std::vector<int64_t> ticks = {0};
    while (ticks.back() < top) ticks.push_back(ticks.back() + whole);
    return ticks;
}

// Worked examples: 1 bar gives −3.5…3.5; 10 bars give −0.5…9.5; 0 bars give −4…3.
std::pair<double, double> slotRange(std::size_t count) {
    const double shown = std::max(double(count), 7.0);
    const double middle = (double(count) - 1) / 2;
    return {middle - shown / 2, middle + shown / 2};
}

// Rounds the division up: 100 bars with at most 12 labels gives a stride of 9, so labels stand at
// bars 0, 9, …, 99, which makes 12 labels.
std::size_t labelStride(std::size_t count, std::size_t most) {
    if (most == 0 || count <= most) return 1;
    return (count + most - 1) / most;
}

}  // namespace UsageChartRules

// ---------------------------------------------------------------------------------------
// Weekly-limit trend

namespace TrendChartRules {

bool showsChart(const Trend& codex, const Trend& claude) { return codex.size() >= 2 || claude.size() >= 2; }

QString costLabel(double usd) {
    return QStringLiteral("\u2248$") + QString::number(usd, 'f', 2) + QStringLiteral("/d");
}

QPointF costLabelCentre(double pointX, double width) { return {std::min(pointX, width - 42), 10}; }

// Shares 2400 among the segments and holds the result between 2 and 12. 101 points give 24,
// clamped to 12; 401 give 6; 2001 give 1, raised to 2.
int smoothingSteps(std::size_t points) {
    if (points < 2) return 1;
    return int(std::clamp<std::size_t>(2400 / (points - 1), 2, 12));
}

}  // namespace TrendChartRules

// ---------------------------------------------------------------------------------------
// Top context consumers

namespace TopToolRules {

double largestImpact(const std::vector<TopTool>& tools) {
    if (tools.empty()) return 1.0;
    // The floor of 1 keeps barWidth from dividing by zero when the front impact is zero or
    // negative.
    return double(std::max<int64_t>(tools.front().impact, 1));
}

double barWidth(int64_t impact, double largest, double available) {
    // Half the largest impact over 200 available gives 100; a zero impact still draws a sliver of
    // 3.
    return std::max(available * double(impact) / largest, 3.0);
}

}  // namespace TopToolRules

// ---------------------------------------------------------------------------------------
// The page

namespace OverviewRules {

// Codex is checked before Claude Code, and each is added only if the snapshot holds a reading for
// it; only Claude Code's column carries the five-hour reading.
LimitColumns limitColumns(const Aggregates* aggregates, const std::optional<RateLimitInfo>& claudeFiveHour) {
    LimitColumns columns;
    if (aggregates)
        for (const ToolKind tool : {ToolKind::codex, ToolKind::claudeCode}) {
            const auto reading = aggregates->latestRateLimitsByTool.find(tool);
            if (reading == aggregates->latestRateLimitsByTool.end()) continue;
            columns.agents.push_back(
                {tool, reading->second, tool == ToolKind::claudeCode ? claudeFiveHour : std::nullopt});
        }
    // The gauge figures are filled even when there are agent columns; the page draws the gauge
    // only when there are none.
    const std::optional<RateLimitInfo> latest = aggregates ? aggregates->latestRateLimit : std::nullopt;
    const double percent = latest ? latest->usedPercent.value_or(0) : 0;
    // A reading that is not a number, or too large to round to a whole one, reads 0.
    columns.gaugePercent = std::isfinite(percent) && std::fabs(percent) < 9e18 ? percent : 0;
    columns.gaugeText = DesignSystem::percentText(columns.gaugePercent) + QStringLiteral(" of weekly limit");
    if (latest && latest->resetsAt)
        columns.gaugeReset = QStringLiteral("resets ") + Fmt::dateTime(Date{double(*latest->resetsAt)});
    return columns;
}

QString heroCounts(std::size_t sessions, int64_t requests) {
    // Sessions are printed in full and requests in the compact token format; each noun is singular
    // or plural by its own count.
    return QStringLiteral("%1 %2 \u00b7 %3 %4")
        .arg(sessions)
        .arg(Text::forCount(int64_t(sessions), QStringLiteral("session"), QStringLiteral("sessions")))
        .arg(text(fmtTokens(requests)))
        .arg(Text::forCount(requests, QStringLiteral("request"), QStringLiteral("requests")));
}

int64_t cacheHitPercent(int64_t totalInput, int64_t totalCached) {
    if (totalInput < 1) return 0;
    // Worked example: 2 cached of 3 input is 66.67%, which rounds to 67.
    return std::llround(double(totalCached) / double(totalInput) * 100);
}

int64_t wholeOutput(const std::vector<SessionRef>& rows) {
    int64_t output = 0;
    for (const SessionRef& row : rows) output = addSaturating(output, row->totals.outputTokens);
    return output;
}

double wholeCost(const std::vector<SessionRef>& rows, const UserDefaults& prices) {
    double cost = 0.0;
    for (const SessionRef& row : rows) cost += CostEstimator::cost(*row, prices);
    return cost;
}

// The order of these four fields is the order in which the page assigns them to its stat cards.
StatFigures statFigures(const DashboardDerived& derived, double cost) {
    return {
        text(fmtTokens(derived.totalInput)),
        QString::number(cacheHitPercent(derived.totalInput, derived.totalCached)) + QLatin1Char('%'),
        text(fmtTokens(wholeOutput(derived.rows))),
        QStringLiteral("\u2248 ") + text(CostEstimator::fmtUSD(cost)),
    };
}

std::vector<LegendRow> legendRows(const std::vector<LegendEntry>& legend) {
    std::vector<LegendRow> rows;
    for (std::size_t i = 0; i < legend.size() && i < 6; ++i)
        rows.push_back({legend[i].label, text(fmtTokens(legend[i].value)),
                        DesignSystem::percentText(legend[i].fraction * 100)});
    return rows;
}

QString seeInsightsText(std::size_t count) {
    // Zero takes the plural form; the page shows this link only when there is at least one
    // insight.
    if (count == 1) return QStringLiteral("See insight \u2192");
    return QStringLiteral("See all %1 insights \u2192").arg(count);
}

OverviewContent content(const DashboardDerived& derived, const DashboardModel& model) {
    const Publication& published = model.state().publication();
    const auto& snapshot = published.snapshot;
    OverviewContent shown;
    // Format warnings come only from a snapshot; without one, the banner has nothing to show.
    if (snapshot)
        for (const std::string& warning : snapshot->formatWarnings()) shown.formatWarnings.push_back(text(warning));

    shown.heroTotal = text(fmtTokens(derived.totalTokens));
    shown.heroCounts = heroCounts(derived.rows.size(), derived.totalReqs);
    // Without a snapshot, the null aggregates give no agent columns and a gauge at 0.
    shown.limits = limitColumns(snapshot ? &snapshot->aggregates() : nullptr, published.claudeFiveHour);
    // The clock is read once, so every reset time on the page is told against the same moment.
    shown.now = model.clock()();
    shown.stats = statFigures(derived, wholeCost(derived.rows, model.prices()));

    shown.breakdown = model.breakdown();
    // One choice selects both the stacks and the legend, so the bar sets and the legend rows under
    // the chart share labels and order.
    const bool byKind = shown.breakdown == Breakdown::kind;
    const std::vector<LegendEntry>& legend = byKind ? derived.kindLegend : derived.modelLegend;
    shown.bars =
        UsageChartRules::barSeries(byKind ? derived.kindStacks : derived.modelStacks, legend, model.allTime(), shown.now);
    shown.breakdownLegend = legendRows(legend);

    shown.codexTrend = published.trend;
    shown.claudeTrend = published.claudeTrend;
    shown.costTrend = published.dailyCostTrend;
    shown.showsTrend = TrendChartRules::showsChart(shown.codexTrend, shown.claudeTrend);
    shown.showCost = model.showCostOnTrend();
    // The toggle is disabled without any cost history, while showCost keeps the model's choice
    // either way.
    shown.costToggleEnabled = !shown.costTrend.empty();
    shown.showsAgentLegend = !shown.claudeTrend.empty();

    if (!derived.insights.empty()) shown.firstInsight = derived.insights.front();
    shown.seeInsights = seeInsightsText(derived.insights.size());
    shown.kindLegend = legendRows(derived.kindLegend);

    // At most shownRows rows are kept; the largest impact comes from the front of the full list,
    // which is also the front of the kept rows.
    const std::size_t listed = std::min(derived.topTools.size(), TopToolRules::shownRows);
    shown.topTools.assign(derived.topTools.begin(), derived.topTools.begin() + std::ptrdiff_t(listed));
    shown.largestImpact = TopToolRules::largestImpact(derived.topTools);
    return shown;
}

}  // namespace OverviewRules

}  // namespace vt
