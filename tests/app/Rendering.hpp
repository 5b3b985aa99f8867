// Contrast as a rendering shows it: the colour behind what is drawn in an area, and how
// far the pixel that stands out most stands from it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QRect>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QTextDocument>
#include <QWidget>

#include "VellumtideApp/design/Contrast.hpp"
#include "VellumtideApp/design/ContrastStyle.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideApp/design/LinkLabel.hpp"
#include "app/Palettes.hpp"

namespace vt::test {

// The colour most pixels of `area` have: what a text or a mark in it is drawn on.
inline QColor backgroundOf(const QImage& picture, const QRect& area) {
    std::map<QRgb, int> counts;
    const QRect inside = area & picture.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[picture.pixel(x, y)];
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? QColor() : QColor::fromRgb(most->first);
}

// The pixel of `area` that stands out most from `behind`: for a text, its glyphs' full
// colour; for a line, its core. `behind` itself where the area is empty.
inline QColor strongestPixel(const QImage& picture, const QRect& area, const QColor& behind) {
    QColor strongest = behind;
    double contrast = 1;
    const QRect inside = area & picture.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (const double ratio = Contrast::ratio(picture.pixelColor(x, y), behind); ratio > contrast) {
                contrast = ratio;
                strongest = picture.pixelColor(x, y);
            }
    return strongest;
}

// The contrast of that pixel against `behind`.
inline double strongestContrast(const QImage& picture, const QRect& area, const QColor& behind) {
    return Contrast::ratio(strongestPixel(picture, area, behind), behind);
}

// How far the text of `label` stands out from what it is drawn on, as `window` renders it.
inline double textContrast(QWidget& window, const QWidget& label) {
    const QImage picture = window.grab().toImage();
    const QRect area(label.mapTo(&window, QPoint(0, 0)), label.size());
    return strongestContrast(picture, area, backgroundOf(picture, area));
}

// How far apart two colours look, as the CIE 1976 colour difference: about 2 is the least
// an eye notices side by side, 10 and more a plain difference of colour.
inline double colourDifference(const QColor& a, const QColor& b) {
    const auto lab = [](const QColor& colour) {
        const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        const double r = linear(colour.redF()), g = linear(colour.greenF()), b = linear(colour.blueF());
        // XYZ under daylight (D65), each over the white's.
        const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
        const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
        return std::array<double, 3>{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
    };
    const std::array<double, 3> p = lab(a), q = lab(b);
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

// The light and the dark palette as the application's style hands them to its windows,
// the selection set off from the text on it.
inline std::vector<std::pair<std::string, QPalette>> windowLooks() {
    std::vector<std::pair<std::string, QPalette>> looks = {{"light", lightPalette()}, {"dark", darkPalette()}};
    ContrastStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    for (auto& [name, palette] : looks) style.polish(palette);
    return looks;
}

// A text a window draws and where, in the coordinates of the rendering it is measured in.
struct DrawnText {
    std::string what;
    QRect area;
};

// How far the text drawn in `area` of `picture` stands out from what it is drawn on.
inline double textContrast(const QImage& picture, const QRect& area) {
    return strongestContrast(picture, area, backgroundOf(picture, area));
}

// The words of a label of the design system or of Qt; empty for any other widget.
inline QString labelText(const QWidget& widget) {
    if (const auto* elided = qobject_cast<const ElidedLabel*>(&widget)) return elided->text();
    if (const auto* text = qobject_cast<const TextLabel*>(&widget)) return text->plainText();
    if (const auto* text = qobject_cast<const WrappingText*>(&widget)) return text->toPlainText();
    if (const auto* link = qobject_cast<const LinkLabel*>(&widget)) return link->linkText();
    if (const auto* plain = qobject_cast<const QLabel*>(&widget)) return plain->text();
    return {};
}

// Every label `root` shows that carries a word or a figure (a lone sign such as "$" or
// "•" has no stroke wide enough to show its full colour), where it stands in `root`.
inline std::vector<DrawnText> labelsIn(const QWidget& root) {
    std::vector<DrawnText> texts;
    for (const QWidget* label : root.findChildren<QWidget*>()) {
        const QString text = labelText(*label);
        if (!text.contains(QRegularExpression(QStringLiteral("\\w"))) || !label->isVisibleTo(&root)) continue;
        texts.push_back({text.toStdString(), QRect(label->mapTo(&root, QPoint(0, 0)), label->size())});
    }
    return texts;
}

// The whole of a wrapping text shows, however long its words: no line is wider than the
// text, and the text is as tall as its lines.
inline void expectWholeTextShown(const WrappingText& text) {
    EXPECT_LE(text.document()->idealWidth(), text.viewport()->width()) << text.toPlainText().toStdString();
    EXPECT_GE(text.height(), text.heightForWidth(text.width())) << text.toPlainText().toStdString();
}

// Each text reads at 4.5:1 where `picture` shows it (within the rounding of its pixels).
inline void expectReadable(const QImage& picture, const std::vector<DrawnText>& texts, const std::string& look) {
    for (const DrawnText& text : texts)
        EXPECT_GE(textContrast(picture, text.area), Contrast::kText - 0.05) << look << ": " << text.what;
}

}  // namespace vt::test
