// The Overview and Insights pages in the dashboard window: the hero in each scope, the
// limit columns, the bar series against the legend, the trend series through every
// recorded point, the cost label's text and place, the trend card's placeholder and Cost
// toggle, the top consumers' bars, the colours after a change of appearance, and the
// links and buttons that lead to other pages.
#include "VellumtideApp/dashboard/OverviewPage.hpp"

#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QCheckBox>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QScrollArea>
#include <QStackedBarSeries>
#include <QValueAxis>

#include "VellumtideApp/dashboard/InsightsPage.hpp"
#include "VellumtideApp/dashboard/OverviewCharts.hpp"
#include "VellumtideApp/dashboard/ToolLimitRow.hpp"
#include "VellumtideApp/design/LinkLabel.hpp"
#include "VellumtideApp/design/Symbols.hpp"
#include "app/DashboardWindowFixture.hpp"
#include "app/Palettes.hpp"
#include "app/Rendering.hpp"
#include "app/TabChain.hpp"
#include "app/WindowTestEnvironment.hpp"

using namespace vt;
using namespace vt::test;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// Three days of the current cycle: Codex on gpt-5 and gpt-5-mini, Claude Code on
// claude-sonnet-4, one Codex sub-agent; and a session of the cycle before.
std::vector<SessionResult> sessions() {
    SessionResult agent = session("/logs/d.jsonl", ToolKind::codex, "harbor", {{kNow - 2 * kDay, 500}}, "gpt-5-mini");
    agent.source.isSubagent = true;
    return {
        session("/logs/a.jsonl", ToolKind::codex, "vellumtide", {{kNow - 2 * kDay, 1000}, {kNow - kHour, 2000}},
                "gpt-5"),
        session("/logs/b.jsonl", ToolKind::claudeCode, "atlas", {{kNow - 2 * kDay - kHour, 4000}, {kNow - kHour, 3000}},
                "claude-sonnet-4"),
        agent,
        session("/logs/old.jsonl", ToolKind::codex, "vellumtide", {{kNow - 9 * kDay, 8000}}, "gpt-5"),
    };
}

Engine::Snapshot withReadings(Engine::Snapshot snapshot, std::map<ToolKind, RateLimitInfo> byTool,
                              std::optional<RateLimitInfo> latest = std::nullopt) {
    Aggregates aggregates = snapshot.aggregates();
    aggregates.latestRateLimitsByTool = std::move(byTool);
    aggregates.latestRateLimit = latest;
    return snapshot.withAggregates(std::move(aggregates));
}

RateLimitInfo reading(double percent, double resetsAt) {
    RateLimitInfo info;
    info.usedPercent = percent;
    info.windowMinutes = 10080;
    info.resetsAt = int64_t(resetsAt);
    return info;
}

bool same(const QPointF& a, const QPointF& b) { return a.x() == b.x() && a.y() == b.y(); }

// Every point of the trend, as its chart places it, lies on the series.
void expectThrough(const QXYSeries* series, const Trend& trend) {
    ASSERT_NE(series, nullptr);
    const QList<QPointF> drawn = series->points();
    for (const TrendPoint& point : trend) {
        const QPointF expected(point.date.epoch * 1000, point.value);
        EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const QPointF& p) { return same(p, expected); }))
            << series->objectName().toStdString() << " misses " << point.date.epoch << "," << point.value;
    }
}

class OverviewWindow : public DashboardWindowTest {
protected:
    OverviewPage& overview() { return static_cast<OverviewPage&>(window->page(DashboardSection::overview)); }
    QString text(const char* name) { return child<ElidedLabel>(name)->text(); }
    QStringList heroWords() {
        QStringList all;
        for (const ElidedLabel* label : child("heroCard")->findChildren<ElidedLabel*>()) all << label->text();
        return all;
    }
};

