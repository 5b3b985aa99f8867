// The ring gauge of the popover's header.
#pragma once

#include <array>

#include <QWidget>

#include "VellumtideApp/design/DesignSystem.hpp"

namespace vt {

// The ring gauge of the highest weekly-limit usage.
class BudgetRing : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 84;
    static constexpr double stroke = 9;

    explicit BudgetRing(QWidget* parent = nullptr);

    // The arc's gradient, start and end: red, orange or the accent by the unrounded percent.
    static std::array<Color, 2> ringColors(double percent);
    // The share of the circle the arc covers: the percent clamped to 0.1 %…100 %.
    static double arcFraction(double percent);

    double percent() const { return percent_; }
    // Moves the ring to `percent`, easing the arc out over 0.4 s while animations are on.
    void setPercent(double percent);
    QString centreText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double percent_ = 0;
    EasedValue shownFraction_{this, arcFraction(0)};
};

}  // namespace vt
