#include "VellumtideApp/design/SeriesColors.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "VellumtideApp/design/Color.hpp"

namespace vt::SeriesColors {

namespace {

// Colours nearer than this look alike side by side: the four blues of the two palettes,
// or a hue's light and dark entries.
constexpr double kAlike = 30;

constexpr std::size_t kEntries = 16;

struct Lab {
    double l, a, b;
};

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

Lab labOf(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    const double r = linear(rgb.redF()), g = linear(rgb.greenF()), b = linear(rgb.blueF());
    // sRGB to XYZ, each relative to the D65 white's.
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

QColor colourOf(std::size_t entry) { return DesignSystem::stableColorAt(entry); }

// The smallest difference between `colour` and any of `shown`; infinite when none shows.
double nearest(const QColor& colour, const std::vector<QColor>& shown) {
    double smallest = std::numeric_limits<double>::infinity();
    for (const QColor& other : shown) smallest = std::min(smallest, difference(colour, other));
    return smallest;
}

bool looksLikeAny(const QColor& colour, const std::vector<QColor>& shown) { return nearest(colour, shown) < kAlike; }

// The entry whose colour stands farthest from every shown one; the lowest on a tie.
std::size_t farthestEntry(const std::vector<QColor>& shown) {
    std::size_t best = 0;
    double bestDistance = -1;
    for (std::size_t entry = 0; entry < kEntries; ++entry) {
        const double distance = nearest(colourOf(entry), shown);
        if (distance > bestDistance) {
            best = entry;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace

double difference(const QColor& a, const QColor& b) {
    const Lab p = labOf(a), q = labOf(b);
    return std::hypot(p.l - q.l, p.a - q.a, p.b - q.b);
}

bool alike(const QColor& a, const QColor& b) { return difference(a, b) < kAlike; }

std::vector<std::size_t> entries(const std::vector<std::string>& labels, const std::vector<QColor>& taken) {
    const std::set<std::string> shown(labels.begin(), labels.end());  // text order, each once
    std::map<std::string, std::size_t> chosen;
    std::vector<QColor> given = taken;

    // In text order, a label keeps its stable colour unless it looks like one kept already.
    std::vector<std::string> moving;
    for (const std::string& label : shown) {
        const std::size_t own = DesignSystem::stableIndex(label);
        if (looksLikeAny(colourOf(own), given)) {
            moving.push_back(label);
            continue;
        }
        chosen[label] = own;
        given.push_back(colourOf(own));
    }
    // The others then take, in text order, the entry farthest from every colour given out.
    for (const std::string& label : moving) {
        const std::size_t entry = farthestEntry(given);
        chosen[label] = entry;
        given.push_back(colourOf(entry));
    }

    std::vector<std::size_t> result;
    result.reserve(labels.size());
    for (const std::string& label : labels) result.push_back(chosen[label]);
    return result;
}

}  // namespace vt::SeriesColors
