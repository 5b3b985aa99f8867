/*
 * Builds `Color` values that record how to paint rather than what to paint: a fixed colour, a
 * light and dark pair, or a palette role at an opacity, each turned into a QColor only by
 * `resolve` against the painting widget's palette. An optional legibility step then moves the
 * resolved colour toward an ink with `Contrast::legibleText`, on the window's surfaces or on a
 * surface of its own. The same file holds the two eight-colour palettes and hashes labels onto
 * sixteen stable entries. Series colours keep each session kind on its palette slot and leave the
 * other labels to `SeriesColors::entries`.
 */
#include "VellumtideApp/design/Color.hpp"

#include <optional>
#include <utility>

#include <QString>

#include "VellumtideApp/design/Contrast.hpp"
#include "VellumtideApp/design/SeriesColors.hpp"
#include "VellumtideCore/Analytics.hpp"

namespace vt {

Color Color::fixed(QColor colour) {
    Color c;
    c.paint_.light = c.paint_.dark = colour;
    return c;
}

Color Color::adaptive(QColor light, QColor dark) {
    Color c;
    c.paint_.kind = Kind::adaptive;
    c.paint_.light = light;
    c.paint_.dark = dark;
    return c;
}

// Starts from the WindowText role and then marks the kind `text`; `Paint::resolve` treats `text`
// and `role` alike, so the kind only sets the two apart for `==`.
Color Color::text(double opacity) {
    Color c = role(QPalette::WindowText);
    c.paint_.kind = Kind::text;
    c.paint_.opacity = opacity;
    return c;
}

Color Color::role(QPalette::ColorRole role) {
    Color c;
    c.paint_.kind = Kind::role;
    c.paint_.role = role;
    return c;
}

// Opacities multiply: `text(0.5).withOpacity(0.5)` paints the window text at a quarter of its own
// alpha.
Color Color::withOpacity(double opacity) const {
    Color c = *this;
    c.paint_.opacity *= opacity;
    return c;
}

// A colour already set to `onSurface` keeps that surface and ink rather than falling back to the
// window.
Color Color::legible() const {
    Color c = *this;
    if (c.legibility_ == Legibility::none) c.legibility_ = Legibility::onWindow;
    return c;
}

Color Color::legibleOn(Color surface, Color ink) const {
    Color c = *this;
    c.legibility_ = Legibility::onSurface;
    c.surface_ = surface.paint_;
    c.ink_ = ink.paint_;
    return c;
}

QColor Color::Paint::resolve(const QPalette& palette) const {
    QColor colour;
    switch (kind) {
    case Kind::fixed: colour = light; break;
    case Kind::adaptive: colour = DesignSystem::isDark(palette) ? dark : light; break;
    case Kind::text:
    case Kind::role: colour = palette.color(role); break;
    }
    // The opacity scales the chosen colour's own alpha, so a role colour at alpha 1 with opacity
    // 0.85 comes out at alpha 0.85.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

QColor Color::resolve(const QPalette& palette) const {
    const QColor colour = paint_.resolve(palette);
    const QColor window = palette.color(QPalette::Window);
    switch (legibility_) {
    case Legibility::none: return colour;
    case Legibility::onWindow:
        // Checked against all three backgrounds at once; a translucent colour is seen over the
        // first, the window.
        return Contrast::legibleText(
            colour, {window, palette.color(QPalette::AlternateBase), palette.color(QPalette::Base)},
            palette.color(QPalette::WindowText));
    case Legibility::onSurface: {
        // The surface is flattened over the window first, so the search measures against an opaque
        // colour even when the surface is a translucent tint.
        const QColor surface = Contrast::over(surface_.resolve(palette), window);
        return Contrast::legibleText(colour, {surface}, ink_.resolve(palette));
    }
    }
    // Reached only by a legibility value outside the three cases.
    return colour;
}

namespace DesignSystem {

namespace {

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

}  // namespace

const Palette& paletteLight() {
    static const Palette palette = {
        rgb(0.2, 0.32, 0.85),  rgb(0.5, 0.26, 0.85), rgb(0.85, 0.45, 0.05), rgb(0.02, 0.58, 0.5),
        rgb(0.85, 0.22, 0.42), rgb(0.26, 0.36, 0.85), rgb(0.12, 0.62, 0.32), rgb(0.2, 0.56, 0.85),
    };
    return palette;
}

const Palette& paletteDark() {
    static const Palette palette = {
        rgb(0.36, 0.48, 1.0), rgb(0.66, 0.44, 1.0), rgb(1.0, 0.62, 0.25), rgb(0.2, 0.78, 0.71),
        rgb(1.0, 0.44, 0.62), rgb(0.45, 0.55, 1.0), rgb(0.4, 0.85, 0.55), rgb(0.55, 0.8, 1.0),
    };
    return palette;
}

const std::array<QColor, 2>& accentGradient() {
    static const std::array<QColor, 2> stops = {rgb(0.36, 0.44, 1.0), rgb(0.22, 0.78, 0.92)};
    return stops;
}

// QColor lightness runs 0 to 255, so a window at mid grey or darker counts as dark.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

Color adaptiveColor(std::size_t slot) {
    // The slot wraps: slot 10 gives index 2 in both palettes.
    const std::size_t index = slot % paletteDark().size();
    return Color::adaptive(paletteLight()[index], paletteDark()[index]);
}

namespace {

// The palette slot of a session kind; none for any other text.
std::optional<std::size_t> kindSlot(std::string_view label) {
    // Each kind's fixed slot in the two palettes; `label` must match a kind exactly.
    static const std::array<std::pair<std::string_view, std::size_t>, 5> kindSlots = {{
        {SessionKind::main, 2},
        {SessionKind::namedAgent, 4},
        {SessionKind::autoReview, 7},
        {SessionKind::claude, 1},
        {SessionKind::claudeSubagent, 5},
    }};
    for (const auto& [kind, slot] : kindSlots)
        if (label == kind) return slot;
    return std::nullopt;
}

}  // namespace

Color kindColor(std::string_view label) {
    const std::optional<std::size_t> slot = kindSlot(label);
    return slot ? adaptiveColor(*slot) : secondary();
}

std::size_t stableIndex(std::string_view label) {
    uint64_t h = 5381;
    // Unicode scalars, not bytes: a byte that is not UTF-8 counts as U+FFFD.
    for (const uint scalar : QString::fromUtf8(label.data(), qsizetype(label.size())).toUcs4())
        h = h * 33 + scalar;
    return static_cast<std::size_t>(h % 16);
}

QColor stableColorAt(std::size_t entry) {
    // Entries 0 to 7 are the light palette and 8 to 15 the dark one: entry 9 gives
    // `paletteDark()[1]`.
    entry %= paletteLight().size() + paletteDark().size();
    return entry < paletteLight().size() ? paletteLight()[entry] : paletteDark()[entry - paletteLight().size()];
}

QColor stableColor(std::string_view label) { return stableColorAt(stableIndex(label)); }

Color seriesColor(std::string_view label) {
    const std::optional<std::size_t> slot = kindSlot(label);
    return slot ? adaptiveColor(*slot) : Color::fixed(stableColor(label));
}

LabelColors seriesColors(const std::vector<std::string>& labels) {
    LabelColors colours;
    // The kinds keep their own colours, in light and dark; the other labels keep clear of them.
    std::vector<std::string> others;
    std::vector<QColor> kinds;
    for (const std::string& label : labels) {
        if (const std::optional<std::size_t> slot = kindSlot(label)) {
            colours.emplace(label, adaptiveColor(*slot));
            // Both appearances of a kind are passed on, so the other labels keep clear of it in
            // light and in dark.
            kinds.push_back(paletteLight()[*slot]);
            kinds.push_back(paletteDark()[*slot]);
        } else {
            others.push_back(label);
        }
    }
    const std::vector<std::size_t> entries = vt::SeriesColors::entries(others, kinds);
    // `entries` is read in step with `others`, one entry per label; `emplace` leaves an existing
    // key alone, so a label listed twice keeps its first colour.
    for (std::size_t i = 0; i < others.size(); ++i) colours.emplace(others[i], Color::fixed(stableColorAt(entries[i])));
    return colours;
}

Color named(Named name) {
    // The platform's published system colours, light and dark.
    switch (name) {
    case Named::blue: return Color::adaptive(QColor(0, 122, 255), QColor(10, 132, 255));
    case Named::cyan: return Color::adaptive(QColor(50, 173, 230), QColor(100, 210, 255));
    case Named::green: return Color::adaptive(QColor(52, 199, 89), QColor(48, 209, 88));
    case Named::mint: return Color::adaptive(QColor(0, 199, 190), QColor(99, 230, 226));
    case Named::orange: return Color::adaptive(QColor(255, 149, 0), QColor(255, 159, 10));
    case Named::pink: return Color::adaptive(QColor(255, 45, 85), QColor(255, 55, 95));
    case Named::purple: return Color::adaptive(QColor(175, 82, 222), QColor(191, 90, 242));
    case Named::indigo: return Color::adaptive(QColor(88, 86, 214), QColor(94, 92, 230));
    case Named::yellow: return Color::adaptive(QColor(255, 204, 0), QColor(255, 214, 10));
    case Named::teal: return Color::adaptive(QColor(48, 176, 199), QColor(64, 200, 224));
    case Named::red: return Color::adaptive(QColor(255, 59, 48), QColor(255, 69, 58));
    }
    // Reached only by a `Named` value outside the enum's eleven.
    return primary();
}

// The four text styles are the window text at falling opacities: 0.85, 0.5, 0.26 and 0.1.
Color primary() { return Color::text(0.85); }
Color secondary() { return Color::text(0.5); }
Color tertiary() { return Color::text(0.26); }
Color quaternary() { return Color::text(0.1); }
Color controlBackground() { return Color::role(QPalette::Base); }

}  // namespace DesignSystem

}  // namespace vt
