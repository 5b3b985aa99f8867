/*
 * Draws a green capsule button with a downward-arrow icon and a caption, and fades and scales it
 * in or out as the updater's update-available flag changes. The constructor sets the starting
 * state directly. After that, followFlag drives reveal_, whose values land in shown_. paintEvent
 * reads shown_ for opacity and scale, and the end of the animation hides the widget once shown_ is
 * 0.
 */
#include "VellumtideApp/design/UpdateAvailablePill.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "VellumtideApp/state/UpdaterViewModel.hpp"

namespace vt {

namespace {

const QColor kGreen(52, 199, 89);
constexpr int kPadX = 8;
constexpr int kPadY = 3;
constexpr int kSpacing = 4;
constexpr int kRevealMs = 180;

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// A filled circle with a downward arrow cut out of it.
void drawArrowDownCircle(QPainter& painter, const QRectF& box, const QColor& colour) {
    // The arrow is a stem from 0.55r above the centre to 0.15r below it, plus a triangle from
    // 0.05r to 0.55r below. simplified merges their overlap so that the subtraction cuts one hole,
    // through which the capsule shows.
    QPainterPath circle;
    circle.addEllipse(box);
    const QPointF c = box.center();
    const double r = box.width() / 2;
    QPainterPath arrow;
    arrow.addRect(QRectF(c.x() - r * 0.12, c.y() - r * 0.55, r * 0.24, r * 0.7));
    QPolygonF head;
    head << QPointF(c.x() - r * 0.45, c.y() + r * 0.05) << QPointF(c.x() + r * 0.45, c.y() + r * 0.05)
         << QPointF(c.x(), c.y() + r * 0.55);
    arrow.addPolygon(head);
    painter.fillPath(circle.subtracted(arrow.simplified()), colour);
}

}  // namespace

UpdateAvailablePill::UpdateAvailablePill(UpdaterViewModel& updater, QWidget* parent)
    : QAbstractButton(parent), updater_(updater) {
    setText(tr("Update"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr("A new version of Vellumtide is available: click to see it and open its release page."));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    reveal_.setDuration(kRevealMs);
    connect(&reveal_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toDouble();
        update();
    });
    // Hiding waits for the animation to end, so the fade-out is seen first. After a fade-in,
    // shown_ is 1 and the widget stays visible.
    connect(&reveal_, &QVariantAnimation::finished, this, [this] { setVisible(shown_ > 0); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (updater_.canCheckNow()) updater_.checkForUpdates();
    });
    connect(&updater_, &UpdaterViewModel::updateAvailableChanged, this, &UpdateAvailablePill::followFlag);
    setVisible(updater_.updateAvailable());
    shown_ = updater_.updateAvailable() ? 1 : 0;
}

QFont UpdateAvailablePill::captionFont() const {
    QFont caption = font();
    // The caption is 0.85 of the widget's font, so 12 pt becomes 10.2 pt. sizeHint and paintEvent
    // both use this same font.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    caption.setWeight(QFont::Medium);
    return caption;
}

QSize UpdateAvailablePill::sizeHint() const {
    const QFontMetrics metrics(captionFont());
    const int height = metrics.height();
    // The hint adds the padding, a square one line high for the icon, the gap and the text. With a
    // 14-pixel line and 40-pixel text, that gives 74×20.
    return {kPadX * 2 + height + kSpacing + metrics.horizontalAdvance(text()), kPadY * 2 + height};
}

void UpdateAvailablePill::followFlag() {
    const double target = updater_.updateAvailable() ? 1 : 0;
    // It returns early only when the pill is idle at the target. While the animation runs, it
    // restarts from the current shown_, so a reversal halfway through continues from where the
    // pill stands.
    if (target == shown_ && reveal_.state() != QAbstractAnimation::Running) return;
    // The widget is shown before the fade-in starts, so paint events reach it from the first
    // frame.
    if (target > 0) setVisible(true);
    reveal_.stop();
    reveal_.setStartValue(shown_);
    reveal_.setEndValue(target);
    reveal_.start();
}

void UpdateAvailablePill::paintEvent(QPaintEvent*) {
    if (shown_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At shown_ 0.5, the pill draws at half opacity and 0.95 scale, about its centre.
    painter.setOpacity(shown_);
    const QPointF centre = QRectF(rect()).center();
    const double scale = 0.9 + 0.1 * shown_;
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);

    // The half-pixel inset puts the 1-pixel border on whole pixels.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = capsule.height() / 2;
    painter.setPen(QPen(withAlpha(kGreen, 0.45), 1));
    painter.setBrush(withAlpha(kGreen, 0.18));
    painter.drawRoundedRect(capsule, radius, radius);

    const QFontMetrics metrics(captionFont());
    const double iconSize = metrics.height() * 0.85;
    const QRectF content = QRectF(rect()).adjusted(kPadX, kPadY, -kPadX, -kPadY);
    const QRectF icon(content.left(), content.center().y() - iconSize / 2, iconSize, iconSize);
    drawArrowDownCircle(painter, icon, kGreen);
    painter.setFont(captionFont());
    painter.setPen(kGreen);
    painter.drawText(content.adjusted(iconSize + kSpacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace vt
