// Sessions and snapshots for the dashboard's tests, at fixed times in UTC: what each
// test builds its scopes, rows and sheets from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VellumtideCore/Aggregator.hpp"
#include "VellumtideCore/Engine.hpp"

namespace vt::test {

inline constexpr double kHour = 3600;
inline constexpr double kDay = 86400;
// Thursday 2026-06-18 15:04:05 UTC: "now" in the dashboard's tests.
inline constexpr double kNow = 1781795045;
// The limits reset two days from now, so the current cycle began five days ago.
inline constexpr double kReset = kNow + 2 * kDay;

struct Request {
    std::optional<double> at;  // seconds since 1970; none: no time stamp
    int64_t total = 0;
    const char* dominant = nullptr;
};

inline SessionResult session(std::string path, ToolKind tool, std::string project, std::vector<Request> requests,
                             std::optional<std::string> model = std::nullopt,
                             std::optional<std::string> firstMessage = std::nullopt) {
    SessionResult result;
    result.path = std::move(path);
    result.tool = tool;
    result.project = std::move(project);
    result.model = std::move(model);
    result.firstMessage = std::move(firstMessage);
    for (const Request& request : requests) {
        RequestDelta delta;
        if (request.at) delta.ts = Date{*request.at};
        delta.d.set(TokenKey::input, request.total * 8 / 10);
        delta.d.set(TokenKey::cachedInput, request.total / 2);
        delta.d.set(TokenKey::output, request.total / 10);
        delta.d.set(TokenKey::total, request.total);
        if (request.dominant) delta.dominant = Atom::of(request.dominant);
        result.requests.push_back(delta);
        result.totals.add(delta.d);
        if (delta.ts && (!result.lastTs || *delta.ts > *result.lastTs)) result.lastTs = delta.ts;
        if (delta.ts && (!result.started || *delta.ts < *result.started)) result.started = delta.ts;
    }
    return result;
}

// What a snapshot of the sessions holds, in the order given, made at `generatedAt`, whose
// cycles follow the reset time `cycleAnchor` (none: no limit reading told one, so no
// cycle is known); for a test to add to.
inline std::shared_ptr<Engine::Snapshot::Data> dashboardData(std::vector<SessionResult> sessions,
                                                             double generatedAt = kNow,
                                                             std::map<std::string, std::string> threadNames = {},
                                                             std::optional<double> cycleAnchor = kReset) {
    auto data = std::make_shared<Engine::Snapshot::Data>();
    data->sessions = std::move(sessions);
    data->aggregates = Aggregates(data->sessions, int64_t(data->sessions.size()), cycleAnchor);
    data->generatedAt = Date{generatedAt};
    data->threadNames = std::make_shared<const Engine::Snapshot::Data::Names>(std::move(threadNames));
    return data;
}

// The snapshot of `dashboardData`.
inline Engine::Snapshot dashboardSnapshot(std::vector<SessionResult> sessions, double generatedAt = kNow,
                                          std::map<std::string, std::string> threadNames = {},
                                          std::optional<double> cycleAnchor = kReset) {
    return Engine::Snapshot(dashboardData(std::move(sessions), generatedAt, std::move(threadNames), cycleAnchor));
}

}  // namespace vt::test
