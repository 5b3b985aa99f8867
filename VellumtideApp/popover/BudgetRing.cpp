#include "VellumtideApp/popover/BudgetRing.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "VellumtideApp/design/LimitLevel.hpp"

namespace vt {

using DesignSystem::TextStyle;

BudgetRing::BudgetRing(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ring"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

std::array<Color, 2> BudgetRing::ringColors(double percent) {
    const LimitLevel level = limitLevel(percent);
    if (level == LimitLevel::normal) {
        const auto& accent = DesignSystem::accentGradient();
        return {Color::fixed(accent[0]), Color::fixed(accent[1])};
    }
    const Color end = DesignSystem::limitColor(level, {});
    return {end.withOpacity(level == LimitLevel::critical ? 0.7 : 0.65), end};
}

double BudgetRing::arcFraction(double percent) {
    if (std::isnan(percent)) return 0.001;
    return std::max(std::min(percent / 100, 1.0), 0.001);
}

void BudgetRing::setPercent(double percent) {
    percent_ = percent;
    shownFraction_.moveTo(arcFraction(percent));
}

QString BudgetRing::centreText() const { return DesignSystem::percentText(percent_); }

// The arc's stroke is centred on the circle, so half of it lies outside the 84-pixel
// frame: the widget leaves room for that half all round.
QSize BudgetRing::sizeHint() const { return {side + int(stroke), side + int(stroke)}; }

void BudgetRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(stroke / 2, stroke / 2, side, side);

    // The track lies inside the frame.
    painter.setPen(QPen(DesignSystem::quaternary().resolve(palette()), stroke));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(frame.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));

    // Clockwise from the top, the gradient turned with it: from the lower leading corner
    // to the upper trailing one.
    const auto colours = ringColors(percent_);
    QLinearGradient gradient(frame.bottomLeft(), frame.topRight());
    gradient.setColorAt(0, colours[0].resolve(palette()));
    gradient.setColorAt(1, colours[1].resolve(palette()));
    painter.setPen(QPen(QBrush(gradient), stroke, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(frame, 90 * 16, -static_cast<int>(std::lround(shownFraction_.shown() * 360 * 16)));

    painter.setFont(DesignSystem::font(TextStyle::title2, QFont::Bold));
    painter.setPen(DesignSystem::primary().resolve(palette()));
    painter.drawText(frame, Qt::AlignCenter, centreText());
}

}  // namespace vt
