#include "VellumtideApp/design/DesignSystem.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QWheelEvent>
#include <QVBoxLayout>

#include "VellumtideApp/design/Contrast.hpp"
#include "VellumtideApp/design/Symbols.hpp"
#include "VellumtideCore/Text.hpp"

namespace vt {

namespace DesignSystem {

namespace {

bool animationsOn = true;

}  // namespace

QFont font(TextStyle style, std::optional<QFont::Weight> weight) {
    struct Face {
        int pixels;
        QFont::Weight weight;
    };
    static const std::array<Face, 9> faces = {{
        {26, QFont::Normal},  // largeTitle
        {17, QFont::Normal},  // title2
        {15, QFont::Normal},  // title3
        {13, QFont::Bold},    // headline
        {13, QFont::Normal},  // body
        {12, QFont::Normal},  // callout
        {11, QFont::Normal},  // subheadline
        {10, QFont::Normal},  // caption
        {10, QFont::Normal},  // caption2
    }};
    const Face& face = faces[static_cast<std::size_t>(style)];
    QFont result;
    result.setPixelSize(face.pixels);
    result.setWeight(weight.value_or(face.weight));
    return result;
}

bool animationsEnabled() { return animationsOn; }
void setAnimationsEnabled(bool enabled) { animationsOn = enabled; }

void paintPanel(QPainter& painter, const QRectF& rect, const QPalette& palette, Color fill) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill.resolve(palette));
    painter.drawRoundedRect(rect, 12, 12);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(primary().withOpacity(0.12 / 0.85).resolve(palette), 1));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
    painter.restore();
}

void fillRounded(QWidget& widget, Color fill, double radius) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill.resolve(widget.palette()));
    const QRectF whole(widget.rect());
    const double corner = std::min(radius, whole.height() / 2);
    painter.drawRoundedRect(whole, corner, corner);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QWidget* stat(const QString& value, const QString& caption, QWidget* parent) {
    auto* cell = new QWidget(parent);
    auto* stack = new QVBoxLayout(cell);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(1);
    ElidedLabel* figure = ElidedLabel::styled(value, TextStyle::callout, primary(), cell, QFont::Bold);
    figure->setObjectName(QStringLiteral("statValue"));
    stack->addWidget(figure);
    stack->addWidget(ElidedLabel::styled(caption, TextStyle::caption2, secondary(), cell));
    return cell;
}

QWidget* countStat(int64_t count, const QString& shown, const QString& one, const QString& many, QWidget* parent) {
    return stat(shown, Text::forCount(count, one, many), parent);
}

QHBoxLayout* row(int spacing) {
    auto* result = new QHBoxLayout;
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(spacing);
    return result;
}

QWidget* notice(const QString& name, QWidget* text, TextStyle style, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(name);
    QHBoxLayout* layout = row(4);
    line->setLayout(layout);
    const int symbolSize = QFontMetrics(font(style)).height();
    layout->addWidget(new SymbolView("exclamationmark.triangle.fill", symbolSize, named(Named::orange), line), 0,
                      Qt::AlignTop);
    layout->addWidget(text, 1);
    return line;
}

