/*
 * Charts and lists for the dashboard's overview cards. `CardChartView` strips the frame,
 * background, legend and margins from a chart view. Its subclasses keep their data in members and
 * rebuild the whole chart (`startOver`, then new series and axes) whenever data is set or the
 * palette changes, because colours are resolved into pens and brushes at build time. `UsageChart`
 * draws stacked bars per period on category axes. `TrendChart` draws smoothed percentage lines
 * and, optionally, a dashed cost line with a floating label that is repositioned on resize and
 * plot-area changes. `LegendRows` and `TopToolsList` rebuild rows of widgets from their inputs.
 */
#include "VellumtideApp/dashboard/OverviewCharts.hpp"

#include <algorithm>
#include <cmath>

#include <QAreaSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QEvent>
#include <QGraphicsLayout>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>
#include <QStackedBarSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include "VellumtideApp/design/Interpolation.hpp"

namespace vt {

using DesignSystem::Named;
using DesignSystem::TextStyle;

namespace {

// Milliseconds in one day, the unit of the date axis.
constexpr double kDayMsecs = 86400000;

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Works on its own copy, so the caller's colour keeps its alpha.
QColor withAlpha(QColor colour, double opacity) {
    colour.setAlphaF(float(opacity));
    return colour;
}

// A top-to-bottom gradient of `colour` from one opacity to another, per drawn shape.
QLinearGradient fading(const QColor& colour, double top, double bottom) {
    // In object mode, 0 to 1 spans each filled shape's own bounding box, so every bar or area
    // fades top to bottom whatever its height.
    QLinearGradient gradient(0, 0, 0, 1);
    gradient.setCoordinateMode(QGradient::ObjectMode);
    gradient.setColorAt(0, withAlpha(colour, top));
    gradient.setColorAt(1, withAlpha(colour, bottom));
    return gradient;
}

// Seconds since the epoch become the milliseconds that `QDateTime` and the date axis use.
double msecsOf(Date date) { return date.epoch * 1000; }

std::vector<QPointF> pointsOf(const Trend& trend) {
    std::vector<QPointF> points;
    points.reserve(trend.size());
    for (const TrendPoint& point : trend) points.emplace_back(msecsOf(point.date), point.value);
    return points;
}

// A history smoothed by Catmull-Rom (α 0.5). Its knots are spaced as the chart shows
// the points, roughly four times as wide as high, not in milliseconds against percent.
std::vector<QPointF> catmullRomLine(const Trend& trend) {
    const std::vector<QPointF> points = pointsOf(trend);
    // With fewer than two points there is no curve to draw, and the points are returned unchanged.
    if (points.size() < 2) return points;
    const auto [first, last] = std::minmax_element(
        points.begin(), points.end(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
    // The span is at least 1 ms, so points that all share one date do not divide by zero; a 10-day
    // span gives a factor of 400 / 864000000.
    const double span = std::max(last->x() - first->x(), 1.0);
    return Interpolation::catmullRom(points, 0.5, TrendChartRules::smoothingSteps(points.size()), 400 / span);
}

std::vector<QPointF> monotoneLine(const Trend& trend) {
    const std::vector<QPointF> points = pointsOf(trend);
    return Interpolation::monotoneCubic(points, TrendChartRules::smoothingSteps(points.size()));
}

QLineSeries* lineOf(const std::vector<QPointF>& points, const QString& name, QObject* parent = nullptr) {
    auto* line = new QLineSeries(parent);
    line->setObjectName(name);
    line->setName(name);
    // Copied into a `QList` and set in one `replace` call instead of appending point by point.
    QList<QPointF> list(points.begin(), points.end());
    line->replace(list);
    return line;
}

// A filled circle of a resolved colour, as legend rows begin.
class Dot : public QWidget {
public:
    Dot(Color colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is resolved against the palette at paint time, so the dot follows a theme
        // change without a rebuild.
        painter.setBrush(colour_.resolve(palette()));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    Color colour_;
};

// A consumer's capsule, as long as its share of the largest impact.
class ConsumerBar : public QWidget {
public:
    ConsumerBar(QColor colour, int64_t impact, double largest, QWidget* parent)
        : QWidget(parent), colour_(colour), impact_(impact), largest_(largest) {
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Recomputed from the current width on each call, so the capsule follows resizes;
    // `TopToolsList::barWidths` reads the same value.
    double fill() const { return TopToolRules::barWidth(impact_, largest_, width()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A left-to-right fade from 0.9 to 0.45 opacity across the drawn capsule.
        QLinearGradient gradient(0, 0, 1, 0);
        gradient.setCoordinateMode(QGradient::ObjectMode);
        gradient.setColorAt(0, withAlpha(colour_, 0.9));
        gradient.setColorAt(1, withAlpha(colour_, 0.45));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        // A corner radius of 3 is half the fixed height of 6, so both ends are fully round.
        painter.drawRoundedRect(QRectF(0, 0, fill(), height()), 3, 3);
    }

private:
    QColor colour_;
    int64_t impact_;
    double largest_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Charts on cards

CardChartView::CardChartView(QWidget* parent) : QChartView(parent) {
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    // A chart is read, not used: the keyboard passes it by.
    setFocusPolicy(Qt::NoFocus);
    // The card shows through: neither the view nor the chart paints a background. (A
    // style sheet would do it too, but would also make the palette transparent, which
    // reads as dark.)
    setBackgroundBrush(Qt::NoBrush);
    // Together with the no-brush background, this keeps the viewport from painting over the card.
    viewport()->setAutoFillBackground(false);
    chart()->legend()->hide();
    chart()->setBackgroundRoundness(0);
    chart()->setMargins(QMargins(0, 0, 0, 0));
    chart()->layout()->setContentsMargins(0, 0, 0, 0);
}

void CardChartView::changeEvent(QEvent* event) {
    QChartView::changeEvent(event);
    // The rebuild re-resolves every colour, which is baked into the chart's pens and brushes and
    // would otherwise keep the old theme.
    if (event->type() == QEvent::PaletteChange) rebuild();
}

void CardChartView::startOver() {
    QChart* shown = chart();
    // `removeAllSeries` deletes the series, which leaves the subclasses' series pointers dangling
    // until their `rebuild` replaces them.
    shown->removeAllSeries();
    for (QAbstractAxis* axis : shown->axes()) {
        shown->removeAxis(axis);
        // `removeAxis` hands the axis back to the caller, so it is deleted here.
        delete axis;
    }
    // The theme follows the palette's darkness, so a rebuild after a palette change switches
    // between light and dark.
    shown->setTheme(DesignSystem::isDark(palette()) ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    // The theme brings its own background and legend back.
    shown->setBackgroundVisible(false);
    shown->setPlotAreaBackgroundVisible(false);
    shown->legend()->hide();
}

void CardChartView::styleAxis(QAbstractAxis* axis, bool grid) {
    axis->setLabelsFont(DesignSystem::font(TextStyle::caption2));
    // The labels are figures and dates: they read at 4.5:1 on the card, however faint their style.
    axis->setLabelsColor(DesignSystem::secondary().legible().resolve(palette()));
    axis->setLineVisible(false);
    axis->setGridLineVisible(grid);
    axis->setMinorGridLineVisible(false);
    if (grid) axis->setGridLineColor(DesignSystem::primary().withOpacity(0.06 / 0.85).resolve(palette()));
}

// ---------------------------------------------------------------------------------------
// Daily usage

UsageChart::UsageChart(QWidget* parent) : CardChartView(parent) {
    setObjectName(QStringLiteral("usageChart"));
    setFixedHeight(chartHeight);
    // Room for the top axis label, which stands centred on the plot's edge.
    chart()->setMargins(QMargins(0, 8, 0, 0));
    rebuild();
}

void UsageChart::setSeries(UsageChartRules::BarSeries series) {
    series_ = std::move(series);
    rebuild();
}

void UsageChart::rebuild() {
    startOver();
    bars_ = new QStackedBarSeries;
    bars_->setObjectName(QStringLiteral("usageBars"));
    bars_->setBarWidth(0.7);
    int64_t top = 0;
    // Holds one running total per period; `top` ends as the tallest stack, e.g. sets [3, 5] and
    // [4, 1] give [7, 6] and a top of 7.
    std::vector<int64_t> stacked(series_.periods.size(), 0);
    std::vector<std::string> labels;
    for (const UsageChartRules::BarSet& set : series_.sets) labels.push_back(set.label);
    colours_ = DesignSystem::seriesColors(labels);
    for (const UsageChartRules::BarSet& set : series_.sets) {
        auto* bars = new QBarSet(text(set.label));
        for (std::size_t slot = 0; slot < set.values.size(); ++slot) {
            bars->append(double(set.values[slot]));
            // Adding with saturation keeps a stack from overflowing `int64_t` on huge counts.
            stacked[slot] = addSaturating(stacked[slot], set.values[slot]);
        }
        // Each set's colour is found by its label in the map built from those same labels.
        bars->setBrush(fading(colours_.at(set.label).resolve(palette()), 0.95, 0.55));
        bars->setPen(Qt::NoPen);
        bars_->append(bars);
    }
    for (const int64_t total : stacked) top = std::max(top, total);
    chart()->addSeries(bars_);

    // Bars stand at 0, 1, 2, …; a label names every few of their days or weeks.
    xAxis_ = new QCategoryAxis;
    xAxis_->setObjectName(QStringLiteral("usageDates"));
    xAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    const auto [left, right] = UsageChartRules::slotRange(series_.periods.size());
    xAxis_->setRange(left, right);
    xAxis_->setStartValue(left);
    const std::size_t stride = UsageChartRules::labelStride(series_.periods.size(), 8);
    // Labels go on slots 0, stride, 2·stride, …; for example, a stride of 3 labels slots 0, 3 and
    // 6.
    for (std::size_t slot = 0; slot < series_.labels.size(); slot += stride)
        xAxis_->append(series_.labels[slot], double(slot));
    styleAxis(xAxis_, false);
    chart()->addAxis(xAxis_, Qt::AlignBottom);
    bars_->attachAxis(xAxis_);

    // Token counts on the right, each a round figure in the compact form.
    yAxis_ = new QCategoryAxis;
    yAxis_->setObjectName(QStringLiteral("usageTokens"));
    yAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    const std::vector<int64_t> ticks = UsageChartRules::niceTicks(top);
    yAxis_->setStartValue(0);
    // The axis runs from 0 to the last tick, so the tallest stack fits below the top label.
    yAxis_->setRange(0, double(ticks.back()));
    // Each tick is labelled in compact token form and placed at its own value.
    for (const int64_t tick : ticks) yAxis_->append(text(fmtTokens(tick)), double(tick));
    styleAxis(yAxis_, true);
    chart()->addAxis(yAxis_, Qt::AlignRight);
    bars_->attachAxis(yAxis_);
}

// ---------------------------------------------------------------------------------------
// Weekly-limit trend

TrendChart::TrendChart(QWidget* parent) : CardChartView(parent) {
    setObjectName(QStringLiteral("trendChart"));
    setFixedHeight(chartHeight);
    // Room above the plot for the cost label, clear of the top axis label.
    chart()->setMargins(QMargins(0, 16, 0, 0));
    // A child item of the chart, drawn above the series at z 10.
    costLabel_ = new QGraphicsSimpleTextItem(chart());
    costLabel_->setZValue(10);
    // Moves the label whenever the plot area moves, since its place is derived from the plot.
    connect(chart(), &QChart::plotAreaChanged, this, &TrendChart::placeCostLabel);
    rebuild();
}

void TrendChart::setTrends(Trend codex, Trend claude, Trend cost, bool showCost) {
    codex_ = std::move(codex);
    claude_ = std::move(claude);
    cost_ = std::move(cost);
    showCost_ = showCost;
    rebuild();
}

void TrendChart::rebuild() {
    startOver();
    const QColor codexColour = DesignSystem::kindColor(SessionKind::main).resolve(palette());
    const QColor claudeColour = DesignSystem::kindColor(SessionKind::claude).resolve(palette());
    const QColor green = DesignSystem::named(Named::green).resolve(palette());

    // The Codex line over its fading area; the area's own edge stays undrawn, so the
    // line is drawn once.
    const std::vector<QPointF> codex = catmullRomLine(codex_);
    codexArea_ = new QAreaSeries;
    codexArea_->setObjectName(QStringLiteral("codexArea"));
    // The area owns its edge series, which stays undrawn; the visible stroke is the separate
    // `codexLine_`.
    codexArea_->setUpperSeries(lineOf(codex, QStringLiteral("codexAreaEdge"), codexArea_));
    codexArea_->setBrush(fading(codexColour, 0.25, 0.02));
    codexArea_->setPen(Qt::NoPen);
    codexLine_ = lineOf(codex, QStringLiteral("codexLine"));
    codexLine_->setPen(QPen(codexColour, 2));
    claudeLine_ = lineOf(monotoneLine(claude_), QStringLiteral("claudeLine"));
    claudeLine_->setPen(QPen(claudeColour, 2));
    // Reset on every rebuild, so `placeCostLabel` sees null when cost is hidden.
    costLine_ = nullptr;
    costPoints_ = nullptr;
    std::vector<QAbstractSeries*> shown = {codexArea_, codexLine_, claudeLine_};
    if (showCost_) {
        costLine_ = lineOf(catmullRomLine(cost_), QStringLiteral("costLine"));
        QPen dashed(green, 2);
        dashed.setCapStyle(Qt::FlatCap);
        // In pen widths: dashes of 4 and gaps of 3 pixels.
        dashed.setDashPattern({2, 1.5});
        costLine_->setPen(dashed);
        costPoints_ = new QScatterSeries;
        costPoints_->setObjectName(QStringLiteral("costPoints"));
        costPoints_->setMarkerShape(QScatterSeries::MarkerShapeCircle);
        costPoints_->setMarkerSize(6);
        costPoints_->setColor(green);
        costPoints_->setBorderColor(green);
        // Markers sit on the raw data points, not on the smoothed curve.
        const std::vector<QPointF> points = pointsOf(cost_);
        costPoints_->replace(QList<QPointF>(points.begin(), points.end()));
        shown.push_back(costLine_);
        shown.push_back(costPoints_);
    }
    for (QAbstractSeries* series : shown) chart()->addSeries(series);

    // The dates of every drawn point; a single day is widened to a whole one.
    double first = 0, last = 0;
    bool any = false;
    // The cost trend counts only when shown; its null entry is skipped by the `trend &&` test.
    for (const Trend* trend : {&codex_, &claude_, showCost_ ? &cost_ : nullptr})
        for (std::size_t i = 0; trend && i < trend->size(); ++i) {
            const double at = msecsOf((*trend)[i].date);
            // The first point seeds both bounds; later points only widen them.
            first = any ? std::min(first, at) : at;
            last = any ? std::max(last, at) : at;
            any = true;
        }
    // A single date, or none (0 to 0), spans less than a day; one date D becomes D − 12 h to D +
    // 12 h.
    if (last - first < kDayMsecs) {
        first -= kDayMsecs / 2;
        last += kDayMsecs / 2;
    }
    xAxis_ = new QDateTimeAxis;
    xAxis_->setObjectName(QStringLiteral("trendDates"));
    xAxis_->setFormat(QStringLiteral("MMM d"));
    xAxis_->setRange(QDateTime::fromMSecsSinceEpoch(qint64(first)), QDateTime::fromMSecsSinceEpoch(qint64(last)));
    // One tick per day spanned plus one, kept between 2 and 5: a 3-day span gets 4 ticks, and a
    // widened single day gets 2.
    xAxis_->setTickCount(int(std::clamp((last - first) / kDayMsecs + 1, 2.0, 5.0)));
    styleAxis(xAxis_, false);
    chart()->addAxis(xAxis_, Qt::AlignBottom);

    yAxis_ = new QValueAxis;
    yAxis_->setObjectName(QStringLiteral("trendPercent"));
    // Fixed at 0–100 percent whatever the data.
    yAxis_->setRange(0, 100);
    yAxis_->setTickCount(3);
    yAxis_->setLabelFormat(QStringLiteral("%.0f"));
    styleAxis(yAxis_, true);
    chart()->addAxis(yAxis_, Qt::AlignRight);
    for (QAbstractSeries* series : shown) {
        // Every series is attached to both axes so it maps onto the same plot.
        series->attachAxis(xAxis_);
        series->attachAxis(yAxis_);
    }

    costLabel_->setFont(DesignSystem::font(TextStyle::caption2, QFont::DemiBold));
    costLabel_->setBrush(DesignSystem::named(Named::green).legible().resolve(palette()));
    // The label shows only when cost is shown and has a point; its text comes from the newest
    // value.
    costLabel_->setVisible(showCost_ && !cost_.empty());
    if (costLabel_->isVisible()) costLabel_->setText(TrendChartRules::costLabel(cost_.back().value));
    // Placed now as well as on resize and plot-area changes.
    placeCostLabel();
}

void TrendChart::resizeEvent(QResizeEvent* event) {
    CardChartView::resizeEvent(event);
    placeCostLabel();
}

void TrendChart::placeCostLabel() {
    // With cost hidden, `costLine_` is null and the label is left where it is.
    if (!costLine_ || cost_.empty()) return;
    const QPointF newest(msecsOf(cost_.back().date), cost_.back().value);
    const QPointF centre =
        TrendChartRules::costLabelCentre(chart()->mapToPosition(newest, costLine_).x(), chart()->size().width());
    const QRectF box = costLabel_->boundingRect();
    // Moves the label so that its centre, not its top-left corner, lands on the computed point.
    costLabel_->setPos(centre - QPointF(box.width() / 2, box.height() / 2));
}

// ---------------------------------------------------------------------------------------
// Legend rows and consumers

LegendRows::LegendRows(QWidget* parent) : QWidget(parent), stack_(new QVBoxLayout(this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(5);
}

void LegendRows::setRows(const std::vector<LegendRow>& rows, const DesignSystem::LabelColors& colours) {
    // A copy of the rows is kept, separate from the widgets built from them.
    rows_ = rows;
    DesignSystem::clearLayout(stack_);
    for (const LegendRow& shown : rows) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        const auto colour = colours.find(shown.label);
        // A colour given for the label wins; otherwise one is derived from the label.
        row->addWidget(new Dot(colour != colours.end() ? colour->second : DesignSystem::seriesColor(shown.label), this));
        row->addWidget(
            ElidedLabel::styled(DesignSystem::nameText(shown.label), TextStyle::caption, DesignSystem::primary(), this),
            1);
        row->addWidget(ElidedLabel::styled(shown.value, TextStyle::caption, DesignSystem::primary(), this));
        auto* share = ElidedLabel::styled(shown.share, TextStyle::caption2, DesignSystem::tertiary(), this);
        // The fixed, right-aligned share column lines up across rows.
        share->setFixedWidth(36);
        share->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(share);
        stack_->addLayout(row);
    }
}

TopToolsList::TopToolsList(QWidget* parent) : QWidget(parent), stack_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("topTools"));
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(8);
}

void TopToolsList::setTools(const std::vector<TopTool>& tools, double largest) {
    DesignSystem::clearLayout(stack_);
    std::vector<std::string> labels;
    for (const TopTool& tool : tools) labels.push_back(tool.label);
    // Colours are assigned from the full label list before any row is built.
    const DesignSystem::LabelColors colours = DesignSystem::seriesColors(labels);
    for (const TopTool& tool : tools) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        const QString name = DesignSystem::nameText(tool.label);
        auto* label = ElidedLabel::styled(name, TextStyle::caption, DesignSystem::primary(), this);
        label->setFixedWidth(190);
        label->setToolTip(Qt::convertFromPlainText(name));  // plain text, never markup
        row->addWidget(label);
        // The capsule's colour is resolved now against the current palette.
        row->addWidget(new ConsumerBar(colours.at(tool.label).resolve(palette()), tool.impact, largest, this), 1);
        auto* value = ElidedLabel::styled(text(fmtTokens(tool.impact)), TextStyle::caption, DesignSystem::primary(), this);
        value->setFixedWidth(56);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(value);
        stack_->addLayout(row);
    }
    // An empty tool list shows a single placeholder line instead of rows.
    if (tools.empty()) {
        auto* none = ElidedLabel::styled(QStringLiteral("no tool activity"), TextStyle::caption, DesignSystem::tertiary(), this);
        none->setObjectName(QStringLiteral("noToolActivity"));
        stack_->addWidget(none);
    }
}

std::vector<double> TopToolsList::barWidths() const {
    std::vector<double> widths;
    // The bars are direct children because layouts reparent their widgets to this list; each bar's
    // current fill width is collected.
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (const auto* bar = dynamic_cast<const ConsumerBar*>(child)) widths.push_back(bar->fill());
    return widths;
}

}  // namespace vt
