// What the tray shows: the highest limit reading and whether an update is available. The
// icon draws the reading as a number over a gauge; the status text says it in words where
// a picture cannot (the icon's tool tip).
#pragma once

#include <optional>
#include <string>

namespace vt {

struct MenuBarStatus {
    // A reading that is not a number, negative or above this counts as no reading.
    static constexpr double maxReading = 1000;
    static std::optional<double> sane(std::optional<double> reading);

    // The highest limit reading in percent, unrounded; none before the first publish.
    std::optional<double> percent;
    bool updateAvailable = false;

    // The reading in whole percents, halves away from zero.
    std::optional<int> wholePercent() const;
    // "73%", with " ⤓" appended while an update is available; "…" before the first publish.
    std::string text() const;
    // The gauge's level as the percent its needle stands at (0, 33, 50, 67 or 100), chosen
    // by the unrounded reading.
    int gaugePercent() const;

    bool operator==(const MenuBarStatus&) const = default;
};

}  // namespace vt
