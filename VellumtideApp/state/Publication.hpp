// What one publish of the application state shows: a scan result with the limit readings
// merged in, the figures worked out from it and the usage history read back after it. The
// state replaces it as a whole, so the views and the tray never read half of a publish.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VellumtideApp/state/MenuBarStatus.hpp"
#include "VellumtideApp/state/SnapshotStore.hpp"
#include "VellumtideCore/Engine.hpp"
#include "VellumtideCore/Model.hpp"

namespace vt {

struct Publication {
    std::optional<Engine::Snapshot> snapshot;  // none before the first publish
    MenuBarStatus menuBarStatus;
    std::optional<std::string> lastError;
    double todayCostUSD = 0;
    std::optional<RateLimitInfo> claudeFiveHour;
    // From the usage history.
    Trend trend;
    Trend claudeTrend;
    Trend dailyCostTrend;
    std::optional<int64_t> budgetEstimate;
    // What the windows tell of the usage history, one matter to a line: that a history
    // found damaged in this run was set aside, and where the old file is kept (it is the
    // only copy of the past weeks); and, while its writes fail, why.
    std::optional<std::string> historyNotice;
};

}  // namespace vt
