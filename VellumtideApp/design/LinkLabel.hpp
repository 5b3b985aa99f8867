// A label holding one link that the keyboard reaches as well as the mouse.
#pragma once

#include <QLabel>

namespace vt {

// Qt's label takes a first Tab for itself and shows nothing, and only a second Tab marks
// its link; here the Tab that brings the focus marks the link at once, so the label is
// one stop, like a button, and Return or Space follows the link.
//
// Qt colours a link once, when the label's text is set, and from the application's
// palette: a link set in a light palette stays its dark blue on a dark one. Here the link
// takes the label's own link colour, again after every change of appearance.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    // The link shows `text` (plain text, never markup) and reports `href` when followed.
    LinkLabel(const QString& text, const QString& href, QWidget* parent = nullptr);

    void setLinkText(const QString& text);
    QString linkText() const { return text_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();

    QString text_;
    QString href_;
};

}  // namespace vt
