#include "VellumtideApp/tray/TrayIcon.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include <QFont>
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

void drawNumber(QPainter& painter, const QString& number, const QRectF& box) {
    QFont font;
    font.setBold(true);
    // Three digits need a smaller face to fit the same box.
    font.setPixelSize(std::max(1, static_cast<int>(box.height() * (number.size() > 2 ? 0.78 : 0.95))));
    painter.setFont(font);
    painter.setPen(kInk);
    painter.drawText(box, Qt::AlignCenter, number);
}

// A green disc with a downward arrow in the top right corner, ringed in the face colour
// so that it stands apart from the dial.
void drawUpdateMark(QPainter& painter, double s) {
    const double radius = s * 0.2;
    const QPointF centre(s - radius, radius);
    painter.setPen(QPen(kFace, s * 0.05));
    painter.setBrush(kUpdate);
    painter.drawEllipse(centre, radius, radius);
    const double arm = radius * 0.5;
    painter.setPen(QPen(Qt::white, std::max(1.0, s * 0.05), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(centre + QPointF(0, -arm), centre + QPointF(0, arm));
    painter.drawPolyline(QPolygonF{centre + QPointF(-arm * 0.8, arm * 0.2), centre + QPointF(0, arm),
                                   centre + QPointF(arm * 0.8, arm * 0.2)});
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
    const QPointF centre(s / 2, s / 2);
    // A dark face keeps the light marks readable on light and dark panels alike.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kFace);
    painter.drawEllipse(centre, s / 2, s / 2);

    const double level = needleLevel(symbol);
    drawDots(painter, centre, s * 0.40, level, s * 0.045);
    const QPointF hub(s / 2, s * 0.38);
    drawNeedle(painter, hub, s * 0.22, level, s * 0.055);
    const QString number = numberIn(statusText);
    if (!number.isEmpty()) drawNumber(painter, number, QRectF(s * 0.18, s * 0.58, s * 0.64, s * 0.34));
    if (showsUpdate(statusText)) drawUpdateMark(painter, s);
    return image;
}

QIcon icon(const std::string& symbol, const std::string& statusText) {
    QIcon result;
    for (int size : {16, 22, 24, 32, 48, 64}) result.addPixmap(QPixmap::fromImage(render(symbol, statusText, size)));
    return result;
}

}  // namespace vt::TrayIcon
