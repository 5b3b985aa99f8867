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
    // While a usage history found damaged in this run has been set aside: the notice that
    // says so and where the old file is kept (it is the only copy of the past weeks).
    std::optional<std::string> historyNotice;
    // While the usage history's writes fail: the notice that says why, in SQLite's words.
    std::optional<std::string> historyWriteNotice;
    // While folders of logs, or logs, cannot be read: the notices that say which, why and
    // that their sessions, left out meanwhile, count again once they can be read.
    std::optional<std::string> unreadableFoldersNotice;
    std::optional<std::string> unreadableLogsNotice;
};

}  // namespace vt
