// The one look of the application's widgets: the text styles and the small components
// every window is drawn with (icon tiles, progress bars, cards, stat cards, agent badges,
// segmented controls and labels that elide), over the colours of `Color.hpp` and the
// texts of `Texts.hpp`.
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
#include <QTextEdit>
#include <QVariantAnimation>
#include <QWidget>

#include "VellumtideApp/design/Color.hpp"
#include "VellumtideApp/design/Texts.hpp"
#include "VellumtideCore/Model.hpp"

class QButtonGroup;
class QFrame;
class QHBoxLayout;
class QHeaderView;
class QLayout;
class QPainter;
class QVBoxLayout;

namespace vt {

namespace DesignSystem {

enum class TextStyle { largeTitle, title2, title3, headline, body, callout, subheadline, caption, caption2 };
// The face of a text style; the headline is bold unless another weight is asked for.
QFont font(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

// Animations of progress bars and rings; tests and the gallery switch them off.
bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

// The panel of cards: a rounded rectangle of radius 12 in the control-background colour
// (or another fill) with a hairline of the primary colour at 12 % inside its edge.
void paintPanel(QPainter& painter, const QRectF& rect, const QPalette& palette, Color fill = controlBackground());

// Fills `widget` with a rounded rectangle of `fill`, resolved against its palette, of
// `radius` or half its height where that is less.
void fillRounded(QWidget& widget, Color fill, double radius);

// A thin horizontal line between the parts of a window.
QFrame* divider(QWidget* parent);

// A figure over its caption: the value in the callout style, bold (object name
// "statValue"), the caption under it in caption 2, secondary.
QWidget* stat(const QString& value, const QString& caption, QWidget* parent);
// A count as a stat: `shown` (the count as written, "1.2K") over the word it counts, `one`
// for a count of one and `many` for any other.
QWidget* countStat(int64_t count, const QString& shown, const QString& one, const QString& many, QWidget* parent);

// A row without margins, its items `spacing` apart.
QHBoxLayout* row(int spacing);

// A warning notice: the warning symbol in orange, as tall as a line of `style`, at the
// top beside `text`, which the notice takes as its child. Its object name is `name`.
QWidget* notice(const QString& name, QWidget* text, TextStyle style, QWidget* parent);

// Whether a control that paints itself shows the keyboard focus mark: it has the focus,
// and the focus last moved by the keyboard (a click shows none, as in the styles).
bool showsFocus(const QWidget& widget);
// The colour of the keyboard focus mark: the selection colour (the accent where the
// desktop selects in grey, so that the mark never looks like a grey outline), moved toward
// the text as far as standing out clearly (Contrast::kFocusMark) from every surface a mark
// may lie on or beside takes: the window, the base of fields, cards and tables, the
// alternate base of panels and rows, a button's face, and `behind` where a control paints
// its own.
QColor focusRingColor(const QPalette& palette);
QColor focusRingColor(const QPalette& palette, const QColor& behind);
// The keyboard focus mark: a 2-pixel ring in `colour` just inside `rect`.
void paintFocusRing(QPainter& painter, const QRectF& rect, double radius, const QColor& colour);

// Removes and deletes every item of the layout, with the widgets and layouts it holds.
void clearLayout(QLayout* layout);

// Puts a table header's sort arrow on the column that sorts first, without telling the
// header's listeners (the table sorts by its own order, not by the header's).
void showSortIndicator(QHeaderView* header, int column, bool ascending);

}  // namespace DesignSystem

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

// One line of text that shows "…" where it does not fit, in a colour resolved when painted
// and made legible (Color::legible()): however faint its style, its text reads at 4.5:1.
// A line break or tab in the text shows as a space; runs of spaces show as written.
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
// appearance, and made legible as an ElidedLabel's is; it can wrap over several lines and
// be selected, as a QLabel can. It shows its text as written, every space kept and nothing
// read as markup.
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

// Text that wraps as a TextLabel's does and also within a word too long for a line, such
// as a path (a label would cut it off there), in a colour made legible as a TextLabel's
// is. It shows its text as written, every space kept and nothing read as markup; it can
// be selected and copied so, and takes no keyboard focus. What it shows reads back
// through toPlainText().
class WrappingText : public QTextEdit {
    Q_OBJECT

public:
    WrappingText(DesignSystem::TextStyle style, Color colour, QWidget* parent = nullptr);

    void setTextAsWritten(const QString& text);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void colourText();

    QString text_;  // as last given: the same text again leaves a selection in it alone
    Color colour_;
};

// A notice (see DesignSystem::notice) whose text wraps rather than cutting a long path
// off, and can be selected to be copied; shown only while it has a text.
struct WrappingNotice {
    static WrappingNotice make(const QString& name, DesignSystem::TextStyle style, Color colour, QWidget* parent);
    void show(const std::optional<QString>& shown) const;

    QWidget* line = nullptr;
    WrappingText* text = nullptr;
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
    // The side of the symbol's square in a tile `tile` pixels wide: about five eighths of
    // it, on whole pixels and centred, so that the glyph is neither lost in a small tile
    // nor blurred across pixel edges.
    static int glyphSize(int tile);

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
    // The note under the panel, in the caption style and a grey that reads at 4.5:1.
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

    // How a segment is drawn on the track: the panel of the chosen one with its outline,
    // the text, which stands out from what is behind it by 4.5:1, and the keyboard focus
    // ring, which stands out from the track by 3:1.
    struct Colors {
        QColor panel;
        QColor outline;
        QColor text;
        QColor focusRing;
    };
    static Colors colors(const QPalette& palette, bool chosen);

    int currentIndex() const;
    void setCurrentIndex(int index);
    // The segment's button, for tests and tool tips.
    QAbstractButton* segment(int index) const;
    int count() const;

signals:
    void currentIndexChanged(int index);

private:
    void makeTabStop(QAbstractButton* chosen);

    QButtonGroup* group_;
};

}  // namespace vt
