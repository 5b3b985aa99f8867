#include "VellumtideApp/design/LinkLabel.hpp"

#include <QFocusEvent>

#include "VellumtideApp/design/Color.hpp"

namespace vt {

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
}

LinkLabel::LinkLabel(const QString& words, const QString& href, QWidget* parent) : LinkLabel(parent) {
    setLink(words, href);
}

void LinkLabel::setLink(const QString& words, const QString& href) {
    words_ = words;
    href_ = href;
    render();
}

void LinkLabel::render() {
    const QColor colour = Color::role(QPalette::Link).legible().resolve(palette());
    setText(QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
                .arg(href_.toHtmlEscaped(), colour.name(), words_.toHtmlEscaped()));
}

void LinkLabel::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        focusNextPrevChild(event->reason() == Qt::TabFocusReason);
}

void LinkLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) render();
    QLabel::changeEvent(event);
}

}  // namespace vt
