// The desktop's widget style with boundaries that stand out. The style Qt falls back on
// (Fusion) outlines check boxes, radio buttons, push buttons, menu buttons and text fields
// in a grey derived from the window colour, which on a dark window is darker than the
// window and nearly vanishes, and on a light one stays under 2:1 (a field is told by its
// own colour too, until a scheme gives the panel it stands on the same). Here those
// outlines are drawn over in a colour that stands out by 3:1 from the window and the
// panels in any palette (other styles draw their own outlines and are left as they are);
// the keyboard's control, and the text field that takes the typing, get the same focus
// ring as the controls that paint themselves. In every style, the selection colour is set
// off from the text on it by 4.5:1, and the surfaces text is painted on (the base of
// fields, cards and tables, the alternate base of panels and rows) let it read by 4.5:1;
// and a column sorted largest-first shows an arrow pointing down.
#pragma once

#include <QProxyStyle>

namespace vt {

class ContrastStyle : public QProxyStyle {
public:
    // Over `base`, or the desktop's default style when none is given; owns it.
    explicit ContrastStyle(QStyle* base = nullptr);

    // The outline of a control drawn with `palette`: its text colour at half strength,
    // moved toward the text colour as far as 3:1 against what a control stands on takes:
    // the window, a card's base or a panel's alternate base.
    static QColor boundary(const QPalette& palette);
    // The selection colour behind selected rows and items, darkened or lightened as far
    // as their text needs to read on it by 4.5:1 as drawn (Contrast::behindText).
    static QColor selection(const QPalette& palette, QPalette::ColorGroup group = QPalette::Active);
    // The colour of `role`, a surface that text is painted on, where the palette's text
    // colours read on it by 4.5:1; else the first of the base and the window colour on
    // which they do (as it stands when none does).
    static QColor readableSurface(const QPalette& palette, QPalette::ColorGroup group, QPalette::ColorRole role);

    using QProxyStyle::polish;
    void polish(QPalette& palette) override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

private:
    bool outlinesOwnControls() const;
    // A header's sort arrow: down over a column sorted largest-first, up over one sorted
    // smallest-first, whatever way the base style turns it.
    void drawSortArrow(Qt::SortOrder order, const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    bool drawsFocusRing(const QStyleOption* option) const;
    // Draws the outline of a control whose `element` the base style has just drawn.
    void outline(PrimitiveElement element, const QStyleOption* option, QPainter* painter) const;
};

}  // namespace vt
