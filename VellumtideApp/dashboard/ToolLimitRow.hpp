// The weekly-limit bars of the dashboard's hero card: for one agent, its weekly window
// in large type and, for Claude Code when known, its 5-hour window in smaller type. Each
// bar shows its title, the used percent, a capsule tinted by how near the limit is, and
// when the window resets. Drawn in white tones for the hero card's dark gradient.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>

#include <QColor>
#include <QString>
#include <QWidget>

#include "VellumtideCore/Model.hpp"

namespace vt {

// What a bar is painted over at a point of it (in the bar's own coordinates): the colour
// its texts are read against, such as the hero card's blue there.
using Backdrop = std::function<QColor(const QWidget& bar, const QPointF& point)>;

// The rules of one bar, as pure functions.
namespace LimitBarRules {

// The percent a bar shows: the reading clamped to 0…100; a missing reading, or one that
// is not a number, counts 0. Its text is `DesignSystem::percentText`, as "50%".
double shownPercent(const std::optional<double>& usedPercent);
// Mint below 50, amber from 50, red from 80, tested on the unrounded percent.
QColor tint(double percent);
// The percent text takes the tint from 50 on; below it is white.
bool tintsText(double percent);
// The percent text's colour over the colours `behind` it: white below 50; from 50 the
// tint, lightened (its hue kept) as far as reading 4.5:1 on each of them takes.
QColor percentColour(double percent, std::initializer_list<QColor> behind);
// The fill's width in a track `available` wide: its share of the track, but at least 6
// for the weekly bar and 4 for the 5-hour bar.
double fillWidth(double percent, double available, bool prominent);
// "resets 3:04 PM" for a reset later on the day of `now`, "resets Thu 3:04 PM" for any
// other day; none without a reset time.
std::optional<QString> resetText(const std::optional<int64_t>& resetsAt, Date now);
// What a screen reader says: "Codex · weekly 73 percent used".
QString accessibleName(const QString& title, double percent);

}  // namespace LimitBarRules

// One window's bar: title and percent over the tinted capsule, and the reset line.
class LimitBar : public QWidget {
    Q_OBJECT

public:
    LimitBar(QString title, const RateLimitInfo& info, bool prominent, Date now, Backdrop backdrop,
             QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    double percent() const { return percent_; }
    const std::optional<QString>& resetText() const { return reset_; }
    // Where the percent text stands: at the trailing end of the text row.
    QRectF percentArea() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont percentFont() const;
    double textRowHeight() const;
    int barHeight() const { return prominent_ ? 8 : 5; }
    // White at `opacity` for a text in `area`, as bright as reading 4.5:1 on the card's blue
    // at each of its corners takes (the blue changes across the card).
    QColor whiteText(double opacity, const QRectF& area) const;

    QString title_;
    double percent_;
    bool prominent_;
    std::optional<QString> reset_;
    Backdrop backdrop_;
};

// One agent's column: the weekly bar and, when a 5-hour reading with a percent is given,
// the 5-hour bar under it.
class ToolLimitRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int columnWidth = 240;

    ToolLimitRow(ToolKind tool, const RateLimitInfo& info, const std::optional<RateLimitInfo>& fiveHour, Date now,
                 const Backdrop& backdrop, QWidget* parent = nullptr);

    // "Codex" or "Claude", as the bar titles begin.
    static QString shortName(ToolKind tool);
    // The bars, weekly first.
    QList<LimitBar*> bars() const;
};

}  // namespace vt
