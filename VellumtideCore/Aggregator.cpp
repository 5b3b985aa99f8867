#include "VellumtideCore/Aggregator.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "VellumtideCore/VTDate.hpp"

namespace vt {

namespace {

constexpr double kHour = 3600.0;

// Whole seconds toward zero, held inside the 64-bit range; a non-number counts as 0.
int64_t truncatedSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    constexpr double kLimit = 9.2e18;
    if (seconds >= kLimit) return int64_t(kLimit);
    if (seconds <= -kLimit) return -int64_t(kLimit);
    return int64_t(std::trunc(seconds));
}

// Seconds east of UTC of the local zone at instant t.
long localOffsetAt(double t) {
    if (!std::isfinite(t)) return 0;
    const time_t clock = time_t(truncatedSeconds(std::floor(t)));
    std::tm local{};
    if (!localtime_r(&clock, &local)) return 0;
    return local.tm_gmtoff;
}

// Hour of the local day for instant t at offset `offset`; a negative local time maps
// to the hours before midnight.
std::size_t localHourSlot(double t, long offset) {
    const double slot = std::fmod((t + double(offset)) / kHour, 24.0) + 24.0;
    if (!std::isfinite(slot)) return 0;
    return std::size_t(slot) % 24;
}

// A reading counts as a rate limit only when it says how much is used; Codex writes
// readings with every window empty, and those must not hide a real one.
bool hasReading(const std::optional<RateLimitInfo>& limit) {
    return limit && limit->usedPercent.has_value();
}

nlohmann::json totalsObject(const UsageTotals& totals) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : totals.v()) object[key] = value;
    return object;
}

template <typename Value>
nlohmann::json optionalValue(const std::optional<Value>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The summary document writes every slash escaped, as the reference tools do; a slash
// can only occur inside strings, so escaping every one in the text is exact.
std::string escapeSlashes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

UsageTotals Aggregates::WeekBucket::total() const {
    UsageTotals sum;
    for (const auto& [project, totals] : projects) sum.add(totals);
    return sum;
}

Aggregates::Aggregates(const std::vector<SessionResult>& results, int64_t filesScanned,
                       std::optional<double> cycleAnchor)
    : filesScanned(filesScanned), cycleAnchor(cycleAnchor) {
    const auto base = cycleAnchor ? std::optional(*cycleAnchor - cycleLength) : std::nullopt;
    for (const auto& session : results) addSession(session, base);
    sessionsAnalyzed = int64_t(results.size());
}

Aggregates::Aggregates(const std::vector<const SessionResult*>& results, int64_t filesScanned,
                       std::optional<double> cycleAnchor)
    : filesScanned(filesScanned), cycleAnchor(cycleAnchor) {
    const auto base = cycleAnchor ? std::optional(*cycleAnchor - cycleLength) : std::nullopt;
    for (const auto* session : results) addSession(*session, base);
    sessionsAnalyzed = int64_t(results.size());
}

void Aggregates::addSession(const SessionResult& session, std::optional<double> base) {
    totals.add(session.totals);
    considerRateLimit(session);
    for (const auto& [label, stat] : session.tools) tools[label].add(stat);
    addRequests(session, base);
}

// Keeps the reading of the newest session, overall and per agent; on equal times the
// session met first wins. A reading without a reset time leaves the agent's anchor.
void Aggregates::considerRateLimit(const SessionResult& session) {
    if (!hasReading(session.rateLimit) || !session.lastTs) return;
    const Date asOf = *session.lastTs;
    const RateLimitInfo& limit = *session.rateLimit;
    if (!latestRateLimitAsOf || asOf > *latestRateLimitAsOf) {
        latestRateLimitAsOf = asOf;
        latestRateLimit = limit;
    }
    const auto known = latestRateLimitsAsOf.find(session.tool);
    if (known != latestRateLimitsAsOf.end() && !(asOf > known->second)) return;
    latestRateLimitsAsOf[session.tool] = asOf;
    latestRateLimitsByTool[session.tool] = limit;
    if (limit.resetsAt) cycleAnchorsByTool[session.tool] = double(*limit.resetsAt);
}

// Adds every time-stamped request to its week, cycle, UTC day and local hour. Keys and
// the zone offset change at most once an hour, so they are looked up once per hour of
// activity, and the cycle bucket once per cycle.
void Aggregates::addRequests(const SessionResult& session, std::optional<double> base) {
    std::optional<int64_t> memoHour;
    UsageTotals* weekEntry = nullptr;
    int64_t* dayEntry = nullptr;
    long offset = 0;
    std::optional<double> memoCycleStart;
    UsageTotals* cycleEntry = nullptr;

    for (const auto& request : session.requests) {
        if (!request.ts) continue;
        const double t = request.ts->epoch;
        const int64_t hour = truncatedSeconds(t / kHour);
        if (hour != memoHour) {
            memoHour = hour;
            weekEntry = &weeks[VTDate::isoWeekKey(*request.ts)].projects[session.project];
            dayEntry = &daily[VTDate::utcDayKey(*request.ts)];
            offset = localOffsetAt(t);
        }
        weekEntry->add(request.d);

        if (base) {
            const bool inMemoCycle =
                memoCycleStart && *memoCycleStart <= t && t < *memoCycleStart + cycleLength;
            if (!inMemoCycle) {
                memoCycleStart = cycleStart(*base, t);
                cycleEntry = &cycles[cycleKey(*memoCycleStart)].projects[session.project];
            }
            cycleEntry->add(request.d);
        }

        const int64_t tokens = request.d[TokenKey::total];
        *dayEntry = addSaturating(*dayEntry, tokens);
        auto& slot = hourlyLocal[localHourSlot(t, offset)];
        slot = addSaturating(slot, tokens);
    }
}

std::optional<double> Aggregates::cycleAnchorFrom(const std::vector<SessionResult>& results) {
    std::optional<double> latest;
    for (const auto& session : results) {
        if (!session.rateLimit || !session.rateLimit->resetsAt) continue;
        const double reset = double(*session.rateLimit->resetsAt);
        if (!latest || reset > *latest) latest = reset;
    }
    return latest;
}

double Aggregates::cycleStart(double anchor, double t) {
    return anchor + std::floor((t - anchor) / cycleLength) * cycleLength;
}

std::string Aggregates::cycleKey(double start) { return std::to_string(truncatedSeconds(start)); }

std::optional<std::pair<Date, Date>> Aggregates::cycleRange(std::string_view key) {
    // from_chars reads the number the same way whatever the process locale is.
    double start = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), start);
    if (error != std::errc() || end != key.data() + key.size() || !std::isfinite(start))
        return std::nullopt;
    return std::pair{Date{start}, Date{start + cycleLength}};
}

