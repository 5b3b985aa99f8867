#include "VellumtideApp/design/Contrast.hpp"

#include <algorithm>
#include <cmath>

namespace vt::Contrast {

namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor mixed(const QColor& from, const QColor& to, double share) {
    const auto channel = [share](double a, double b) { return float(a + (b - a) * share); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()));
}

// The colour a painting stores: its channels rounded to whole 8-bit values.
QColor painted(const QColor& colour) { return QColor::fromRgb(colour.rgb()); }

// `start` where it stands out (as `standsOut` tells); else the colour nearest to it on the
// way to `ink` that does.
template <typename StandsOut>
QColor nearestThatStandsOut(const QColor& start, const QColor& ink, StandsOut standsOut) {
    if (standsOut(start)) return start;
    // The least share of ink that is enough. The contrast grows along the way to the ink
    // unless a background lies between the two; even then the search only ever settles on
    // a share that is enough, or on the ink itself.
    double low = 0, high = 1;
    for (int step = 0; step < 16; ++step) {
        const double share = (low + high) / 2;
        (standsOut(mixed(start, ink, share)) ? high : low) = share;
    }
    return mixed(start, ink, high);
}

}  // namespace

double luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& bottom) {
    return mixed(bottom.toRgb(), top.toRgb(), top.alphaF());
}

QColor atLeast(double minimum, const QColor& preferred, const QColor& background, const QColor& ink) {
    return atLeast(minimum, preferred, {background}, ink);
}

QColor atLeast(double minimum, const QColor& preferred, std::initializer_list<QColor> backgrounds, const QColor& ink) {
    return painted(nearestThatStandsOut(over(preferred, *backgrounds.begin()), ink, [&](const QColor& colour) {
        return std::all_of(backgrounds.begin(), backgrounds.end(),
                           [&](const QColor& background) { return ratio(painted(colour), background) >= minimum; });
    }));
}

QColor legibleText(const QColor& preferred, std::initializer_list<QColor> backgrounds, const QColor& ink) {
    return nearestThatStandsOut(over(preferred, *backgrounds.begin()), ink, [&](const QColor& colour) {
        return std::all_of(backgrounds.begin(), backgrounds.end(), [&](const QColor& background) {
            return ratio(mixed(background, colour, kStrokeCoverage), background) >= kText;
        });
    });
}

QColor behindText(const QColor& preferred, const QColor& text, const QColor& away) {
    return nearestThatStandsOut(preferred.toRgb(), away, [&](const QColor& background) {
        return ratio(mixed(background, text, kStrokeCoverage), background) >= kText;
    });
}

}  // namespace vt::Contrast