TEST_F(OverviewWindow, HeroReadsTheSameWordsInEveryScope) {
    open();
    publish(dashboardSnapshot(sessions()));
    ASSERT_TRUE(shows("overviewPage"));
    // The current cycle: the four sessions' requests of the last three days.
    EXPECT_EQ(text("heroTotal"), QStringLiteral("10.5K"));
    EXPECT_EQ(text("heroCounts"), QStringLiteral("3 sessions \u00b7 5 requests"));
    EXPECT_TRUE(heroWords().contains(QStringLiteral("Tokens this cycle")));

    window->model().setQuickScope("today");
    drainEvents();
    EXPECT_EQ(text("heroTotal"), QStringLiteral("5.0K"));
    EXPECT_EQ(text("heroCounts"), QStringLiteral("2 sessions \u00b7 2 requests"));
    window->model().setAllTime(true);
    drainEvents();
    EXPECT_EQ(text("heroTotal"), QStringLiteral("18.5K"));
    EXPECT_EQ(text("heroCounts"), QStringLiteral("4 sessions \u00b7 6 requests"));
    EXPECT_TRUE(heroWords().contains(QStringLiteral("Tokens this cycle")));
    EXPECT_EQ(child<StatCard>("statCard1")->value(), QStringLiteral("63%")) << "cache hit of the whole history";
}

TEST_F(OverviewWindow, LimitColumnsFollowTheReadingsNotTheToolFilter) {
    open();
    fixture.state->setToolFilter(ToolKind::codex);
    publish(withReadings(dashboardSnapshot(sessions()),
                         {{ToolKind::codex, reading(62, kNow + 2 * kDay)}, {ToolKind::claudeCode, reading(41, kNow + kDay)}}));
    // The state takes Claude Code's reading from its status file only, which is missing.
    EXPECT_TRUE(shows("codexLimits"));
    EXPECT_FALSE(shows("claudeLimits"));
    EXPECT_FALSE(shows("gaugeText"));

    // No agent's reading: the single gauge of the latest one.
    publish(withReadings(dashboardSnapshot(sessions(), kNow + 1), {}, reading(49.5, kNow + 2 * kDay)));
    EXPECT_FALSE(shows("codexLimits"));
    EXPECT_EQ(text("gaugeText"), QStringLiteral("50% of weekly limit"));
    EXPECT_EQ(child<ProgressBar>("gaugeBar")->fraction(), 0.495);
    EXPECT_EQ(text("gaugeReset"), QStringLiteral("resets Jun 20, 2026 3:04 PM"));
}

// Claude Code's limits connected: its status file is there before the state starts.
class ClaudeLimitsWindow : public OverviewWindow {
protected:
    ClaudeLimitsWindow() { fixture.writeClaudeStatus(85, int64_t(kNow + 2 * kHour), 41, int64_t(kNow + 4 * kDay)); }
};

TEST_F(ClaudeLimitsWindow, ClaudeColumnWithItsFiveHourBarAlsoUnderTheCodexFilter) {
    open();
    fixture.state->setToolFilter(ToolKind::codex);
    publish(dashboardSnapshot(sessions()));
    ASSERT_TRUE(shows("claudeLimits"));
    EXPECT_FALSE(shows("codexLimits"));
    QStringList titles;
    for (const LimitBar* bar : child<ToolLimitRow>("claudeLimits")->bars()) titles << bar->title();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Claude \u00b7 weekly"), QStringLiteral("Claude \u00b7 5-hour")}));
}

// Whether `drawn` is `tint` moved some way toward white, which keeps its hue, within the
// rounding of a rendering's whole-numbered channels.
bool paledFrom(const QColor& tint, const QColor& drawn) {
    const int channels[][2] = {{tint.red(), drawn.red()}, {tint.green(), drawn.green()}, {tint.blue(), drawn.blue()}};
    const auto farthest = std::min_element(std::begin(channels), std::end(channels),
                                           [](const auto& a, const auto& b) { return a[0] < b[0]; });
    const double share = 1 - double(255 - (*farthest)[1]) / (255 - (*farthest)[0]);
    return std::all_of(std::begin(channels), std::end(channels), [share](const auto& c) {
        return std::abs(c[0] + (255 - c[0]) * share - c[1]) <= 2;
    });
}

