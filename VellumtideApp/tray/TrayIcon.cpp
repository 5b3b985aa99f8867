#include "VellumtideApp/tray/TrayIcon.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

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
const std::string kUpdateMark = " \u2913";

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

// The reading's colour, by the same steps as the popover's ring.
QColor levelColour(double percent) {
    if (percent >= 80) return QColor(255, 69, 58);
    if (percent >= 50) return QColor(255, 159, 10);
    return QColor(64, 156, 255);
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

}  // namespace

bool showsUpdate(const std::string& statusText) { return statusText.ends_with(kUpdateMark); }

double needleLevel(const std::string& symbol) {
    const auto end = symbol.rfind("percent");
    if (end == std::string::npos) return 0;
    auto begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(symbol[begin - 1]))) --begin;
    if (begin == end) return 0;
    return std::clamp(std::stoi(symbol.substr(begin, end - begin)) / 100.0, 0.0, 1.0);
}

QString numberIn(const std::string& statusText) {
    size_t digits = 0;
    while (digits < statusText.size() && std::isdigit(static_cast<unsigned char>(statusText[digits]))) ++digits;
    return QString::fromStdString(statusText.substr(0, digits));
}

QImage render(const std::string& symbol, const std::string& statusText, int size) {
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

    const double level = needleLevel(symbol);
    const QString number = numberIn(statusText);
    const double margin = std::max(1.0, std::round(s * 0.08));
    const double meterHeight = std::max(2.0, std::round(s * 0.1));
    const double meterTop = s - margin - meterHeight;
    const bool update = showsUpdate(statusText);
    // The update mark sits at the meter's end, clear of the number.
    const double markRadius = std::max(2.0, s * 0.14);
    const QPointF markCentre(s - margin - markRadius + 1, meterTop + meterHeight / 2 - markRadius * 0.3);
    if (number.isEmpty()) {
        drawDial(painter, s, level);
    } else {
        const double gap = std::max(1.0, std::round(s * 0.07));
        drawNumber(painter, number, QRectF(margin * 0.5, margin, s - margin, meterTop - gap - margin));
        const double meterRight = update ? markCentre.x() - markRadius - 1 : s - margin - 1;
        drawMeter(painter, QRectF(margin + 1, meterTop, meterRight - margin - 1, meterHeight), level,
                  levelColour(number.toDouble()));
    }
    if (update) drawUpdateMark(painter, markCentre, markRadius);
    return image;
}

QIcon icon(const std::string& symbol, const std::string& statusText) {
    QIcon result;
    for (int size : {16, 22, 24, 32, 48, 64}) result.addPixmap(QPixmap::fromImage(render(symbol, statusText, size)));
    return result;
}

}  // namespace vt::TrayIcon
