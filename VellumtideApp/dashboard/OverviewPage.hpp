// The dashboard's Overview page: the format-warning banner, the hero card with the
// scope's tokens and the weekly-limit bars, the four stat cards, the daily usage, the
// weekly-limit trend beside the insights summary, and the top context consumers. The
// widgets draw what `OverviewRules::content` works out; the page follows new figures,
// every publish of the application state and the page's own choices.
#pragma once

#include <array>

#include "VellumtideApp/dashboard/DashboardModel.hpp"
#include "VellumtideApp/dashboard/DashboardPage.hpp"
#include "VellumtideApp/dashboard/OverviewModel.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"

class QCheckBox;
class QHBoxLayout;
class QVBoxLayout;

namespace vt {

class LegendRows;
class LinkLabel;
class SymbolView;
class ProgressBar;
class StatCard;
class TopToolsList;
class TrendChart;
class UpdaterViewModel;
class UsageChart;

class OverviewPage : public DashboardPage {
    Q_OBJECT

public:
    OverviewPage(DashboardModel& model, UpdaterViewModel& updater, QWidget* parent = nullptr);

    void render(const DashboardDerived& derived) override;

    // What the page shows now.
    const OverviewContent& content() const { return content_; }
    UsageChart& usageChart() const { return *usageChart_; }
    TrendChart& trendChart() const { return *trendChart_; }
    TopToolsList& topTools() const { return *topTools_; }

private:
    QWidget* buildBanner(UpdaterViewModel& updater);
    QWidget* buildHero();
    QWidget* buildStatCards();
    QWidget* buildUsageCard();
    QWidget* buildTrendCard();
    QWidget* buildInsightsCard();
    void renderBanner();
    void renderHero();
    void renderLimits();
    void renderUsage();
    void renderTrend();
    void renderInsights();
    // Draws the page again from the figures on screen, when it shows.
    void refresh();

    DashboardModel& model_;
    OverviewContent content_;

    QWidget* banner_ = nullptr;
    QVBoxLayout* warnings_ = nullptr;

    ElidedLabel* heroTotal_ = nullptr;
    ElidedLabel* heroCounts_ = nullptr;
    QVBoxLayout* limits_ = nullptr;  // the right column, made anew for every render

    std::array<StatCard*, 4> stats_{};

    SegmentedControl* breakdown_ = nullptr;
    UsageChart* usageChart_ = nullptr;
    LegendRows* usageLegend_ = nullptr;

    QWidget* trendPlaceholder_ = nullptr;
    QWidget* trendBody_ = nullptr;
    QCheckBox* showCost_ = nullptr;
    TrendChart* trendChart_ = nullptr;
    QWidget* agentLegend_ = nullptr;

    QWidget* nothingToFix_ = nullptr;
    LegendRows* kindLegend_ = nullptr;
    QWidget* insight_ = nullptr;
    SymbolView* insightIcon_ = nullptr;
    ElidedLabel* insightMetric_ = nullptr;
    ElidedLabel* insightMetricLabel_ = nullptr;
    TextLabel* insightTitle_ = nullptr;
    LinkLabel* seeInsights_ = nullptr;

    TopToolsList* topTools_ = nullptr;
};

}  // namespace vt
