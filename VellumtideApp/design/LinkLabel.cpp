/*
 * Builds the label's rich text from the escaped link text and href, coloured with the palette's
 * link colour, and rebuilds it whenever the text or palette changes; a Tab or Backtab that brings
 * the focus is passed on in the same direction.
 */
#include "VellumtideApp/design/LinkLabel.hpp"

#include <QEvent>
#include <QFocusEvent>

namespace vt {

LinkLabel::LinkLabel(const QString& text, const QString& href, QWidget* parent)
    : QLabel(parent), text_(text), href_(href) {
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    render();
}

void LinkLabel::setLinkText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    render();
}

void LinkLabel::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    // Only keyboard Tab or Backtab focus moves on; a click's focus is left as Qt gives it.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        focusNextPrevChild(event->reason() == Qt::TabFocusReason);
}

void LinkLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) render();
    QLabel::changeEvent(event);
}

void LinkLabel::render() {
    // Both values are HTML-escaped, so the text never reads as markup.
    setText(QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
                .arg(href_.toHtmlEscaped(), palette().color(QPalette::Link).name(), text_.toHtmlEscaped()));
}

}  // namespace vt