bool showsFocus(const QWidget& widget) {
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

namespace {

// The lightest part of a button's face as Fusion paints it (and the desktop themes' styles
// drawn through Fusion): the palette's button colour lightened the more, the darker it
// is, at the top of its gradient, under the pointer.
QColor buttonFace(const QPalette& palette) {
    const QColor button = palette.color(QPalette::Button);
    QColor face = button.lighter(100 + std::max(1, (180 - qGray(button.rgb())) / 6));
    face.setHsv(face.hue(), face.saturation() * 3 / 4, face.value());
    return face.lighter(124);
}

// The hue of the focus mark: the selection colour, or the accent where a scheme selects in
// grey. The outlines of controls are grey, the text colour at half strength; a grey mark
// would only look like a thicker outline.
QColor focusHue(const QPalette& palette) {
    const QColor selection = palette.color(QPalette::Highlight);
    const float chroma = std::max({selection.redF(), selection.greenF(), selection.blueF()}) -
                         std::min({selection.redF(), selection.greenF(), selection.blueF()});
    return chroma < 0.1f ? accentGradient()[0] : selection;
}

}  // namespace

QColor focusRingColor(const QPalette& palette) { return focusRingColor(palette, palette.color(QPalette::Window)); }

// A desktop's colour scheme may set its fields, panels and buttons far from its window's
// colour (lighter ones on a dark window, a dark panel on a light one); one mark may lie on
// any of them.
QColor focusRingColor(const QPalette& palette, const QColor& behind) {
    return Contrast::atLeast(Contrast::kFocusMark, focusHue(palette),
                             {behind, palette.color(QPalette::Window), palette.color(QPalette::Base),
                              palette.color(QPalette::AlternateBase), buttonFace(palette)},
                             palette.color(QPalette::WindowText));
}

void paintFocusRing(QPainter& painter, const QRectF& rect, double radius, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

void showSortIndicator(QHeaderView* header, int column, bool ascending) {
    const QSignalBlocker quiet(header);
    header->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

}  // namespace DesignSystem

// ---------------------------------------------------------------------------------------
// Eased figures

EasedValue::EasedValue(QWidget* owner, double value) : owner_(owner), shown_(value) {
    animation_.setDuration(400);
    animation_.setEasingCurve(QEasingCurve::OutQuad);
    QObject::connect(&animation_, &QVariantAnimation::valueChanged, owner_, [this](const QVariant& value) {
        shown_ = value.toDouble();
        owner_->update();
    });
}

void EasedValue::moveTo(double value) {
    animation_.stop();
    if (!DesignSystem::animationsEnabled() || std::isnan(value) || std::isnan(shown_)) {
        shown_ = value;
        owner_->update();
        return;
    }
    animation_.setStartValue(shown_);
    animation_.setEndValue(value);
    animation_.start();
}

// ---------------------------------------------------------------------------------------
// Labels

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

ElidedLabel* ElidedLabel::styled(const QString& text, DesignSystem::TextStyle style, Color colour, QWidget* parent,
                                 std::optional<QFont::Weight> weight) {
    auto* label = new ElidedLabel(text, parent);
    label->setFont(DesignSystem::font(style, weight));
    label->setColor(colour);
    return label;
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void ElidedLabel::setColor(Color colour) {
    colour_ = colour;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

namespace {

// A text over several lines on one: each line break or tab as a space. The spaces stay as
// written: a name may hold two in a row, or a no-break one.
QString lineBreaksAsSpaces(QString text) {
    for (QChar& character : text)
        if (character.isSpace() && character.category() != QChar::Separator_Space) character = QLatin1Char(' ');
    return text;
}

}  // namespace

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(lineBreaksAsSpaces(text_), Qt::ElideRight, width());
}

// A pixel below the font's descent: small faces draw the underscore there, and a label
// exactly as high as the font would cut it off.
QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(lineBreaksAsSpaces(text_)) + 1, metrics.height() + 1};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("\u2026")) * 3), metrics.height() + 1};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(colour_.legible().resolve(palette()));
    painter.drawText(rect(), int(alignment_), shownText());
}

void ElidedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

TextLabel::TextLabel(const QString& text, DesignSystem::TextStyle style, Color colour, QWidget* parent)
    : QLabel(parent), text_(text), colour_(colour) {
    setFont(DesignSystem::font(style));
    setTextFormat(Qt::RichText);
    render();
}

void TextLabel::setPlainText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    render();
}

void TextLabel::setColor(Color colour) {
    colour_ = colour;
    render();
}

namespace {

// The colour goes into the markup, not the palette: the palette stays the inherited one,
// which the colour is resolved against again after every change of appearance. The text
// keeps its spaces as written (markup would fold a run of them into one, on screen and in
// a copy) and still wraps at them.
QString inLegibleColour(const QString& text, Color colour, const QPalette& palette) {
    const QColor shown = colour.legible().resolve(palette);
    return QStringLiteral("<span style=\"white-space: pre-wrap; color: rgba(%1, %2, %3, %4)\">%5</span>")
        .arg(shown.red())
        .arg(shown.green())
        .arg(shown.blue())
        .arg(shown.alphaF())
        .arg(text.toHtmlEscaped());
}

}  // namespace

