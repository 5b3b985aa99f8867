// The popover's budget trend.
#pragma once

#include <vector>

#include <QPainterPath>
#include <QWidget>

#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideApp/popover/PopoverModel.hpp"

namespace vt {

// The area under a line through `points`, closed along the bottom of `rect`.
namespace AreaPath {
QPainterPath path(const std::vector<QPointF>& points, const QRectF& rect);
}

// The budget trend: the recorded Codex weekly percent over time, or a note while there
// are fewer than two readings.
class SparklineView : public QWidget {
    Q_OBJECT

public:
    static constexpr int chartHeight = 34;

    explicit SparklineView(QWidget* parent = nullptr);

    // Red, orange or blue by the newest reading.
    static Color lineColor(const Trend& points);

    void setPoints(Trend points);
    bool showsPlaceholder() const { return points_.size() < 2; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Trend points_;
};

}  // namespace vt
