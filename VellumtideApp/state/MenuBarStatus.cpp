/*
 * Turns one limit reading into the menu bar's text and a gauge needle that moves in fixed steps.
 */
#include "VellumtideApp/state/MenuBarStatus.hpp"

#include <cmath>

namespace vt {

std::optional<double> MenuBarStatus::sane(std::optional<double> reading) {
    // Missing, NaN, infinite, negative or above-maximum readings all count as no reading.
    if (!reading || !std::isfinite(*reading) || *reading < 0 || *reading > maxReading) return std::nullopt;
    return reading;
}

std::optional<int> MenuBarStatus::wholePercent() const {
    // std::lround rounds halves away from zero; the reading is never negative.
    if (!percent) return std::nullopt;
    return static_cast<int>(std::lround(*percent));
}

std::string MenuBarStatus::text() const {
    if (!percent) return "\u2026";
    std::string text = std::to_string(*wholePercent()) + "%";
    if (updateAvailable) text += " \u2913";
    return text;
}

int MenuBarStatus::gaugePercent() const {
    struct Step {
        double from;
        int needle;
    };
    // Steps are tried from the top and the first whose threshold the percent reaches wins: 70
    // gives 67, 44.9 gives 33, and 19 or no reading gives 0.
    static constexpr Step steps[] = {{90, 100}, {67, 67}, {45, 50}, {20, 33}};
    for (const Step& step : steps)
        if (percent.value_or(0) >= step.from) return step.needle;
    return 0;
}

}  // namespace vt
