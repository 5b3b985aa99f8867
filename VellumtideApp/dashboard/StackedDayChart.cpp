/*
 * Works out the whole chart once, in the constructor, as plain geometry. legendOrder ranks the
 * labels by their totals over every stack, columnWidth fits the columns into the width budget, and
 * layout turns each DayStack into a Column with its box, tool tip and bottom-up segments. The
 * widget then only reads columns_: sizeHint takes the last column's right edge, paintEvent fills
 * the segments, and event answers tool-tip requests by hit-testing the column boxes.
 */
#include "VellumtideApp/dashboard/StackedDayChart.hpp"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace vt {

namespace {

// Uses the view's explicit length, so the text needs no terminating null.
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

}  // namespace

std::vector<std::string> StackedDayChart::legendOrder(const std::vector<DayStack>& stacks) {
    std::map<std::string, int64_t> sums;  // by name, so equal sums keep the order of their names
    for (const DayStack& stack : stacks)
        for (const auto& [label, value] : stack.parts) sums[label] += value;
    std::vector<std::pair<std::string, int64_t>> ranked(sums.begin(), sums.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> order;
    for (auto& [label, sum] : ranked) order.push_back(std::move(label));
    return order;
}

double StackedDayChart::columnWidth(std::size_t count) {
    // A count of zero is treated as one. For example, 30 columns give (420 − 2·29)/30 ≈ 12.1 px, 7
    // columns give 58.3 clamped to 22, and 200 columns give 0.11 clamped to 3.
    const double n = double(std::max<std::size_t>(count, 1));
    return std::clamp((widthBudget - gap * (n - 1)) / n, narrowest, widest);
}

Color StackedDayChart::fallbackColor() { return Color::fixed(QColor(142, 142, 147)); }

std::vector<StackedDayChart::Column> StackedDayChart::layout(const std::vector<DayStack>& stacks,
                                                             const Colors& colors) {
    int64_t largest = 0;
    for (const DayStack& stack : stacks) largest = std::max(largest, stack.total);
    // Heights scale against the largest day's total. A largest total below 2 uses a scale of 1,
    // which avoids dividing by zero on an empty chart. For example, a part of 500 on a largest
    // total of 1000 is 22 px tall.
    const double scale = largest < 2 ? 1 : double(largest);
    const std::vector<std::string> order = legendOrder(stacks);
    const double width = columnWidth(stacks.size());

    std::vector<Column> columns;
    double left = 0;
    for (const DayStack& stack : stacks) {
        Column column;
        column.key = stack.key;
        // The column's box is always the full 44 px, sitting at the bottom of the 46 px chart, so
        // tool tips hit it whatever its segments add up to.
        column.box = QRectF(left, chartHeight - columnHeight, width, columnHeight);
        column.toolTip = text(stack.key) + QStringLiteral(": ") + DesignSystem::tokenCount(stack.total);
        // The first label of the order at the bottom, each later one on top of it.
        double bottom = chartHeight;
        for (const std::string& label : order) {
            const auto part = stack.parts.find(label);
            // Labels missing from this stack, or with a part below 1, get no segment.
            if (part == stack.parts.end() || part->second < 1) continue;
            // Each segment is at least 1 px tall, so a tiny part still shows.
            const double tall = std::max(double(part->second) * columnHeight / scale, 1.0);
            const auto colour = colors.find(label);
            column.segments.push_back(
                {label, QRectF(left, bottom - tall, width, tall),
                 colour != colors.end() ? colour->second : fallbackColor()});
            bottom -= tall;
        }
        columns.push_back(std::move(column));
        // The next column starts one width plus the 2 px gap further right.
        left += width + gap;
    }
    return columns;
}

StackedDayChart::StackedDayChart(std::vector<DayStack> stacks, Colors colors, QWidget* parent)
    : QWidget(parent), columns_(layout(stacks, colors)) {
    setObjectName(QStringLiteral("dayChart"));
    // sizeHint reads columns_, which the initialiser list has already filled.
    setFixedSize(sizeHint());
}

QSize StackedDayChart::sizeHint() const {
    // Width is the last column's right edge rounded up, or zero with no columns; height is the
    // chart height.
    const double right = columns_.empty() ? 0 : columns_.back().box.right();
    return {int(std::ceil(right)), chartHeight};
}

QString StackedDayChart::toolTipAt(QPointF point) const {
    for (const Column& column : columns_)
        if (column.box.contains(point)) return column.toolTip;
    return {};
}

bool StackedDayChart::event(QEvent* event) {
    // Only tool-tip events are handled here; every other event goes to QWidget.
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = toolTipAt(help->pos());
    // Between or beside the columns, any visible tip is hidden and the event is ignored; the event
    // still counts as handled.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), tip, this);
    }
    return true;
}

void StackedDayChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    for (const Column& column : columns_)
        for (const Segment& segment : column.segments) painter.fillRect(segment.box, segment.colour.resolve(palette()));
}

}  // namespace vt
