// The one look of the application: the two eight-colour palettes, the accent gradient,
// the colour of each session kind and the stable colour of any other label, the named
// colours and text styles, the token-count formatter, the date texts, and the small
// components every window is drawn with (icon tiles, progress bars, cards, stat cards,
// agent badges, segmented controls and labels that elide).
//
// Qt has no colour-scheme switch of its own, so a colour that differs between light and
// dark is a `Color` resolved when it is painted, against the palette of the widget that
// paints it: dark when the window colour is dark. Painted widgets follow a palette change
// by themselves, as Qt repaints them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include "VellumtideCore/Model.hpp"

class QButtonGroup;
class QFrame;
class QHBoxLayout;
class QHeaderView;
class QLayout;
class QPainter;
class QVBoxLayout;

namespace vt {

// A token count in a few characters: "999", "1.5K", "123.5M", "1.00B", with the count's
// sign and a point as decimal separator in every locale. Pure; any thread.
std::string fmtTokens(int64_t count);

// A colour decided when it is painted: one fixed colour, a light and a dark one, or the
// palette's text colour at an opacity (the primary, secondary, … text styles).
class Color {
public:
    Color() = default;
    static Color fixed(QColor colour);
    static Color adaptive(QColor light, QColor dark);
    static Color text(double opacity);
    static Color role(QPalette::ColorRole role);

    // The colour for a widget drawn with `palette`.
    QColor resolve(const QPalette& palette) const;
    // The same colour at `opacity` times its own.
    Color withOpacity(double opacity) const;

    bool operator==(const Color&) const = default;

private:
    enum class Kind { fixed, adaptive, text, role };
    Kind kind_ = Kind::fixed;
    QColor light_;
    QColor dark_;
    double opacity_ = 1;
    QPalette::ColorRole role_ = QPalette::WindowText;
};

namespace DesignSystem {

using Palette = std::array<QColor, 8>;

const Palette& paletteLight();
const Palette& paletteDark();
// The accent gradient's two stops, leading to trailing.
const std::array<QColor, 2>& accentGradient();

// A palette is dark when its window colour is.
bool isDark(const QPalette& palette);

// `paletteDark` at the slot (taken modulo 8) in a dark palette, `paletteLight` otherwise.
Color adaptiveColor(std::size_t slot);
// The colour of one of the five session kinds; the secondary text colour for any other
// text (compared exactly, so "codex" is not a kind).
Color kindColor(std::string_view label);
// djb2 over the label's Unicode scalars, modulo 16: an index into `paletteLight`
// followed by `paletteDark`, the same for one text in every run. Pure; any thread.
std::size_t stableIndex(std::string_view label);
// The fixed colour of a project, model or tool: entry `stableIndex` of the sixteen.
QColor stableColor(std::string_view label);
// The colour of a chart series or legend label: a session kind's own colour, which
// follows the appearance, else the label's fixed `stableColor`.
Color seriesColor(std::string_view label);

// The platform's standard named colours, each with its light and dark value.
enum class Named { blue, cyan, green, mint, orange, pink, purple, indigo, yellow, teal, red };
Color named(Named name);

// The text styles by emphasis, and the panel fill behind controls and cards.
Color primary();
Color secondary();
Color tertiary();
Color quaternary();
Color controlBackground();

enum class TextStyle { largeTitle, title2, title3, headline, body, callout, subheadline, caption, caption2 };
// The face of a text style; the headline is bold unless another weight is asked for.
QFont font(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

// Animations of progress bars and rings; tests and the gallery switch them off.
bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

// The panel of cards: a rounded rectangle of radius 12 in the control-background colour
// (or another fill) with a hairline of the primary colour at 12 % inside its edge.
void paintPanel(QPainter& painter, const QRectF& rect, const QPalette& palette, Color fill = controlBackground());

// A thin horizontal line between the parts of a window.
QFrame* divider(QWidget* parent);

// A figure over its caption: the value in the callout style, bold (object name
// "statValue"), the caption under it in caption 2, secondary.
QWidget* stat(const QString& value, const QString& caption, QWidget* parent);

// A row without margins, its items `spacing` apart.
QHBoxLayout* row(int spacing);

// Removes and deletes every item of the layout, with the widgets and layouts it holds.
void clearLayout(QLayout* layout);

// Puts a table header's sort arrow on the column that sorts first, without telling the
// header's listeners (the table sorts by its own order, not by the header's).
void showSortIndicator(QHeaderView* header, int column, bool ascending);

// Percent rounded half away from zero, as "73%"; "—%" for a value that is not a number
// or does not fit an integer.
QString percentText(double percent);

}  // namespace DesignSystem

// Dates as the windows show them, in the user's locale and the local time zone.
namespace Fmt {
QString dateTime(Date date);         // "Jun 2, 2026 3:04 PM"
QString weekdayTime(Date date);      // "Thu 3:04 PM"
QString monthDayTime(Date date);     // "Jun 2, 3:04 PM"
QString timeWithSeconds(Date date);  // "3:04:05 PM"
QString monthDay(Date date);         // "Jun 2", in English whatever the locale
}  // namespace Fmt

// A figure a widget draws that eases out to each new value over 0.4 s while animations
// are on, repainting the widget as it moves; it jumps when they are off or for a value
// that is not a number.
class EasedValue {
public:
    EasedValue(QWidget* owner, double value);

