// A label holding one link that the keyboard reaches as well as the mouse.
#pragma once

#include <QLabel>

namespace vt {

// Qt's label takes a first Tab for itself and shows nothing, and only a second Tab marks
// its link; here the Tab that brings the focus marks the link at once, so the label is
// one stop, like a button, and Return or Space follows the link.
//
// The link is drawn in the palette's link colour where that reads by 4.5:1 on the window
// and the panels, else moved toward the text colour (a scheme's blue may sink into a grey
// card), and it follows a change of palette. Qt would take the application's link colour
// as it stood when the text was set, and keep it.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);
    LinkLabel(const QString& words, const QString& href, QWidget* parent = nullptr);

    // Shows `words` as the link to `href`.
    void setLink(const QString& words, const QString& href);
    const QString& words() const { return words_; }
    const QString& href() const { return href_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();

    QString words_;
    QString href_;
};

}  // namespace vt