void TextLabel::render() { setText(inLegibleColour(text_, colour_, palette())); }

void TextLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) render();
    QLabel::changeEvent(event);
}

// Drawn as a label is: no frame, no scroll bars, no margin and nothing filled behind the
// text; as tall as its text at the width it is given.
WrappingText::WrappingText(DesignSystem::TextStyle style, Color colour, QWidget* parent)
    : QTextEdit(parent), colour_(colour) {
    setFont(DesignSystem::font(style));
    setUndoRedoEnabled(false);  // colouring the text again is no edit to undo
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Set as plain text, not as markup: markup would fold runs of spaces and line breaks into
// one space, and a name holding tags would draw them.
void WrappingText::setTextAsWritten(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setPlainText(text);
    colourText();
    updateGeometry();
}

int WrappingText::heightForWidth(int width) const {
    const std::unique_ptr<QTextDocument> laidOut(document()->clone());
    laidOut->setTextWidth(width);
    return int(std::ceil(laidOut->size().height()));
}

// As wide as the text on one line, up to the 60 characters a reader takes in at a glance.
QSize WrappingText::sizeHint() const {
    const int width = std::min(int(std::ceil(document()->idealWidth())), fontMetrics().averageCharWidth() * 60);
    return {width, heightForWidth(width)};
}

// Wraps at whatever width it is given, however narrow.
QSize WrappingText::minimumSizeHint() const { return {1, fontMetrics().height()}; }

// The colour goes into the text's format, as into a TextLabel's markup, so that the
// palette stays the inherited one.
void WrappingText::colourText() {
    QTextCharFormat coloured;
    coloured.setForeground(colour_.legible().resolve(palette()));
    QTextCursor whole(document());
    whole.select(QTextCursor::Document);
    whole.mergeCharFormat(coloured);
}

void WrappingText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) colourText();
    QTextEdit::changeEvent(event);
}

// The whole text shows: a wheel turned over it scrolls what it stands in.
void WrappingText::wheelEvent(QWheelEvent* event) { event->ignore(); }

// The selection as its characters are, not as Qt's plain text gives it, which turns a
// no-break space into an ordinary one; only the breaks between lines become line feeds.
QMimeData* WrappingText::createMimeDataFromSelection() const {
    QString selected = textCursor().selection().toRawText();
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
    auto* data = new QMimeData;
    data->setText(selected);
    return data;
}

WrappingNotice WrappingNotice::make(const QString& name, DesignSystem::TextStyle style, Color colour, QWidget* parent) {
    auto* text = new WrappingText(style, colour);
    return {DesignSystem::notice(name, text, style, parent), text};
}

void WrappingNotice::show(const std::optional<QString>& shown) const {
    text->setTextAsWritten(shown.value_or(QString()));
    line->setVisible(shown.has_value());
}

// ---------------------------------------------------------------------------------------
// Icon tiles

namespace {

QLinearGradient gradientOf(const std::vector<Color>& colors, const QPalette& palette, QPointF from, QPointF to) {
    QLinearGradient gradient(from, to);
    gradient.setCoordinateMode(QGradient::ObjectMode);
    if (colors.size() == 1) gradient.setColorAt(0, colors.front().resolve(palette));
    for (std::size_t i = 0; colors.size() > 1 && i < colors.size(); ++i)
        gradient.setColorAt(double(i) / double(colors.size() - 1), colors[i].resolve(palette));
    return gradient;
}

}  // namespace

GradientIcon::GradientIcon(std::string systemName, std::vector<Color> colors, int size, QWidget* parent)
    : QWidget(parent), systemName_(std::move(systemName)), colors_(std::move(colors)) {
    setFixedSize(size, size);
}

