// The Overview's charts and lists: the daily-usage bars stacked by type or by model,
// the weekly-limit trend with its optional daily-cost line, the legend rows under a
// chart and the top context consumers. The charts are Qt Charts views that follow light
// and dark: on a palette change they switch the chart theme and colour their series anew.
#pragma once

#include <vector>

#include <QChartView>
#include <QWidget>

#include "VellumtideApp/dashboard/OverviewModel.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"

class QAreaSeries;
class QCategoryAxis;
class QDateTimeAxis;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QScatterSeries;
class QStackedBarSeries;
class QVBoxLayout;
class QValueAxis;

namespace vt {

// A chart view without a background of its own, on a card, in the card's appearance.
class CardChartView : public QChartView {
    Q_OBJECT

public:
    explicit CardChartView(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    // Builds the chart anew in the current appearance: theme, series and their colours.
    virtual void rebuild() = 0;
    // Clears the chart and sets the theme of the current appearance.
    void startOver();
    // Axis labels and grid lines as the cards draw them.
    void styleAxis(QAbstractAxis* axis, bool grid);
};

// The daily usage: one stacked bar per slot, one set per legend label.
class UsageChart : public CardChartView {
    Q_OBJECT

public:
    static constexpr int chartHeight = 230;

    explicit UsageChart(QWidget* parent = nullptr);

    void setSeries(UsageChartRules::BarSeries series);
    // The colours of the series, told apart among all of them; the legend under the chart
    // shows its labels in the same ones.
    const DesignSystem::LabelColors& colours() const { return colours_; }

    QStackedBarSeries* bars() const { return bars_; }
    QCategoryAxis* xAxis() const { return xAxis_; }
    QCategoryAxis* yAxis() const { return yAxis_; }

protected:
    void rebuild() override;

private:
    UsageChartRules::BarSeries series_;
    DesignSystem::LabelColors colours_;
    QStackedBarSeries* bars_ = nullptr;
    QCategoryAxis* xAxis_ = nullptr;
    QCategoryAxis* yAxis_ = nullptr;
};

// The weekly-limit trend: the Codex line over its area, the Claude line and, while asked
// for, the dashed daily-cost line with its points and the newest day's cost beside it.
// All share one 0…100 axis: a day's cost of $30 stands at 30.
class TrendChart : public CardChartView {
    Q_OBJECT

public:
    static constexpr int chartHeight = 120;

    explicit TrendChart(QWidget* parent = nullptr);

    void setTrends(Trend codex, Trend claude, Trend cost, bool showCost);

    QLineSeries* codexLine() const { return codexLine_; }
    QAreaSeries* codexArea() const { return codexArea_; }
    QLineSeries* claudeLine() const { return claudeLine_; }
    QLineSeries* costLine() const { return costLine_; }
    QScatterSeries* costPoints() const { return costPoints_; }
    QDateTimeAxis* xAxis() const { return xAxis_; }
    QValueAxis* yAxis() const { return yAxis_; }
    // The newest day's cost, shown only with the cost line.
    QGraphicsSimpleTextItem* costLabel() const { return costLabel_; }

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCostLabel();

    Trend codex_;
    Trend claude_;
    Trend cost_;
    bool showCost_ = false;
    QLineSeries* codexLine_ = nullptr;
    QAreaSeries* codexArea_ = nullptr;
    QLineSeries* claudeLine_ = nullptr;
    QLineSeries* costLine_ = nullptr;
    QScatterSeries* costPoints_ = nullptr;
    QDateTimeAxis* xAxis_ = nullptr;
    QValueAxis* yAxis_ = nullptr;
    QGraphicsSimpleTextItem* costLabel_ = nullptr;
};

// Up to six legend rows: dot, label, tokens and share.
class LegendRows : public QWidget {
    Q_OBJECT

public:
    explicit LegendRows(QWidget* parent = nullptr);

    // The rows with their labels' dots in `colours` (a label it lacks: its own colour).
    void setRows(const std::vector<LegendRow>& rows, const DesignSystem::LabelColors& colours);
    const std::vector<LegendRow>& rows() const { return rows_; }

private:
    QVBoxLayout* stack_;
    std::vector<LegendRow> rows_;
};

// The top context consumers: label, a bar as long as its share of the largest, tokens.
class TopToolsList : public QWidget {
    Q_OBJECT

public:
    explicit TopToolsList(QWidget* parent = nullptr);

    void setTools(const std::vector<TopTool>& tools, double largest);
    // The bar widths as drawn now, in row order.
    std::vector<double> barWidths() const;

private:
    QVBoxLayout* stack_;
};

}  // namespace vt
