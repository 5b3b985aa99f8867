#include "VellumtideApp/design/LimitLevel.hpp"

namespace vt {

LimitLevel limitLevel(double percent) {
    if (percent >= 80) return LimitLevel::critical;
    if (percent >= 50) return LimitLevel::high;
    return LimitLevel::normal;
}

namespace DesignSystem {

namespace {

struct Warning {
    QColor light;
    QColor dark;
};

// The platform's orange and red on light backgrounds; on dark ones, lighter tones that
// also stand out from the hero card's saturated blue, where the platform's dark red
// would sink into it.
const Warning kHigh{QColor(255, 149, 0), QColor::fromRgbF(1.0f, 0.76f, 0.30f)};
const Warning kCritical{QColor(255, 59, 48), QColor::fromRgbF(1.0f, 0.42f, 0.40f)};

const Warning* warningOf(LimitLevel level) {
    switch (level) {
    case LimitLevel::critical: return &kCritical;
    case LimitLevel::high: return &kHigh;
    case LimitLevel::normal: break;
    }
    return nullptr;
}

}  // namespace

Color limitColor(LimitLevel level, Color calm) {
    const Warning* warning = warningOf(level);
    return warning ? Color::adaptive(warning->light, warning->dark) : calm;
}

QColor limitColorOnDark(LimitLevel level, QColor calm) {
    const Warning* warning = warningOf(level);
    return warning ? warning->dark : calm;
}

}  // namespace DesignSystem

}  // namespace vt