std::optional<std::string> Aggregates::currentCycleKey(Date now) const {
    if (!cycleAnchor) return std::nullopt;
    return cycleKey(cycleStart(*cycleAnchor, now.epoch));
}

std::optional<std::string> Aggregates::currentCycleKey(ToolKind tool, Date now) const {
    const auto anchor = cycleAnchorsByTool.find(tool);
    if (anchor == cycleAnchorsByTool.end()) return std::nullopt;
    return cycleKey(cycleStart(anchor->second, now.epoch));
}

std::optional<std::string> Aggregates::currentScopeKey(Date now) const {
    if (!cycles.empty()) return currentCycleKey(now);
    if (weeks.empty()) return std::nullopt;
    return weeks.rbegin()->first;
}

bool Aggregates::toolsUseDifferentAnchors() const {
    std::optional<int64_t> first;
    for (const auto& [tool, anchor] : cycleAnchorsByTool) {
        const int64_t whole = truncatedSeconds(anchor);
        if (first && *first != whole) return true;
        first = whole;
    }
    return false;
}

std::optional<nlohmann::json> Aggregates::rateLimitDict() const {
    if (!latestRateLimit) return std::nullopt;
    nlohmann::json dict = {
        {"primary",
         {{"used_percent", optionalValue(latestRateLimit->usedPercent)},
          {"window_minutes", optionalValue(latestRateLimit->windowMinutes)},
          {"resets_at", optionalValue(latestRateLimit->resetsAt)}}},
        {"plan_type", optionalValue(latestRateLimit->planType)},
    };
    if (latestRateLimitAsOf) dict["as_of_epoch"] = latestRateLimitAsOf->epoch;
    return dict;
}

std::string Aggregates::parityJSON() const {
    nlohmann::json weekObjects = nlohmann::json::object();
    for (const auto& [key, bucket] : weeks) {
        nlohmann::json week = nlohmann::json::object();
        for (const auto& [project, projectTotals] : bucket.projects)
            week[project] = totalsObject(projectTotals);
        week["__total__"] = totalsObject(bucket.total());
        weekObjects[key] = std::move(week);
    }
    nlohmann::json toolObjects = nlohmann::json::object();
    for (const auto& [label, stat] : tools)
        toolObjects[label] = {{"calls", stat.calls},
                              {"attrib_input", stat.attribInput},
                              {"attrib_output", stat.attribOutput}};
    const nlohmann::json document = {
        {"schema", 1},
        {"files_scanned", filesScanned},
        {"sessions_analyzed", sessionsAnalyzed},
        {"totals", totalsObject(totals)},
        {"weeks", std::move(weekObjects)},
        {"tools", std::move(toolObjects)},
        {"rate_limit_latest", rateLimitDict().value_or(nullptr)},
    };
    return escapeSlashes(document.dump(2));
}

}  // namespace vt
