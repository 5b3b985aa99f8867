/*
 * LimitBarRules holds the pure calculations a bar needs: the clamped percent, its tint, the
 * percent's text colour, the fill width, the reset text and the accessible name. LimitBar works
 * these out once when constructed and paints one text row with the title and the percent, a
 * rounded track and its fill below it, and an optional reset line. Text colours are chosen by
 * sampling the caller's Backdrop function at the corners of each text area. ToolLimitRow stacks a
 * tool's weekly bar and, when the five-hour info carries a used percent, a 5-hour bar, in a
 * fixed-width column.
 */
#include "VellumtideApp/dashboard/ToolLimitRow.hpp"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QPainter>
#include <QVBoxLayout>

#include "VellumtideApp/design/Contrast.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideApp/design/LimitLevel.hpp"

namespace vt {

using DesignSystem::TextStyle;

namespace LimitBarRules {

// A missing or NaN value shows as 0; anything else is clamped to 0–100, so 130 shows as 100 and −5
// as 0.
double shownPercent(const std::optional<double>& usedPercent) {
    if (!usedPercent || std::isnan(*usedPercent)) return 0;
    return std::clamp(*usedPercent, 0.0, 100.0);
}

QColor tint(double percent) {
    // Mint below the warning levels: a blue would sink into the hero card's blue.
    return DesignSystem::limitColorOnDark(limitLevel(percent), QColor::fromRgbF(0.45f, 0.95f, 0.70f));
}

// Only levels above normal tint the percent; at normal level it stays white.
bool tintsText(double percent) { return limitLevel(percent) != LimitLevel::normal; }

// Moving toward white keeps the hue: the tint only grows paler, as far as the words need.
QColor percentColour(double percent, std::initializer_list<QColor> behind) {
    if (!tintsText(percent)) return Qt::white;
    // behind holds the backdrop colours sampled at the figure's corners.
    return Contrast::atLeast(Contrast::kText, tint(percent), behind, Qt::white);
}

// The fill has a minimum width so that even 0 % shows a stub: 1 % of 300 px is 3 px, drawn as 4
// px, or 6 px on a prominent bar.
double fillWidth(double percent, double available, bool prominent) {
    return std::max(available * percent / 100, prominent ? 6.0 : 4.0);
}

// resetsAt is a count of seconds since the epoch (it is multiplied by 1000 into milliseconds). A
// reset on today's local date shows only its time; any other day shows weekday and time.
std::optional<QString> resetText(const std::optional<int64_t>& resetsAt, Date now) {
    if (!resetsAt) return std::nullopt;
    const Date reset{double(*resetsAt)};
    const auto local = [](Date date) { return QDateTime::fromMSecsSinceEpoch(qint64(date.epoch * 1000)); };
    if (local(reset).date() == local(now).date())
        return QStringLiteral("resets ") + Fmt::time(reset);
    return QStringLiteral("resets ") + Fmt::weekdayTime(reset);
}

QString accessibleName(const QString& title, double percent) {
    // The last character of the percent text is dropped, since the words already say "percent".
    return QStringLiteral("%1 %2 percent used").arg(title, DesignSystem::percentText(percent).chopped(1));
}

}  // namespace LimitBarRules

namespace {

constexpr int kSpacing = 4;

// Plain white at the given opacity.
QColor white(double opacity) {
    QColor colour(Qt::white);
    colour.setAlphaF(float(opacity));
    return colour;
}

}  // namespace

// The percent and the reset text are fixed at construction, so a bar does not change as time
// passes.
LimitBar::LimitBar(QString title, const RateLimitInfo& info, bool prominent, Date now, Backdrop backdrop,
                   QWidget* parent)
    : QWidget(parent),
      title_(std::move(title)),
      percent_(LimitBarRules::shownPercent(info.usedPercent)),
      prominent_(prominent),
      reset_(LimitBarRules::resetText(info.resetsAt, now)),
      backdrop_(std::move(backdrop)) {
    setObjectName(prominent ? QStringLiteral("weeklyBar") : QStringLiteral("fiveHourBar"));
    setAccessibleName(LimitBarRules::accessibleName(title_, percent_));
    // Stretches across the width, with its height fixed by sizeHint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont LimitBar::percentFont() const {
    QFont face = font();
    // Bold at 20 px on the prominent weekly bar and 15 px otherwise.
    face.setPixelSize(prominent_ ? 20 : 15);
    face.setBold(true);
    return face;
}

// The title and the percent share the text row.
double LimitBar::textRowHeight() const {
    return std::max(QFontMetricsF(DesignSystem::font(TextStyle::caption, QFont::DemiBold)).height(),
                    QFontMetricsF(percentFont()).height());
}

QRectF LimitBar::percentArea() const {
    const double figureWidth = QFontMetricsF(percentFont()).horizontalAdvance(DesignSystem::percentText(percent_));
    // The figure is right-aligned at the widget's right edge, exactly as wide as its rendered text
    // and as tall as the text row.
    return {width() - figureWidth, 0, figureWidth, textRowHeight()};
}

QSize LimitBar::sizeHint() const {
    const QFontMetrics title(DesignSystem::font(TextStyle::caption, QFont::DemiBold));
    const QFontMetrics figure(percentFont());
    // Text row, spacing and bar, plus spacing and a caption2 line when there is a reset text; the
    // width is always the row's fixed column width.
    int height = std::max(title.height(), figure.height()) + kSpacing + barHeight();
    if (reset_) height += kSpacing + QFontMetrics(DesignSystem::font(TextStyle::caption2)).height();
    return {ToolLimitRow::columnWidth, height};
}

void LimitBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = LimitBarRules::tint(percent_);
    const double width = this->width();

