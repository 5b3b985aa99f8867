// The sums a snapshot carries: token totals, per-project buckets by ISO week and by
// 7-day limit cycle, tool statistics, the newest rate-limit readings, tokens per UTC
// day and a local-hour histogram; plus the arithmetic of cycle keys.
//
// A cycle is a window of exactly 604800 seconds. Cycles tile the time line backwards
// and forwards from one anchor (a reset time reported by the agents), so every instant
// belongs to exactly one cycle, and a cycle is named by its start in whole seconds
// since 1970 written in decimal ("604800", "-604800"). Cycle keys sort numerically.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VellumtideCore/Model.hpp"
#include "VellumtideCore/SessionList.hpp"

namespace vt {

struct Aggregates {
    // Per-project sums of one ISO week or one cycle.
    struct WeekBucket {
        std::map<std::string, UsageTotals> projects;

        UsageTotals total() const;
        bool operator==(const WeekBucket&) const = default;
    };

    static constexpr double cycleLength = 604800.0;

    int64_t filesScanned = 0;
    int64_t sessionsAnalyzed = 0;
    UsageTotals totals;
    std::map<std::string, WeekBucket> weeks;   // ISO week key -> bucket
    std::map<std::string, WeekBucket> cycles;  // cycle key -> bucket; empty without anchor
    std::optional<double> cycleAnchor;         // the current cycle is [anchor - 604800, anchor)
    std::map<std::string, ToolStat> tools;
    std::optional<RateLimitInfo> latestRateLimit;
    std::optional<Date> latestRateLimitAsOf;
    std::map<ToolKind, RateLimitInfo> latestRateLimitsByTool;
    std::map<ToolKind, Date> latestRateLimitsAsOf;
    std::map<ToolKind, double> cycleAnchorsByTool;
    std::map<std::string, int64_t> daily;  // UTC day key -> total tokens
    std::array<int64_t, 24> hourlyLocal{};  // slot 0 = 00:00-00:59 local time

    Aggregates() = default;
    // Sums the sessions in the order given (the snapshot hands them newest first).
    Aggregates(const std::vector<SessionResult>& results, int64_t filesScanned,
               std::optional<double> cycleAnchor);
    // The same over sessions held elsewhere, so a per-agent view needs no copies.
    Aggregates(const std::vector<const SessionResult*>& results, int64_t filesScanned,
               std::optional<double> cycleAnchor);
    Aggregates(const SessionList& results, int64_t filesScanned, std::optional<double> cycleAnchor);

    // The latest reset time over all sessions whose rate limit has one.
    static std::optional<double> cycleAnchorFrom(const std::vector<SessionResult>& results);
    static std::optional<double> cycleAnchorFrom(const SessionList& results);
    // Start of the cycle of the tiling from `anchor` that holds instant `t`.
    static double cycleStart(double anchor, double t);
    // Decimal key of a cycle start, truncated toward zero.
    static std::string cycleKey(double start);
    // [start, end) of the cycle named by `key`; none for a key that is not a number.
    static std::optional<std::pair<Date, Date>> cycleRange(std::string_view key);

    // The cycle that holds `now`, in the tiling of the snapshot-wide anchor or of one
    // agent's anchor. An anchor in the past still names the cycle users are in today.
    std::optional<std::string> currentCycleKey(Date now = Date::now()) const;
    std::optional<std::string> currentCycleKey(ToolKind tool, Date now = Date::now()) const;
    // The current cycle, or the latest ISO week when there are no cycles.
    std::optional<std::string> currentScopeKey(Date now = Date::now()) const;

    bool toolsUseDifferentAnchors() const;

    std::optional<nlohmann::json> rateLimitDict() const;
    // Pretty-printed summary document with sorted keys; throws the JSON writer's error.
    std::string parityJSON() const;

    bool operator==(const Aggregates&) const = default;

private:
    friend class AggregateLedger;

    template <typename Sessions>
    void addSessions(const Sessions& results);
    void addSession(const SessionResult& session, std::optional<double> base);
    void considerRateLimit(const SessionResult& session);
    void addRequests(const SessionResult& session, std::optional<double> base);
};

// The aggregates of a set of sessions that changes a little at a time: when a session
// comes, goes or grows, its old part of the sums is taken out and its new part added,
// instead of summing every request of every session again. Gives exactly what the
// builder above gives for the same sessions in the same order.
//
// Taking a part out is exact only while no sum can reach the ends of the 64-bit range,
// where the builder's sums saturate and then depend on the order of the sessions; the
// ledger knows the largest any sum can be and sums everything again near the ends. The
// newest rate-limit readings depend on the order too: they are chosen afresh from the
// sessions each time, a pass over sessions rather than requests.
class AggregateLedger {
public:
    // A session before and after a change; none before a session that came, none after
    // one that went.
    struct Change {
        SessionRef before;
        SessionRef after;
    };

    // Brings the sums from the sessions last given to `sessions`, which differ from them
    // by `changes` (each session at most once). Sums everything again when the first
    // time, when the cycle anchor moved (every cycle key changes) or when a sum could
    // saturate.
    void update(const SessionList& sessions, const std::vector<Change>& changes);
    // The aggregates of the sessions last given, in their order.
    Aggregates aggregates(const SessionList& sessions, int64_t filesScanned) const;

private:
    struct Counted {
        UsageTotals sum;
        int64_t requests = 0;  // the requests in it: a bucket goes when its last one does
    };
    struct CountedDay {
        int64_t tokens = 0;
        int64_t requests = 0;
    };
    struct CountedTool {
        ToolStat stat;
        int64_t sessions = 0;
    };
    using Buckets = std::map<std::string, std::map<std::string, Counted>>;
    class Sink;

    void reset(const SessionList& sessions, std::optional<double> anchor);
    void add(const AggregateLedger& other);
    bool replace(const Change& change);
    void apply(const SessionResult& session, std::size_t fromRequest, int sign);

    bool built_ = false;
    std::optional<double> anchor_;
    // The largest magnitude any sum can have: the sum of the magnitudes of everything added.
    unsigned __int128 bound_ = 0;
    UsageTotals totals_;
    Buckets weeks_, cycles_;
    std::map<std::string, CountedDay> daily_;
    std::array<int64_t, 24> hourlyLocal_{};
    std::map<std::string, CountedTool> tools_;
};

}  // namespace vt
