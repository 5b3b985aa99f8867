// The project detail's day chart: one column per day (per ISO week over all time), split
// into one segment per series label, the largest label at the bottom.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include "VellumtideApp/dashboard/ProjectDetailModel.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"

namespace vt {

class StackedDayChart : public QWidget {
    Q_OBJECT

public:
    static constexpr double widthBudget = 420;  // for all columns with their gaps
    static constexpr double gap = 2;
    static constexpr double columnHeight = 44;
    static constexpr int chartHeight = 46;
    static constexpr double narrowest = 3;
    static constexpr double widest = 22;

    using Colors = std::map<std::string, Color>;

    struct Segment {
        std::string label;
        QRectF box;
        Color colour;
    };
    struct Column {
        std::string key;
        QRectF box;  // the whole column, 44 high, whatever its segments add up to
        std::vector<Segment> segments;  // from the bottom up
        QString toolTip;
    };

    // The labels by their sums over every stack, largest first; equal sums in the order
    // of their names.
    static std::vector<std::string> legendOrder(const std::vector<DayStack>& stacks);
    // The width of each of `count` columns in the 420-pixel budget, kept to 3…22.
    static double columnWidth(std::size_t count);
    // The columns left to right in a chart 46 high: each label's part as a segment at
    // least 1 high, scaled to the largest total; a label without a colour is grey.
    static std::vector<Column> layout(const std::vector<DayStack>& stacks, const Colors& colors);
    // The colour of a label the colours do not name.
    static Color fallbackColor();

    StackedDayChart(std::vector<DayStack> stacks, Colors colors, QWidget* parent = nullptr);

    const std::vector<Column>& columns() const { return columns_; }
    // The tool tip of the column under `point`; empty between and beside the columns.
    QString toolTipAt(QPointF point) const;

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Column> columns_;
};

}  // namespace vt