void GradientIcon::paint(QPainter& painter, const QRectF& tile, std::string_view systemName,
                         const std::vector<Color>& colors, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double size = tile.width();
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradientOf(colors, palette, {0, 0}, {1, 1}));
    painter.drawRoundedRect(tile, size * 0.3, size * 0.3);
    const double glyph = glyphSize(int(std::lround(size)));
    const double margin = (size - glyph) / 2;
    Symbols::paint(painter, systemName, QRectF(tile.topLeft() + QPointF(margin, margin), QSizeF(glyph, glyph)),
                   Qt::white);
    painter.restore();
}

// The symbol font draws its glyphs inside about five sixths of their square, so a square
// of 0.62 of the tile shows a glyph about half as wide as the tile. The margins are whole
// pixels, the same on each side.
int GradientIcon::glyphSize(int tile) { return tile - 2 * int(std::lround(tile * 0.19)); }

void GradientIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), systemName_, colors_, palette());
}

// ---------------------------------------------------------------------------------------
// Progress bars

ProgressBar::ProgressBar(double fraction, std::vector<Color> colors, int height, QWidget* parent)
    : QWidget(parent), fraction_(fraction), shown_(this, fraction), colors_(std::move(colors)) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

double ProgressBar::fillWidth(double fraction, double width) {
    const double clamped = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    return std::max(width * clamped, 2.0);
}

void ProgressBar::setFraction(double fraction) {
    fraction_ = fraction;
    shown_.moveTo(fraction);
}

void ProgressBar::setColors(std::vector<Color> colors) {
    colors_ = std::move(colors);
    update();
}

QSize ProgressBar::sizeHint() const { return {100, height()}; }

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    const double radius = track.height() / 2;
    painter.setBrush(DesignSystem::primary().withOpacity(0.08 / 0.85).resolve(palette()));
    painter.drawRoundedRect(track, radius, radius);
    const QRectF fill(track.topLeft(), QSizeF(fillWidth(shown_.shown(), track.width()), track.height()));
    painter.setBrush(gradientOf(colors_, palette(), {0, 0}, {1, 0}));
    painter.drawRoundedRect(fill, radius, radius);
}

// ---------------------------------------------------------------------------------------
// Cards

Card::Card(std::optional<QString> title, std::optional<std::string> icon, QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);
    if (title) {
        auto* header = new QHBoxLayout;
        header->setSpacing(6);
        if (icon) {
            const QFont caption = DesignSystem::font(DesignSystem::TextStyle::caption);
            header->addWidget(new SymbolView(*icon, QFontMetrics(caption).height(), DesignSystem::secondary(), this));
        }
        auto* heading = new ElidedLabel(*title, this);
        heading->setObjectName(QStringLiteral("cardTitle"));
        heading->setFont(DesignSystem::font(DesignSystem::TextStyle::subheadline, QFont::DemiBold));
        header->addWidget(heading, 1);
        stack->addLayout(header);
    }
    if (content_) stack->addWidget(content_);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DesignSystem::paintPanel(painter, QRectF(rect()), palette());
}

StatCard::StatCard(std::string icon, std::vector<Color> colors, const QString& value, const QString& label,
                   QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(11);
    row->addWidget(new GradientIcon(std::move(icon), std::move(colors), 30, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    value_ = new ElidedLabel(value, this);
    value_->setObjectName(QStringLiteral("statValue"));
    value_->setFont(DesignSystem::font(DesignSystem::TextStyle::title3, QFont::Bold));
    auto* caption = new ElidedLabel(label, this);
    caption->setObjectName(QStringLiteral("statLabel"));
    caption->setFont(DesignSystem::font(DesignSystem::TextStyle::caption));
    caption->setColor(DesignSystem::secondary());
    texts->addWidget(value_);
    texts->addWidget(caption);
    row->addLayout(texts, 1);
}

void StatCard::setValue(const QString& value) { value_->setText(value); }
QString StatCard::value() const { return value_->text(); }

void StatCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DesignSystem::paintPanel(painter, QRectF(rect()), palette());
}

// ---------------------------------------------------------------------------------------
// Form sections

namespace {

// The rounded panel behind a form section's rows. It is set off from the text fields and
// check boxes on it, which are drawn in the control background.
class FormPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        DesignSystem::paintPanel(painter, QRectF(rect()), palette(), Color::role(QPalette::AlternateBase));
    }
};

}  // namespace

