// A label holding one link that the keyboard reaches as well as the mouse.
#pragma once

#include <QLabel>

namespace vt {

// Qt's label takes a first Tab for itself and shows nothing, and only a second Tab marks
// its link; here the Tab that brings the focus marks the link at once, so the label is
// one stop, like a button, and Return or Space follows the link.
class LinkLabel : public QLabel {
public:
    explicit LinkLabel(const QString& text = {}, QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
};

}  // namespace vt
