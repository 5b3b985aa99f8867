#include "VellumtideApp/design/ContrastStyle.hpp"

#include <QHeaderView>
#include <QPainter>
#include <QStyleOption>

#include "VellumtideApp/design/Contrast.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"

namespace vt {

ContrastStyle::ContrastStyle(QStyle* base) : QProxyStyle(base) {}

QColor ContrastStyle::boundary(const QPalette& palette) {
    const QColor ink = palette.color(QPalette::WindowText);
    QColor half = ink;
    half.setAlphaF(0.5f);
    return Contrast::atLeast(Contrast::kBoundary, half,
                             {palette.color(QPalette::Window), palette.color(QPalette::Base),
                              palette.color(QPalette::AlternateBase)},
                             ink);
}

QColor ContrastStyle::selection(const QPalette& palette, QPalette::ColorGroup group) {
    const QColor text = palette.color(group, QPalette::HighlightedText);
    // Light text needs a deeper selection, dark text a paler one.
    const QColor away = Contrast::luminance(text) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    return Contrast::behindText(palette.color(group, QPalette::Highlight), text, away);
}

// Some colour schemes give panels and alternate rows a colour the text barely reads on
// (qt6ct's "airy" and "waves" a dark grey, 3.1:1 under black and under light grey text);
// a text there takes the scheme's base, or its window, instead.
QColor ContrastStyle::readableSurface(const QPalette& palette, QPalette::ColorGroup group, QPalette::ColorRole role) {
    const auto readable = [&](const QColor& surface) {
        return Contrast::ratio(palette.color(group, QPalette::WindowText), surface) >= Contrast::kText &&
               Contrast::ratio(palette.color(group, QPalette::Text), surface) >= Contrast::kText;
    };
    for (const QPalette::ColorRole candidate : {role, QPalette::Base, QPalette::Window})
        if (readable(palette.color(group, candidate))) return palette.color(group, candidate);
    return palette.color(group, role);
}

void ContrastStyle::polish(QPalette& palette) {
    QProxyStyle::polish(palette);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, selection(palette, group));
        // The base first: the alternate base may fall back on it.
        for (const QPalette::ColorRole surface : {QPalette::Base, QPalette::AlternateBase})
            palette.setColor(group, surface, readableSurface(palette, group, surface));
    }
}

// Fusion's outlines are the ones drawn over; its geometry is what they follow. A desktop
// theme's style may be a proxy over Fusion (qt6ct's is): what counts is the style that
// draws.
bool ContrastStyle::outlinesOwnControls() const {
    const QStyle* drawing = baseStyle();
    while (const auto* proxy = qobject_cast<const QProxyStyle*>(drawing)) drawing = proxy->baseStyle();
    return drawing->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0;
}

void ContrastStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    if (element == PE_IndicatorHeaderArrow) {
        if (const auto* header = qobject_cast<const QHeaderView*>(widget)) {
            drawSortArrow(header->sortIndicatorOrder(), option, painter, widget);
            return;
        }
    }
    if (element == PE_FrameFocusRect && drawsFocusRing(option)) {
        DesignSystem::paintFocusRing(*painter, option->rect, 3, DesignSystem::focusRingColor(option->palette));
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton || element == PE_PanelButtonCommand ||
        element == PE_FrameLineEdit)
        outline(element, option, painter);
}

// Fusion on Linux, and the themes' styles drawn through it, point the arrow of a column
// sorted largest-first up, after GTK 2 and 3; GTK 4, Qt's own documentation and the other
// desktops point it down, the way the values fall. Every style draws its plain arrows
// one way only, so the header's order picks the arrow and the style keeps its look.
void ContrastStyle::drawSortArrow(Qt::SortOrder order, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    QProxyStyle::drawPrimitive(order == Qt::DescendingOrder ? PE_IndicatorArrowDown : PE_IndicatorArrowUp, option,
                               painter, widget);
}

void ContrastStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                       const QWidget* widget) const {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    // A menu button; an editable one is a text field, whose frame stands out already.
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (control == CC_ComboBox && combo && !combo->editable && combo->frame) outline(PE_PanelButtonCommand, option, painter);
}

// Fusion marks the keyboard's control (a tool button, the text of a check box) with a
// pale wash that barely shows on a light window and not at all on a dark one; the ring
// the painted controls draw replaces it. Rows of item views keep the view's own mark.
bool ContrastStyle::drawsFocusRing(const QStyleOption* option) const {
    return !outlinesOwnControls() && (option->state & State_KeyboardFocusChange) && !(option->state & State_Item);
}

void ContrastStyle::outline(PrimitiveElement element, const QStyleOption* option, QPainter* painter) const {
    if (outlinesOwnControls()) return;
    // A disabled control may stay faint; a flat button has no outline.
    const QStyle::State state = option->state;
    if (!(state & State_Enabled)) return;
    if (element == PE_PanelButtonCommand && qstyleoption_cast<const QStyleOptionButton*>(option) &&
        (qstyleoption_cast<const QStyleOptionButton*>(option)->features & QStyleOptionButton::Flat))
        return;
    // Fusion marks the keyboard's button or menu button by an outline in a darker selection
    // colour, which on a dark window is fainter than the outline it replaces; the ring the
    // painted controls draw stands there instead. A check box keeps its outline: its ring
    // goes round its text.
    const bool button = qstyleoption_cast<const QStyleOptionButton*>(option) ||
                        qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (button && element == PE_PanelButtonCommand && (state & State_HasFocus) && (state & State_KeyboardFocusChange)) {
        DesignSystem::paintFocusRing(*painter, option->rect, 3, DesignSystem::focusRingColor(option->palette));
        return;
    }
    // Fusion frames the field that takes the typing in a darker selection colour, which
    // sinks into a dark window and into a field lighter than it; the ring stands there.
    if (element == PE_FrameLineEdit && (state & State_HasFocus)) {
        DesignSystem::paintFocusRing(*painter, option->rect, 2, DesignSystem::focusRingColor(option->palette));
        return;
    }

    painter->save();
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(boundary(option->palette), 1));
    switch (element) {
    case PE_IndicatorCheckBox:
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        break;
    case PE_IndicatorRadioButton:
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->drawEllipse(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        break;
    default:
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
        break;
    }
    painter->restore();
}

}  // namespace vt