FormSection::FormSection(const QString& title, std::string icon, std::vector<Color> colors, QWidget* parent)
    : QWidget(parent) {
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new GradientIcon(std::move(icon), std::move(colors), 18, this), 0, Qt::AlignVCenter);
    auto* heading = new ElidedLabel(title, this);
    heading->setObjectName(QStringLiteral("sectionTitle"));
    heading->setFont(DesignSystem::font(DesignSystem::TextStyle::body, QFont::DemiBold));
    header->addWidget(heading, 1, Qt::AlignVCenter);
    stack_->addLayout(header);

    auto* panel = new FormPanel(this);
    rows_ = new QVBoxLayout(panel);
    rows_->setContentsMargins(12, 10, 12, 10);
    rows_->setSpacing(8);
    stack_->addWidget(panel);
}

void FormSection::addRow(QWidget* row) { rows_->addWidget(row); }

void FormSection::addRow(QLayout* row) { rows_->addLayout(row); }

void FormSection::addLabelledRow(const QString& label, QWidget* value) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* name = new QLabel(label);
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(value, 0, Qt::AlignRight | Qt::AlignVCenter);
    rows_->addLayout(row);
}

void FormSection::setFooter(const QString& text) {
    auto* footer = new TextLabel(text, DesignSystem::TextStyle::caption, DesignSystem::secondary().legible(), this);
    footer->setObjectName(QStringLiteral("sectionFooter"));
    footer->setWordWrap(true);
    footer->setContentsMargins(4, 0, 4, 0);
    stack_->addWidget(footer);
}

// ---------------------------------------------------------------------------------------
// Agent badges

namespace {

QFont badgeFont() {
    QFont face;
    face.setPixelSize(8);
    face.setBold(true);
    return face;
}

}  // namespace

ToolBadge::ToolBadge(ToolKind tool, QWidget* parent) : QWidget(parent), tool_(tool) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(tool == ToolKind::codex ? QStringLiteral("Codex") : QStringLiteral("Claude Code"));
}

QString ToolBadge::text(ToolKind tool) { return tool == ToolKind::codex ? QStringLiteral("CX") : QStringLiteral("CC"); }

QSize ToolBadge::badgeSize() { return {20, QFontMetrics(badgeFont()).height() + 4}; }

QSize ToolBadge::sizeHint() const { return badgeSize(); }

void ToolBadge::paint(QPainter& painter, const QRectF& box, ToolKind tool, const QPalette& palette) {
    using DesignSystem::Named;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const std::vector<Color> colors = tool == ToolKind::codex
                                          ? std::vector{DesignSystem::named(Named::blue), DesignSystem::named(Named::cyan)}
                                          : std::vector{DesignSystem::named(Named::purple), DesignSystem::named(Named::pink)};
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradientOf(colors, palette, {0, 0}, {0, 1}));
    painter.drawRoundedRect(box, 3, 3);
    painter.setFont(badgeFont());
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text(tool));
    painter.restore();
}

void ToolBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), tool_, palette());
}

// ---------------------------------------------------------------------------------------
// Segmented controls

