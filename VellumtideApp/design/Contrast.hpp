// Contrast as the Web Content Accessibility Guidelines measure it: a text needs 4.5:1
// against what is behind it, a control's boundary or a symbol that carries meaning 3:1.
// The windows choose the colours of their controls with these, in light and dark alike.
// The searches for a colour (atLeast, legibleText, behindText) remember their answers, on
// each thread, so that asking at every paint costs no more than a look-up.
#pragma once

#include <initializer_list>

#include <QColor>

namespace vt::Contrast {

inline constexpr double kText = 4.5;
inline constexpr double kBoundary = 3.0;
// A keyboard focus mark is looked for at a glance, and must not look like the outline it
// lies over: it stands clear of the boundary's threshold, not on it.
inline constexpr double kFocusMark = 3.5;
// Small text is drawn antialiased: the core of a thin stroke covers a pixel only in part,
// and is seen mixed with what is behind it (a text at exactly 4.5:1 measures 3.9 to
// 4.4:1 where it is drawn). A text colour is chosen so that a pixel its stroke covers
// this far still stands out by `kText`.
inline constexpr double kStrokeCoverage = 0.9;

// The relative luminance of an sRGB colour, 0 (black) to 1 (white); its alpha is ignored.
double luminance(const QColor& colour);
// The contrast ratio of two opaque colours, 1 (none) to 21 (black on white).
double ratio(const QColor& a, const QColor& b);
// `top` painted over the opaque `bottom`, as the eye sees it.
QColor over(const QColor& top, const QColor& bottom);
// `preferred` where it stands out from `background` by `minimum`; else the colour nearest
// to it on the way to `ink` (a colour that stands out from the background, such as the
// text colour) that does. Opaque, and measured in the whole 8-bit channels it is painted
// with: a colour that stands out only before rounding would fall a hair short on screen.
QColor atLeast(double minimum, const QColor& preferred, const QColor& background, const QColor& ink);
// The same for a colour that may stand on any of `backgrounds` (a translucent one is seen
// over the first): the colour nearest to `preferred` that stands out from each of them.
QColor atLeast(double minimum, const QColor& preferred, std::initializer_list<QColor> backgrounds, const QColor& ink);
// The colour nearest to `preferred` on the way to `ink` whose text, as drawn, stands out
// from each of `backgrounds` by `kText`, where its strokes cover a pixel only as far as
// `kStrokeCoverage` (a translucent colour is seen over the first background). Opaque.
QColor legibleText(const QColor& preferred, std::initializer_list<QColor> backgrounds, const QColor& ink);
// The other way round: the colour nearest to `preferred` on the way to `away` that `text`
// reads on, as drawn, by `kText`: a background chosen for the text on it.
QColor behindText(const QColor& preferred, const QColor& text, const QColor& away);

}  // namespace vt::Contrast
