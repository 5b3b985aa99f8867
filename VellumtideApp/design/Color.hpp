// The colours of the application: a `Color` decided when it is painted, the two
// eight-colour palettes, the accent gradient, the colour of each session kind, the stable
// colour of any other label, the named colours and the text colours. Qt Gui only: view
// models use the stable colours without widgets.
//
// Qt has no colour-scheme switch of its own, so a colour that differs between light and
// dark is a `Color` resolved when it is painted, against the palette of the widget that
// paints it: dark when the window colour is dark. Painted widgets follow a palette change
// by themselves, as Qt repaints them.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QPalette>

namespace vt {

// A colour decided when it is painted: one fixed colour, a light and a dark one, or the
// palette's text colour at an opacity (the primary, secondary, … text styles).
class Color {
public:
    Color() = default;
    static Color fixed(QColor colour);
    static Color adaptive(QColor light, QColor dark);
    static Color text(double opacity);
    static Color role(QPalette::ColorRole role);

    // The colour for a widget drawn with `palette`.
    QColor resolve(const QPalette& palette) const;
    // The same colour at `opacity` times its own.
    Color withOpacity(double opacity) const;
    // The same colour where its text reads, by 4.5:1 as drawn (Contrast::legibleText), on
    // the window, the panels (the alternate base) and the cards and tables (the base); else
    // moved toward the text colour as far as that takes. For words that tell the user
    // something, however faint their style. A colour already made legible on a surface of
    // its own keeps that surface.
    Color legible() const;
    // The same for text on a surface of its own, `surface` as painted over the window (the
    // sidebar's shade, a tinted capsule), moved toward `ink` (white on a blue card).
    Color legibleOn(Color surface, Color ink = Color::role(QPalette::WindowText)) const;

    bool operator==(const Color&) const = default;

private:
    enum class Kind { fixed, adaptive, text, role };
    // What the colour is before it is made legible.
    struct Paint {
        Kind kind = Kind::fixed;
        QColor light;
        QColor dark;
        double opacity = 1;
        QPalette::ColorRole role = QPalette::WindowText;

        QColor resolve(const QPalette& palette) const;
        bool operator==(const Paint&) const = default;
    };
    enum class Legibility { none, onWindow, onSurface };

    Paint paint_;
    Legibility legibility_ = Legibility::none;
    Paint surface_;  // with `onSurface`
    Paint ink_;
};

namespace DesignSystem {

using Palette = std::array<QColor, 8>;

const Palette& paletteLight();
const Palette& paletteDark();
// The accent gradient's two stops, leading to trailing.
const std::array<QColor, 2>& accentGradient();

// A palette is dark when its window colour is.
bool isDark(const QPalette& palette);

// `paletteDark` at the slot (taken modulo 8) in a dark palette, `paletteLight` otherwise.
Color adaptiveColor(std::size_t slot);
// The colour of one of the five session kinds; the secondary text colour for any other
// text (compared exactly, so "codex" is not a kind).
Color kindColor(std::string_view label);
// djb2 over the label's Unicode scalars, modulo 16: an index into `paletteLight`
// followed by `paletteDark`, the same for one text in every run. Pure; any thread.
std::size_t stableIndex(std::string_view label);
// The fixed colour of a project, model or tool: entry `stableIndex` of the sixteen.
// Entry `entry` (0…15) of `paletteLight` followed by `paletteDark`.
QColor stableColorAt(std::size_t entry);
QColor stableColor(std::string_view label);
// The colour of a chart series or legend label: a session kind's own colour, which
// follows the appearance, else the label's fixed `stableColor`.
Color seriesColor(std::string_view label);
// The colours of labels one chart or legend shows together: each session kind its own,
// every other label its `stableColor` unless that looks like another shown label's, in
// which case an entry of the sixteen that looks like none of them (see SeriesColors).
using LabelColors = std::map<std::string, Color, std::less<>>;
LabelColors seriesColors(const std::vector<std::string>& labels);

// The platform's standard named colours, each with its light and dark value.
enum class Named { blue, cyan, green, mint, orange, pink, purple, indigo, yellow, teal, red };
Color named(Named name);

// The text styles by emphasis, and the panel fill behind controls and cards.
Color primary();
Color secondary();
Color tertiary();
Color quaternary();
Color controlBackground();

}  // namespace DesignSystem

}  // namespace vt