namespace {

struct SegmentLook {
    int fontPixels;
    int height;
};

SegmentLook lookOf(SegmentedControl::Size size) {
    switch (size) {
    case SegmentedControl::Size::regular: return {13, 24};
    case SegmentedControl::Size::small: return {11, 20};
    case SegmentedControl::Size::mini: return {10, 16};
    }
    return {13, 24};
}

// One segment: its text on the track, raised onto a panel while chosen.
class Segment : public QAbstractButton {
public:
    Segment(const QString& text, SegmentLook look, QWidget* parent) : QAbstractButton(parent), look_(look) {
        setText(text);
        setCheckable(true);
        QFont face = font();
        face.setPixelSize(look.fontPixels);
        setFont(face);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }

    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(text()) + look_.height, look_.height};
    }
    // A segment is never narrower than its text.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SegmentedControl::Colors colours = SegmentedControl::colors(palette(), isChecked());
        if (isChecked()) {
            const QRectF raised = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
            const double radius = std::min(5.0, raised.height() / 2);
            painter.setPen(QPen(colours.outline, 1));
            painter.setBrush(colours.panel);
            painter.drawRoundedRect(raised, radius, radius);
        }
        painter.setPen(colours.text);
        painter.drawText(rect(), Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, width() - 6));
        if (DesignSystem::showsFocus(*this))
            DesignSystem::paintFocusRing(painter, rect(), std::min(6.0, height() / 2.0),
                                         SegmentedControl::colors(palette(), false).focusRing);
    }

private:
    SegmentLook look_;
};

// The track behind the segments.
class SegmentTrack : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { DesignSystem::fillRounded(*this, DesignSystem::quaternary(), 7); }
};

}  // namespace

SegmentedControl::SegmentedControl(const QString& title, const QStringList& segments, Size size, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    const SegmentLook look = lookOf(size);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title, this);
        heading->setObjectName(QStringLiteral("segmentedTitle"));
        QFont face = heading->font();
        face.setPixelSize(look.fontPixels);
        heading->setFont(face);
        row->addWidget(heading);
    }
    auto* track = new SegmentTrack(this);
    auto* buttons = new QHBoxLayout(track);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    group_->setExclusive(true);
    for (int i = 0; i < segments.size(); ++i) {
        auto* segment = new Segment(segments[i], look, track);
        segment->setObjectName(QStringLiteral("segment%1").arg(i));
        group_->addButton(segment, i);
        buttons->addWidget(segment, 1);
    }
    row->addWidget(track, 1);
    // Tab stops at the chosen segment only, as at a group of radio buttons; the arrow
    // keys move the choice along the segments.
    connect(group_, &QButtonGroup::buttonToggled, this, [this](QAbstractButton* button, bool chosen) {
        if (chosen) makeTabStop(button);
    });
    if (!segments.isEmpty()) group_->button(0)->setChecked(true);
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) { emit currentIndexChanged(id); });
}

void SegmentedControl::makeTabStop(QAbstractButton* chosen) {
    for (QAbstractButton* button : group_->buttons())
        button->setFocusPolicy(button == chosen ? Qt::StrongFocus : Qt::ClickFocus);
}

SegmentedControl::Colors SegmentedControl::colors(const QPalette& palette, bool chosen) {
    const QColor ink = palette.color(QPalette::WindowText);
    const QColor track = Contrast::over(DesignSystem::quaternary().resolve(palette), palette.color(QPalette::Window));
    const QColor ring = DesignSystem::focusRingColor(palette, track);
    if (!chosen)
        return {track, track, Contrast::legibleText(DesignSystem::secondary().resolve(palette), {track}, ink), ring};
    // A chosen segment stands out as a lighter panel, in dark as in light (in dark only so
    // much lighter that the text on it still reads), outlined so that the choice shows by
    // more than a shade.
    const QColor panel = DesignSystem::isDark(palette) ? Contrast::over(Color::text(0.18).resolve(palette), track)
                                                       : DesignSystem::controlBackground().resolve(palette);
    return {panel, Contrast::atLeast(Contrast::kBoundary, DesignSystem::quaternary().resolve(palette), track, ink),
            Contrast::legibleText(DesignSystem::primary().resolve(palette), {panel}, ink), ring};
}

int SegmentedControl::currentIndex() const { return group_->checkedId(); }

void SegmentedControl::setCurrentIndex(int index) {
    if (QAbstractButton* button = group_->button(index)) button->setChecked(true);
}

QAbstractButton* SegmentedControl::segment(int index) const { return group_->button(index); }

int SegmentedControl::count() const { return static_cast<int>(group_->buttons().size()); }

}  // namespace vt
