#include "VellumtideApp/design/Contrast.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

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

// What a search was given: which search, its threshold, and the 16-bit channels of every
// colour, which are all that the search reads of it. Its answer follows from these alone.
using SearchKey = std::vector<quint64>;

enum class Search { atLeast, legibleText, behindText };

// None when a colour has channels beyond 0 to 1 (extended RGB), which 16 bits do not hold.
std::optional<SearchKey> keyOf(Search search, double minimum, const QColor& start,
                               std::initializer_list<QColor> backgrounds, const QColor& ink) {
    SearchKey key;
    key.reserve(4 + backgrounds.size());
    key.push_back(quint64(search));
    key.push_back(std::bit_cast<quint64>(minimum));
    bool exact = true;
    const auto add = [&](const QColor& colour) {
        exact = exact && colour.spec() != QColor::ExtendedRgb;
        key.push_back(colour.rgba64());
    };
    add(start);
    add(ink);
    std::for_each(backgrounds.begin(), backgrounds.end(), add);
    return exact ? std::optional(std::move(key)) : std::nullopt;
}

// The answers of every search made on this thread, by what it was given.
std::map<SearchKey, QColor>& answers() {
    thread_local std::map<SearchKey, QColor> answers;
    return answers;
}

// The answer `find` gives for `key`, found once. The windows ask for the same few colours on
// the same few surfaces at every paint (a table for each of its cells), and a search costs
// some thirty contrast ratios. A palette brings its own few keys; should the keys ever grow
// past a few palettes' worth, they are all let go and found again.
template <typename Find>
QColor remembered(std::optional<SearchKey> key, Find find) {
    constexpr std::size_t kRemembered = 512;
    if (!key) return find();
    std::map<SearchKey, QColor>& known = answers();
    if (const auto found = known.find(*key); found != known.end()) return found->second;
    if (known.size() >= kRemembered) known.clear();
    return known.emplace(std::move(*key), find()).first->second;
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
    return remembered(keyOf(Search::atLeast, minimum, preferred, backgrounds, ink), [&] {
        return painted(nearestThatStandsOut(over(preferred, *backgrounds.begin()), ink, [&](const QColor& colour) {
            return std::all_of(backgrounds.begin(), backgrounds.end(),
                               [&](const QColor& background) { return ratio(painted(colour), background) >= minimum; });
        }));
    });
}

QColor legibleText(const QColor& preferred, std::initializer_list<QColor> backgrounds, const QColor& ink) {
    return remembered(keyOf(Search::legibleText, kText, preferred, backgrounds, ink), [&] {
        return nearestThatStandsOut(over(preferred, *backgrounds.begin()), ink, [&](const QColor& colour) {
            return std::all_of(backgrounds.begin(), backgrounds.end(), [&](const QColor& background) {
                return ratio(mixed(background, colour, kStrokeCoverage), background) >= kText;
            });
        });
    });
}

QColor behindText(const QColor& preferred, const QColor& text, const QColor& away) {
    return remembered(keyOf(Search::behindText, kText, preferred, {text}, away), [&] {
        return nearestThatStandsOut(preferred.toRgb(), away, [&](const QColor& background) {
            return ratio(mixed(background, text, kStrokeCoverage), background) >= kText;
        });
    });
}

}  // namespace vt::Contrast
