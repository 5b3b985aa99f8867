#include "VellumtideApp/tray/TrayIcon.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "VellumtideApp/design/LimitLevel.hpp"

namespace vt::TrayIcon {

namespace {

// The gauge's dial runs clockwise from lower left to lower right, leaving the bottom
// open for the number.
constexpr double kStartDegrees = 225;
constexpr double kSweepDegrees = 270;
constexpr int kDots = 9;

const QColor kFace(32, 34, 38, 235);
const QColor kInk(245, 245, 247);
const QColor kDim(245, 245, 247, 120);
const QColor kUpdate(48, 209, 88);
// The meter's blue below the warning levels: lighter than the platform's, to stand out
// from the plate.
const QColor kCalm(64, 156, 255);
const int kSizes[] = {16, 22, 24, 32, 48, 64};

// The point at `fraction` of the dial, `radius` from the centre (y grows downwards).
QPointF onDial(QPointF centre, double radius, double fraction) {
    const double radians = (kStartDegrees - kSweepDegrees * fraction) * std::numbers::pi / 180;
    return centre + QPointF(std::cos(radians) * radius, -std::sin(radians) * radius);
}

void drawDots(QPainter& painter, QPointF centre, double radius, double level, double dotRadius) {
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kDots; ++i) {
        const double fraction = static_cast<double>(i) / (kDots - 1);
        painter.setBrush(fraction <= level + 1e-9 ? kInk : kDim);
        painter.drawEllipse(onDial(centre, radius, fraction), dotRadius, dotRadius);
    }
}

void drawNeedle(QPainter& painter, QPointF hub, double length, double level, double width) {
    painter.setPen(QPen(kInk, width, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(hub, onDial(hub, length, level));
    painter.setPen(Qt::NoPen);
    painter.setBrush(kInk);
    painter.drawEllipse(hub, width * 1.1, width * 1.1);
}

// The number as large as `box` allows: its digits as high as the box, narrowed when
// three of them would not fit its width. Tray icons are 16 to 32 pixels: the number is
// the one thing that must be read there.
void drawNumber(QPainter& painter, const QString& number, const QRectF& box) {
    QFont font;
    font.setBold(true);
    font.setPixelSize(100);
    const double capRatio = std::clamp(QFontMetricsF(font).capHeight() / 100, 0.5, 0.9);
    font.setPixelSize(std::max(1, static_cast<int>(std::round(box.height() / capRatio))));
    const QFontMetricsF metrics(font);
    const QRectF ink = metrics.tightBoundingRect(number);
    const double narrowing = std::min(1.0, box.width() / std::max(1.0, ink.width()));
    painter.save();
    painter.setFont(font);
    painter.setPen(kInk);
    painter.translate(box.center().x(), box.bottom());
    painter.scale(narrowing, 1);
    painter.drawText(QPointF(-ink.center().x(), 0), number);
    painter.restore();
}

// The gauge as a meter along the bottom: a track, filled to the needle's level.
void drawMeter(QPainter& painter, const QRectF& track, double level, const QColor& colour) {
    const double radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(kDim);
    painter.drawRoundedRect(track, radius, radius);
    if (level <= 0) return;
    painter.setBrush(colour);
    QRectF filled = track;
    filled.setWidth(std::max(track.height(), track.width() * level));
    painter.drawRoundedRect(filled, radius, radius);
}

// A green disc with a downward arrow, ringed in the face colour so that it stands apart.
void drawUpdateMark(QPainter& painter, QPointF centre, double radius) {
    painter.setPen(QPen(kFace, std::max(1.0, radius * 0.3)));
    painter.setBrush(kUpdate);
    painter.drawEllipse(centre, radius, radius);
    if (radius < 4) return;  // too small for an arrow: the green disc says it
    const double arm = radius * 0.5;
    painter.setPen(QPen(Qt::white, std::max(1.0, radius * 0.25), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(centre + QPointF(0, -arm), centre + QPointF(0, arm));
    painter.drawPolyline(QPolygonF{centre + QPointF(-arm * 0.8, arm * 0.2), centre + QPointF(0, arm),
                                   centre + QPointF(arm * 0.8, arm * 0.2)});
}

// Before the first reading: a dial whose needle stands at the level.
void drawDial(QPainter& painter, double s, double level) {
    const QPointF centre(s / 2, s / 2);
    drawDots(painter, centre, s * 0.36, level, s * 0.045);
    drawNeedle(painter, QPointF(s / 2, s * 0.5), s * 0.26, level, s * 0.055);
}

// A picture of `size` pixels: the dark plate, with `draw` painting on it at that size.
QImage onPlate(int size, const std::function<void(QPainter&, double)>& draw) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double s = size;
    // A dark plate keeps the light marks readable on light and dark panels alike.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kFace);
    painter.drawRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);
    draw(painter, s);
    return image;
}

void drawStatus(QPainter& painter, double s, const MenuBarStatus& status) {
    const double level = status.gaugePercent() / 100.0;
    const double margin = std::max(1.0, std::round(s * 0.08));
    const double meterHeight = std::max(2.0, std::round(s * 0.1));
    const double meterTop = s - margin - meterHeight;
    // The update mark sits at the meter's end, clear of the number.
    const double markRadius = std::max(2.0, s * 0.14);
    const QPointF markCentre(s - margin - markRadius + 1, meterTop + meterHeight / 2 - markRadius * 0.3);
    if (const std::optional<int> number = status.wholePercent()) {
        const double gap = std::max(1.0, std::round(s * 0.07));
        const QRectF numberBox(margin * 0.5, margin, s - margin, meterTop - gap - margin);
        drawNumber(painter, QString::number(*number), numberBox);
        const double meterRight = status.updateAvailable ? markCentre.x() - markRadius - 1 : s - margin - 1;
        drawMeter(painter, QRectF(margin + 1, meterTop, meterRight - margin - 1, meterHeight), level,
                  DesignSystem::limitColorOnDark(limitLevel(*status.percent), kCalm));
    } else {
        drawDial(painter, s, level);
    }
    if (status.updateAvailable) drawUpdateMark(painter, markCentre, markRadius);
}

QIcon iconOf(const std::function<QImage(int)>& picture) {
    QIcon result;
    for (const int size : kSizes) result.addPixmap(QPixmap::fromImage(picture(size)));
    return result;
}

}  // namespace

QImage render(const MenuBarStatus& status, int size) {
    return onPlate(size, [&](QPainter& painter, double s) { drawStatus(painter, s, status); });
}

QIcon icon(const MenuBarStatus& status) {
    return iconOf([&](int size) { return render(status, size); });
}

QIcon applicationIcon() {
    return iconOf([](int size) {
        return onPlate(size, [](QPainter& painter, double s) { drawDial(painter, s, 0.67); });
    });
}

}  // namespace vt::TrayIcon
