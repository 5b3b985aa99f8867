/*
 * Draws the budget trend. `setPoints` stores the readings and sizes the widget to match, and
 * `paintEvent` either writes a one-line note while there are fewer than two readings, or fills the
 * area under the mapped line with a fading tint of the line's level colour and strokes the line
 * over it.
 */
#include "VellumtideApp/popover/SparklineView.hpp"

#include <QPainter>

namespace vt {

using DesignSystem::Named;
using DesignSystem::TextStyle;

namespace AreaPath {

// Traces the line through the points, then drops to the bottom at the last x and runs back at the
// first x, so the closed shape is the area under the line. `rect.height()` serves as the bottom
// edge because the view passes its own rect, which starts at y 0. An empty list gives an empty
// path.
QPainterPath path(const std::vector<QPointF>& points, const QRectF& rect) {
    QPainterPath area;
    if (points.empty()) return area;
    area.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) area.lineTo(points[i]);
    area.lineTo(points.back().x(), rect.height());
    area.lineTo(points.front().x(), rect.height());
    area.closeSubpath();
    return area;
}

}  // namespace AreaPath

namespace {
const QString kTrendPlaceholder = QStringLiteral("budget trend appears as daily snapshots accumulate");
constexpr int kPlaceholderHeight = 14;
}  // namespace

SparklineView::SparklineView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sparkline"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(DesignSystem::font(TextStyle::caption2));
}

Color SparklineView::lineColor(const Trend& points) {
    return DesignSystem::limitColor(SparklineRules::lineLevel(points), DesignSystem::named(Named::blue));
}

void SparklineView::setPoints(Trend points) {
    points_ = std::move(points);
    // The fixed height switches between 14 for the note and 34 for the chart, so the popover grows
    // when the second reading arrives.
    setFixedHeight(showsPlaceholder() ? kPlaceholderHeight : chartHeight);
    update();
}

QSize SparklineView::sizeHint() const { return {200, showsPlaceholder() ? kPlaceholderHeight : chartHeight}; }

void SparklineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (showsPlaceholder()) {
        painter.setPen(DesignSystem::tertiary().legible().resolve(palette()));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(kTrendPlaceholder, Qt::ElideRight, width()));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    const std::vector<QPointF> mapped = SparklineRules::mapPoints(points_, area.size());
    const QColor line = lineColor(points_).resolve(palette());
    // Both gradient stops take the line colour: 0.28 opacity at the top fading to 0.02 at the
    // bottom, so the fill reads as a faint wash of the line.
    QColor top = line, bottom = line;
    top.setAlphaF(0.28f);
    bottom.setAlphaF(0.02f);
    QLinearGradient fill(0, 0, 0, area.height());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.fillPath(AreaPath::path(mapped, area), fill);

    // The stroke is drawn after the fill so the line stays on top of it.
    QPainterPath stroke(mapped.front());
    for (std::size_t i = 1; i < mapped.size(); ++i) stroke.lineTo(mapped[i]);
    painter.strokePath(stroke, QPen(line, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

}  // namespace vt