// Claude Code's 5-hour window past its limit and its week at 80 %; Codex's week at half.
class HighLimitsWindow : public OverviewWindow {
protected:
    HighLimitsWindow() { fixture.writeClaudeStatus(130, int64_t(kNow + 2 * kHour), 80, int64_t(kNow + 4 * kDay)); }
};

// A percent at 50 and above keeps its bar's hue, paled as far as reading 4.5:1 on the
// card's blue behind it takes; where the blue is too light for even white to read so, it
// reads as white does. As drawn, in the light and the dark palette.
TEST_F(HighLimitsWindow, TintedPercentsReadOnTheHeroCard) {
    open();
    publish(withReadings(dashboardSnapshot(sessions()), {{ToolKind::codex, reading(50, kNow + kDay)},
                                                         {ToolKind::claudeCode, reading(80, kNow + kDay)}}));
    QWidget* hero = child("heroCard");
    const QList<LimitBar*> bars = hero->findChildren<LimitBar*>();
    ASSERT_EQ(bars.size(), 3);
    for (const auto& [look, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        window->setPalette(palette);
        drainEvents();
        const QImage picture = hero->grab().toImage();
        for (const LimitBar* bar : bars) {
            const QRect area = bar->percentArea().toAlignedRect().translated(bar->mapTo(hero, QPoint(0, 0)));
            const std::string what = std::string(look) + ", " + bar->title().toStdString();
            // The text row's corners lie above and below the figures, on the card's blue.
            for (const QPoint& corner : {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight()}) {
                const QColor behind = picture.pixelColor(corner);
                const QColor drawn = strongestPixel(picture, area, behind);
                const double white = Contrast::ratio(Qt::white, behind);
                const std::string seen = what + ": " + drawn.name().toStdString() + " on " + behind.name().toStdString();
                EXPECT_GE(Contrast::ratio(drawn, behind), std::min(Contrast::kText, white) - 0.05) << seen;
                EXPECT_TRUE(paledFrom(LimitBarRules::tint(bar->percent()), drawn)) << seen;
                // Where a tinted colour can read, the tint is not paled all the way.
                if (white > Contrast::kText + 0.1) {
                    EXPECT_NE(drawn.rgb(), QColor(Qt::white).rgb()) << seen;
                }
            }
        }
    }
}

TEST_F(OverviewWindow, BarSeriesFollowTheLegendAndThePicker) {
    open();
    publish(dashboardSnapshot(sessions()));
    const auto setsOf = [&] {
        std::vector<std::pair<QString, std::vector<double>>> sets;
        for (const QBarSet* set : overview().usageChart().bars()->barSets()) {
            std::vector<double> values;
            for (int i = 0; i < set->count(); ++i) values.push_back(set->at(i));
            sets.emplace_back(set->label(), values);
        }
        return sets;
    };
    // By type: Claude Code 7000, Codex 3000, sub-agents 500; June 16, 17 (empty) and 18.
    using Sets = std::vector<std::pair<QString, std::vector<double>>>;
    EXPECT_EQ(setsOf(), (Sets{{QStringLiteral("Claude Code"), {4000, 0, 3000}},
                              {QStringLiteral("Codex"), {1000, 0, 2000}},
                              {QStringLiteral("Codex sub-agents"), {500, 0, 0}}}));
    QCategoryAxis* dates = overview().usageChart().xAxis();
    EXPECT_EQ(dates->categoriesLabels(), (QStringList{QStringLiteral("Jun 16"), QStringLiteral("Jun 17"),
                                                      QStringLiteral("Jun 18")}));
    QCategoryAxis* tokens = overview().usageChart().yAxis();
    EXPECT_EQ(tokens->alignment(), Qt::AlignRight);
    EXPECT_EQ(tokens->categoriesLabels(), (QStringList{QStringLiteral("0"), QStringLiteral("2.0K"),
                                                       QStringLiteral("4.0K"), QStringLiteral("6.0K")}));
    // Each set in its label's colour, which the legend's dots share.
    const QPalette palette = overview().usageChart().palette();
    const QBarSet* claude = overview().usageChart().bars()->barSets().front();
    EXPECT_EQ(claude->brush().gradient()->stops().front().second.rgb(),
              DesignSystem::kindColor("Claude Code").resolve(palette).rgb());
    EXPECT_EQ(child<LegendRows>("usageLegend")->rows().front().label, "Claude Code");

    child<SegmentedControl>("breakdownPicker")->segment(1)->click();
    drainEvents();
    EXPECT_EQ(window->model().breakdown(), Breakdown::model);
    EXPECT_EQ(setsOf(), (Sets{{QStringLiteral("claude-sonnet-4"), {4000, 0, 3000}},
                              {QStringLiteral("gpt-5"), {1000, 0, 2000}},
                              {QStringLiteral("gpt-5-mini"), {500, 0, 0}}}));
    EXPECT_EQ(overview().usageChart().bars()->barSets()[1]->brush().gradient()->stops().front().second.rgb(),
              DesignSystem::stableColor("gpt-5").rgb());

    // All time: one bar per ISO week, the older session's week and the gap before this one.
    window->model().setAllTime(true);
    drainEvents();
    EXPECT_EQ(overview().usageChart().xAxis()->categoriesLabels(),
              (QStringList{QStringLiteral("Jun 8"), QStringLiteral("Jun 15")}));
}

TEST_F(OverviewWindow, ChartsTakeTheirColoursAgainWhenTheAppearanceChanges) {
    open();
    publish(dashboardSnapshot(sessions()));
    const auto codexColour = [&] {
        for (const QBarSet* set : overview().usageChart().bars()->barSets())
            if (set->label() == QStringLiteral("Codex")) return set->brush().gradient()->stops().front().second.rgb();
        return QRgb(0);
    };
    EXPECT_EQ(codexColour(), DesignSystem::paletteLight()[2].rgb());
    window->setPalette(darkPalette());
    drainEvents();
    EXPECT_EQ(codexColour(), DesignSystem::paletteDark()[2].rgb());
    EXPECT_EQ(overview().usageChart().chart()->theme(), QChart::ChartThemeDark);
    window->setPalette(lightPalette());
    drainEvents();
    EXPECT_EQ(codexColour(), DesignSystem::paletteLight()[2].rgb());
    EXPECT_EQ(overview().trendChart().chart()->theme(), QChart::ChartThemeLight);
}

TEST_F(OverviewWindow, TopConsumersFillAgainstTheLargest) {
    open();
    Engine::Snapshot snapshot = dashboardSnapshot(sessions());
    Aggregates aggregates = snapshot.aggregates();
    for (int i = 0; i < 8; ++i)
        aggregates.tools["tool:t" + std::to_string(i)] = ToolStat{1, 8000 - i * 1000, 0};
    publish(snapshot.withAggregates(aggregates));
    const std::vector<double> widths = overview().topTools().barWidths();
    ASSERT_EQ(widths.size(), 6u) << "six of the eight";
    const QWidget* firstBar = overview().topTools().findChildren<QWidget*>()[1];
    EXPECT_EQ(widths[0], firstBar->width()) << "the largest spans the whole bar";
    EXPECT_NEAR(widths[1], firstBar->width() * 7.0 / 8, 1e-9);
    EXPECT_FALSE(shows("noToolActivity"));
}

// A usage history of five Codex readings, four Claude readings and ten daily costs.
class TrendWindow : public OverviewWindow {
protected:
    std::unique_ptr<SnapshotStore> history() override {
        auto clock = std::make_shared<Date>(Date{kNow});
        auto store = std::make_unique<SnapshotStore>((fixture.support / SnapshotStore::fileName).string(),
                                                     [clock] { return *clock; });
        if (!withHistory) return store;
        std::vector<SnapshotStore::Sample> samples;
        for (int i = 0; i < 5; ++i) samples.push_back({Date{kNow - (5 - i) * kDay}, 20.0 + 15 * i, std::nullopt});
        store->backfill(samples);
        for (int i = 0; i < 4; ++i) store->recordClaudeIfDue(10.0 + 9 * i, std::nullopt, Date{kNow - (4 - i) * kDay + kHour});
        if (withCosts)
            for (int i = 0; i < 10; ++i) {
                *clock = Date{kNow - (10 - i) * kDay + 2 * kHour};
                store->recordDailyIfDue(std::nullopt, std::nullopt, 0, "pro", 12.5 + i);
            }
        return store;
    }

    // Sessions without a price, so that no publish adds a cost of its own.
    Engine::Snapshot unpriced() {
        std::vector<SessionResult> all = sessions();
        for (SessionResult& one : all) one.model = "no-such-model";
        return dashboardSnapshot(all);
    }

    bool withHistory = true;
    bool withCosts = true;
};

// Where a chart draws its labels of figures and dates, in `root`: under its plot area and
// beside it at the trailing edge, as high as the plot.
std::vector<DrawnText> axisLabelsOf(const QChartView& view, const QWidget& root, const std::string& name) {
    const QRect plot = view.mapFromScene(view.chart()->plotArea()).boundingRect();
    const QRect whole = view.viewport()->rect();
    const QPoint at = view.viewport()->mapTo(&root, QPoint(0, 0));
    return {{name + " dates", QRect(QPoint(whole.left(), plot.bottom() + 2), whole.bottomRight()).translated(at)},
            {name + " figures", QRect(QPoint(plot.right() + 2, plot.top()), QPoint(whole.right(), plot.bottom()))
                                    .translated(at)}};
}

// Every text the Overview and Insights pages draw reads at 4.5:1 on what it is painted on,
// in the light and the dark palette: the captions of the cards, the banner's warnings, the
// legend's shares, the charts' figures and dates, the cost of the day; on the hero card's
// blue, as far as white can read there.
TEST_F(TrendWindow, EveryFigureAndNameReadsOnWhatItIsPaintedOn) {
    open();
    std::vector<SessionResult> all = sessions();
    all[0].insights.cacheBreaks = 3;
    all[0].insights.rebuiltTokens = 200'000;
    auto data = dashboardData(all);
    data->formatWarnings = {"Claude Code 2.3 writes usage under a new key; 2 sessions were read without their cache "
                            "counts."};
    publish(withReadings(Engine::Snapshot(data), {{ToolKind::codex, reading(62, kNow + 2 * kDay)},
                                                  {ToolKind::claudeCode, reading(41, kNow + kDay)}}));
    child<QCheckBox>("showCost")->click();
    drainEvents();
    ASSERT_TRUE(shows("formatWarningBanner") && overview().trendChart().costLabel()->isVisible());
    const auto contentOf = [](QWidget* page) { return page->findChild<QScrollArea*>()->widget(); };
    QWidget* content = contentOf(child("overviewPage"));
    const QWidget* hero = child("heroCard");
    const QRect heroArea(hero->mapTo(content, QPoint(0, 0)), hero->size());

    for (const auto& [look, palette] : windowLooks()) {
        window->setPalette(palette);
        window->model().setSection(DashboardSection::overview);
        drainEvents();
        QImage picture = content->grab().toImage();
        std::vector<DrawnText> texts, onHero;
        for (const DrawnText& text : labelsIn(*content))
            (heroArea.contains(text.area) ? onHero : texts).push_back(text);
        for (const QChartView* chart : std::initializer_list<const QChartView*>{&overview().usageChart(),
                                                                                 &overview().trendChart()})
            for (const DrawnText& labels : axisLabelsOf(*chart, *content, chart->objectName().toStdString()))
                texts.push_back(labels);
        const TrendChart& trend = overview().trendChart();
        const QRect cost = trend.mapFromScene(trend.costLabel()->sceneBoundingRect()).boundingRect();
        texts.push_back({"cost of the day", cost.translated(trend.viewport()->mapTo(content, QPoint(0, 0)))});
        expectReadable(picture, texts, look);

        // The limit bars' titles and reset times, and the labels beside them.
        for (const LimitBar* bar : hero->findChildren<LimitBar*>()) {
            const QPoint at = bar->mapTo(content, QPoint(0, 0));
            const int resetHeight = QFontMetrics(DesignSystem::font(DesignSystem::TextStyle::caption2)).height();
            const QRectF figure = bar->percentArea();
            onHero.push_back({bar->title().toStdString(),
                              QRect(0, 0, int(figure.left()), int(figure.height())).translated(at)});
            onHero.push_back({bar->resetText().value_or(QString()).toStdString(),
                              QRect(0, bar->height() - resetHeight, bar->width(), resetHeight).translated(at)});
        }
        for (const DrawnText& text : onHero) {
            const QColor behind = backgroundOf(picture, text.area);
            EXPECT_GE(textContrast(picture, text.area),
                      std::min(Contrast::kText, Contrast::ratio(Qt::white, behind)) - 0.05)
                << look << ": " << text.what << " on " << behind.name().toStdString();
        }

        window->model().setSection(DashboardSection::insights);
        drainEvents();
        QWidget* insights = contentOf(child("insightsPage"));
        ASSERT_FALSE(insights->findChildren<QWidget*>(QStringLiteral("insightCard")).empty());
        expectReadable(insights->grab().toImage(), labelsIn(*insights), look);
    }
}

TEST_F(TrendWindow, SeriesPassThroughEveryRecordedPoint) {
    open();
    publish(unpriced());
    const AppState& state = *fixture.state;
    ASSERT_EQ(state.publication().trend.size(), 5u);
    ASSERT_EQ(state.publication().claudeTrend.size(), 4u);
    ASSERT_EQ(state.publication().dailyCostTrend.size(), 10u);
    ASSERT_TRUE(shows("trendChart"));
    EXPECT_FALSE(shows("trendPlaceholder"));
    EXPECT_TRUE(shows("agentLegend"));
    TrendChart& chart = overview().trendChart();
    expectThrough(chart.codexLine(), state.publication().trend);
    expectThrough(chart.codexArea()->upperSeries(), state.publication().trend);
    expectThrough(chart.claudeLine(), state.publication().claudeTrend);
    EXPECT_GT(chart.codexLine()->count(), 5) << "smoothed between the points";
    EXPECT_EQ(chart.costLine(), nullptr) << "the cost line waits for the toggle";
    EXPECT_FALSE(chart.costLabel()->isVisible());
    EXPECT_EQ(chart.yAxis()->min(), 0);
    EXPECT_EQ(chart.yAxis()->max(), 100);
    EXPECT_EQ(chart.yAxis()->alignment(), Qt::AlignRight);

    auto* cost = child<QCheckBox>("showCost");
    ASSERT_TRUE(cost->isEnabled());
    cost->click();
    drainEvents();
    EXPECT_TRUE(window->model().showCostOnTrend());
    expectThrough(chart.costLine(), state.publication().dailyCostTrend);
    EXPECT_EQ(chart.costLine()->pen().style(), Qt::CustomDashLine);
    ASSERT_EQ(chart.costPoints()->count(), 10) << "marks on the recorded days only";
    expectThrough(chart.costPoints(), state.publication().dailyCostTrend);

    // The newest day's cost, centred above its point, at most 42 from the right edge.
    ASSERT_TRUE(chart.costLabel()->isVisible());
    EXPECT_EQ(chart.costLabel()->text(), QStringLiteral("\u2248$21.50/d"));
    const TrendPoint& newest = state.publication().dailyCostTrend.back();
    const double pointX =
        chart.chart()->mapToPosition(QPointF(newest.date.epoch * 1000, newest.value), chart.costLine()).x();
    const QRectF label = chart.costLabel()->sceneBoundingRect();
    EXPECT_NEAR(label.center().x(), std::min(pointX, chart.chart()->size().width() - 42), 0.5);
    EXPECT_NEAR(label.center().y(), 10, 0.5);

    // Off again: no cost line, no label.
    cost->click();
    drainEvents();
    EXPECT_EQ(chart.costLine(), nullptr);
    EXPECT_FALSE(chart.costLabel()->isVisible());
}

class NoHistoryWindow : public TrendWindow {
protected:
    NoHistoryWindow() { withHistory = false; }
};

TEST_F(NoHistoryWindow, TooLittleHistoryReadsAccumulatesDaily) {
    open();
    publish(unpriced());
    EXPECT_TRUE(shows("trendPlaceholder"));
    EXPECT_EQ(child<ElidedLabel>("trendPlaceholder")->text(), QStringLiteral("accumulates daily"));
    EXPECT_FALSE(shows("trendChart"));
    EXPECT_FALSE(shows("showCost"));
}

class NoCostWindow : public TrendWindow {
protected:
    NoCostWindow() { withCosts = false; }
};

TEST_F(NoCostWindow, CostToggleIsOffWithoutACostHistory) {
    open();
    window->model().setShowCostOnTrend(true);
    publish(unpriced());
    ASSERT_TRUE(fixture.state->publication().dailyCostTrend.empty());
    ASSERT_TRUE(shows("trendChart"));
    auto* cost = child<QCheckBox>("showCost");
    EXPECT_FALSE(cost->isEnabled());
    EXPECT_TRUE(cost->isChecked()) << "the choice stays";
    EXPECT_EQ(overview().trendChart().costPoints()->count(), 0);
    EXPECT_FALSE(overview().trendChart().costLabel()->isVisible());
}

// Sessions with cache rebuilds (one insight) and, with `twoInsights`, long contexts too,
// in a snapshot made at `generatedAt`.
Engine::Snapshot withInsights(bool twoInsights, double generatedAt) {
    std::vector<SessionResult> all = sessions();
    for (int i : {0, 1}) {
        all[std::size_t(i)].insights.cacheBreaks = 2;
        all[std::size_t(i)].insights.rebuiltTokens = 80'000;
        if (twoInsights) all[std::size_t(i)].insights.peakInput = 200'000;
    }
    return dashboardSnapshot(all, generatedAt);
}

TEST_F(OverviewWindow, InsightsCardLeadsToTheInsightsPage) {
    open();
    publish(dashboardSnapshot(sessions()));
    EXPECT_TRUE(shows("nothingToFixThisCycle"));
    EXPECT_FALSE(shows("insightSummary"));
    EXPECT_EQ(child<LegendRows>("kindLegend")->rows().size(), 3u);

    publish(withInsights(false, kNow + 1));
    ASSERT_TRUE(shows("insightSummary"));
    EXPECT_EQ(child<LinkLabel>("seeInsights")->linkText(), QStringLiteral("See insight \u2192"));
    EXPECT_EQ(text("insightMetric"), QStringLiteral("160K"));
    publish(withInsights(true, kNow + 2));
    EXPECT_EQ(child<LinkLabel>("seeInsights")->linkText(), QStringLiteral("See all 2 insights \u2192"));
    // The keyboard reaches the link as a stop of its own and Return follows it.
    QLabel* link = child<QLabel>("seeInsights");
    const std::vector<QWidget*> stops = tabStops(*window);
    ASSERT_NE(std::find(stops.begin(), stops.end(), link), stops.end()) << "the link is a Tab stop";
    ASSERT_TRUE(tabTo(*window, *link));
    QTest::keyClick(link, Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(window->model().section(), DashboardSection::insights);
    EXPECT_TRUE(shows("insightsPage"));
}

// With every card filled, Tab on the Overview reaches only controls, in reading order,
// each showing that it has the keyboard; the charts are read, not stops.
TEST_F(TrendWindow, EveryStopOfTheFullOverviewShowsTheKeyboard) {
    open();
    publish(withInsights(true, kNow));
    ASSERT_TRUE(shows("trendChart"));
    std::vector<QWidget*> stops;
    for (QWidget* stop : tabStops(*window))
        if (overview().isAncestorOf(stop)) stops.push_back(stop);
    ASSERT_NE(std::find(stops.begin(), stops.end(), child("showCost")), stops.end());
    expectStopsInReadingOrder(stops, *window, "Overview");
    expectStopsShowFocus(stops, "Overview");
}

TEST_F(OverviewWindow, InsightButtonListsItsSessionsWithoutTheSearch) {
    open();
    publish(withInsights(true, kNow));
    window->model().setSection(DashboardSection::insights);
    window->model().setSearchQuery("t");  // every session of the cycle holds a "t"
    window->model().setSessionPathFilter(SessionPathFilter{"another insight", {"/logs/d.jsonl"}});
    drainEvents();
    const QList<QPushButton*> buttons = child("insightsPage")->findChildren<QPushButton*>(QStringLiteral("showSessions"));
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Show 2 sessions"));
    const Insight first = window->model().derived()->insights.front();
    buttons[0]->click();
    drainEvents();
    EXPECT_EQ(window->model().sessionPathFilter(), (SessionPathFilter{first.title, {"/logs/a.jsonl", "/logs/b.jsonl"}}));
    EXPECT_EQ(window->model().searchQuery(), "");
    EXPECT_EQ(window->model().section(), DashboardSection::sessions);
    EXPECT_TRUE(shows("insightChip"));
}

TEST(InsightLook, IconColourAndButtonTables) {
    const struct {
        const char* id;
        const char* icon;
    } icons[] = {
        {"cache-breaks", "arrow.triangle.2.circlepath"},
        {"startup-overhead", "power"},
        {"long-contexts", "text.line.last.and.arrowtriangle.forward"},
        {"subagents", "person.2.fill"},
        {"consumer-tool:read_file", "flame.fill"},
        {"consumer-", "flame.fill"},
        {"low-cache-vellumtide", "bolt.slash.fill"},
        {"cache-breaks-2", "lightbulb.fill"},
        {"Subagents", "lightbulb.fill"},
        {"", "lightbulb.fill"},
    };
    for (const auto& c : icons) {
        Insight insight;
        insight.id = c.id;
        EXPECT_EQ(InsightLook::icon(insight), c.icon) << c.id;
    }
    const struct {
        Insight::Severity severity;
        DesignSystem::Named colour;
    } colours[] = {
        {Insight::Severity::warning, DesignSystem::Named::orange},
        {Insight::Severity::notice, DesignSystem::Named::yellow},
        {Insight::Severity::info, DesignSystem::Named::blue},
        {Insight::Severity(7), DesignSystem::Named::blue},
    };
    for (const auto& c : colours) {
        Insight insight;
        insight.severity = c.severity;
        EXPECT_EQ(InsightLook::color(insight), DesignSystem::named(c.colour)) << int(c.severity);
    }
    EXPECT_EQ(InsightLook::showSessionsText(1), QStringLiteral("Show 1 session"));
    EXPECT_EQ(InsightLook::showSessionsText(2), QStringLiteral("Show 2 sessions"));
    EXPECT_EQ(InsightLook::showSessionsText(0), QStringLiteral("Show 0 sessions"));
}

TEST_F(OverviewWindow, InsightsPageCardsAndTheirButtons) {
    open();
    publish(dashboardSnapshot(sessions()));
    window->model().setSection(DashboardSection::insights);
    drainEvents();
    EXPECT_TRUE(child("insightsPage")->findChild<QWidget*>(QStringLiteral("nothingToFix"))->isVisibleTo(&*window));
    EXPECT_TRUE(child("insightsPage")->findChildren<QWidget*>(QStringLiteral("insightCard")).empty());

    // One rebuild session: its button in the singular; an insight without sessions has none.
    std::vector<SessionResult> all = sessions();
    all[0].insights.cacheBreaks = 3;
    all[0].insights.rebuiltTokens = 200'000;
    publish(dashboardSnapshot(all, kNow + 1));
    const auto cards = child("insightsPage")->findChildren<QWidget*>(QStringLiteral("insightCard"));
    ASSERT_EQ(cards.size(), 1);
    EXPECT_FALSE(child("insightsPage")->findChild<QWidget*>(QStringLiteral("nothingToFix"))->isVisibleTo(&*window));
    EXPECT_EQ(cards[0]->findChild<QPushButton*>(QStringLiteral("showSessions"))->text(),
              QStringLiteral("Show 1 session"));
    EXPECT_EQ(cards[0]->findChild<SymbolView*>(QStringLiteral("insightIcon"))->name(), "arrow.triangle.2.circlepath");
}

}  // namespace