    // The title and the percent share the baseline of the text row.
    const QFont titleFont = DesignSystem::font(TextStyle::caption, QFont::DemiBold);
    const QFontMetricsF titleMetrics(titleFont);
    // The larger of the two ascents, so both fonts share one baseline without either being clipped
    // at the top.
    const double baseline = std::max(titleMetrics.ascent(), QFontMetricsF(percentFont()).ascent());
    const QRectF figure = percentArea();
    painter.setFont(titleFont);
    // The title's colour is checked against the backdrop over the part of the text row left of the
    // figure.
    painter.setPen(whiteText(0.9, QRectF(0, 0, figure.left(), textRowHeight())));
    painter.drawText(QPointF(0, baseline),
                     titleMetrics.elidedText(title_, Qt::ElideRight, std::max(0.0, figure.left() - 8)));
    // Read against the backdrop at each corner of the figure: the card's blue changes
    // across it.
    painter.setFont(percentFont());
    painter.setPen(LimitBarRules::percentColour(
        percent_, {backdrop_(*this, figure.topLeft()), backdrop_(*this, figure.topRight()),
                   backdrop_(*this, figure.bottomLeft()), backdrop_(*this, figure.bottomRight())}));
    painter.drawText(QPointF(figure.left(), baseline), DesignSystem::percentText(percent_));

    const double rowHeight = textRowHeight();
    const double height = barHeight();
    // The track spans the full width just below the text row.
    const QRectF track(0, rowHeight + kSpacing, width, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(0.22));
    painter.drawRoundedRect(track, height / 2, height / 2);
    painter.setBrush(tint);
    // The fill grows from the track's left end with the same rounded ends.
    const QRectF fill(track.topLeft(), QSizeF(LimitBarRules::fillWidth(percent_, width, prominent_), height));
    painter.drawRoundedRect(fill, height / 2, height / 2);

    // Without a reset time there is no third line.
    if (!reset_) return;
    const QFont resetFont = DesignSystem::font(TextStyle::caption2);
    const QFontMetricsF resetMetrics(resetFont);
    painter.setFont(resetFont);
    painter.setPen(whiteText(0.75, QRectF(0, track.bottom() + kSpacing, width, resetMetrics.height())));
    painter.drawText(QPointF(0, track.bottom() + kSpacing + resetMetrics.ascent()),
                     resetMetrics.elidedText(*reset_, Qt::ElideRight, width));
}

// Passes white at the given opacity, the backdrop sampled at the area's four corners, and opaque
// white to Contrast::legibleText.
QColor LimitBar::whiteText(double opacity, const QRectF& area) const {
    const auto behind = [this](const QPointF& point) { return backdrop_(*this, point); };
    return Contrast::legibleText(white(opacity),
                                 {behind(area.topLeft()), behind(area.topRight()), behind(area.bottomLeft()),
                                  behind(area.bottomRight())},
                                 Qt::white);
}

ToolLimitRow::ToolLimitRow(ToolKind tool, const RateLimitInfo& info, const std::optional<RateLimitInfo>& fiveHour,
                           Date now, const Backdrop& backdrop, QWidget* parent)
    : QWidget(parent) {
    // Any tool other than codex gets the claude object name.
    setObjectName(tool == ToolKind::codex ? QStringLiteral("codexLimits") : QStringLiteral("claudeLimits"));
    setFixedWidth(columnWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    // The weekly bar is always present and is the prominent one.
    stack->addWidget(new LimitBar(shortName(tool) + QStringLiteral(" \u00b7 weekly"), info, true, now, backdrop, this));
    // The 5-hour bar appears only with a known used percent, so a missing figure is not drawn as 0
    // %.
    if (fiveHour && fiveHour->usedPercent)
        stack->addWidget(
            new LimitBar(shortName(tool) + QStringLiteral(" \u00b7 5-hour"), *fiveHour, false, now, backdrop, this));
}

QString ToolLimitRow::shortName(ToolKind tool) {
    // Every tool other than codex is named "Claude".
    return tool == ToolKind::codex ? QStringLiteral("Codex") : QStringLiteral("Claude");
}

// Direct children only: the bars are parented to this row, in the order they were added.
QList<LimitBar*> ToolLimitRow::bars() const { return findChildren<LimitBar*>(Qt::FindDirectChildrenOnly); }

}  // namespace vt