    double shown() const { return shown_; }
    void moveTo(double value);

private:
    QWidget* owner_;
    double shown_;
    QVariantAnimation animation_;
};

// One line of text that shows "…" where it does not fit, in a colour resolved when painted.
class ElidedLabel : public QWidget {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
    // A label in a text style and colour.
    static ElidedLabel* styled(const QString& text, DesignSystem::TextStyle style, Color colour, QWidget* parent,
                               std::optional<QFont::Weight> weight = std::nullopt);

    QString text() const { return text_; }
    void setText(const QString& text);
    void setColor(Color colour);
    void setAlignment(Qt::Alignment alignment);
    // The text as painted at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString text_;
    Color colour_ = DesignSystem::primary();
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

// Text in a colour resolved against the label's own palette, so it follows a change of
// appearance; it can wrap over several lines and be selected, as a QLabel can.
class TextLabel : public QLabel {
    Q_OBJECT

public:
    TextLabel(const QString& text, DesignSystem::TextStyle style, Color colour, QWidget* parent = nullptr);

    // The text as given, without the markup that colours it.
    QString plainText() const { return text_; }
    void setPlainText(const QString& text);
    void setColor(Color colour);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    QString text_;
    Color colour_;
};

// A symbol in white on a rounded square filled with a diagonal gradient.
class GradientIcon : public QWidget {
    Q_OBJECT

public:
    GradientIcon(std::string systemName, std::vector<Color> colors, int size, QWidget* parent = nullptr);

    const std::string& systemName() const { return systemName_; }
    // The tile drawn into the square `tile` (also by widgets that paint their whole content).
    static void paint(QPainter& painter, const QRectF& tile, std::string_view systemName,
                      const std::vector<Color>& colors, const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string systemName_;
    std::vector<Color> colors_;
};

// A capsule track with a gradient fill of `fraction` of its width, at least 2 pixels.
class ProgressBar : public QWidget {
    Q_OBJECT

public:
    ProgressBar(double fraction, std::vector<Color> colors, int height, QWidget* parent = nullptr);

    // The fill's width in a track `width` wide: the fraction clamped to 0…1, never below
    // 2 (also for a fraction that is not a number).
    static double fillWidth(double fraction, double width);

    double fraction() const { return fraction_; }
    // Moves the fill to `fraction`, easing out over 0.4 s while animations are on.
    void setFraction(double fraction);
    void setColors(std::vector<Color> colors);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_;
    EasedValue shown_;  // the fraction drawn now, which trails `fraction_` while animating
    std::vector<Color> colors_;
};

// A panel with an optional header (symbol and title) above its content.
class Card : public QWidget {
    Q_OBJECT

public:
    Card(std::optional<QString> title, std::optional<std::string> icon, QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content_;
};

// A figure with its caption beside an icon tile, on the card panel.
class StatCard : public QWidget {
    Q_OBJECT

public:
    StatCard(std::string icon, std::vector<Color> colors, const QString& value, const QString& label,
             QWidget* parent = nullptr);

    void setValue(const QString& value);
    QString value() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ElidedLabel* value_;
};

// "CX" or "CC" on a small gradient tile: which agent a row belongs to.
class ToolBadge : public QWidget {
    Q_OBJECT

public:
    explicit ToolBadge(ToolKind tool, QWidget* parent = nullptr);

    static QString text(ToolKind tool);
    // The badge's size, and the badge drawn into `box` (also by table cells).
    static QSize badgeSize();
    static void paint(QPainter& painter, const QRectF& box, ToolKind tool, const QPalette& palette);
    ToolKind tool() const { return tool_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ToolKind tool_;
};

// One section of a grouped form: a header (an icon tile and a title) over a panel that
// holds the section's rows, and an optional note under the panel.
class FormSection : public QWidget {
    Q_OBJECT

public:
    FormSection(const QString& title, std::string icon, std::vector<Color> colors, QWidget* parent = nullptr);

    void addRow(QWidget* row);
    void addRow(QLayout* row);
    // A row with `label` at the leading edge and `value` at the trailing edge.
    void addLabelledRow(const QString& label, QWidget* value);
    // The note under the panel, in the caption style.
    void setFooter(const QString& text);

private:
    QVBoxLayout* rows_;
    QVBoxLayout* stack_;
};

// A row of mutually exclusive segments with an optional title beside them. Choosing a
// segment emits `currentIndexChanged`; `setCurrentIndex` does not, so a view can follow
// shared state without echoing it back.
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    enum class Size { regular, small, mini };

    SegmentedControl(const QString& title, const QStringList& segments, Size size = Size::regular,
                     QWidget* parent = nullptr);

    int currentIndex() const;
    void setCurrentIndex(int index);
    // The segment's button, for tests and tool tips.
    QAbstractButton* segment(int index) const;
    int count() const;

signals:
    void currentIndexChanged(int index);

private:
    QButtonGroup* group_;
};

}  // namespace vt
