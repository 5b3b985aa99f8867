// Contrast as a rendering shows it: the colour behind what is drawn in an area, and how
// far the pixel that stands out most stands from it.
#pragma once

#include <algorithm>
#include <map>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include "VellumtideApp/design/Contrast.hpp"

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

}  // namespace vt::test
