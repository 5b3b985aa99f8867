#include "VellumtideCore/Aggregator.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <numeric>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "VellumtideCore/VTDate.hpp"
#include "VellumtideCore/WorkQueue.hpp"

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

namespace {

// Walks the time-stamped requests of a session from request `from` on, telling `sink`
// the keys of their ISO week, UTC day and cycle and their local hour slot. Keys and the
// zone offset change at most once an hour, so they are worked out once per hour of
// activity, and the cycle once per cycle; the sink keeps its buckets at hand meanwhile.
template <typename Sink>
void walkRequests(const SessionResult& session, std::size_t from, std::optional<double> base, Sink& sink) {
    std::optional<int64_t> memoHour;
    long offset = 0;
    std::optional<double> memoCycleStart;
    for (std::size_t i = from; i < session.requests.size(); ++i) {
        const RequestDelta& request = session.requests[i];
        if (!request.ts) continue;
        const double t = request.ts->epoch;
        const int64_t hour = truncatedSeconds(t / kHour);
        if (hour != memoHour) {
            memoHour = hour;
            sink.enterHour(VTDate::isoWeekKey(*request.ts), VTDate::utcDayKey(*request.ts));
            offset = localOffsetAt(t);
        }
        if (base && !(memoCycleStart && *memoCycleStart <= t && t < *memoCycleStart + Aggregates::cycleLength)) {
            memoCycleStart = Aggregates::cycleStart(*base, t);
            sink.enterCycle(Aggregates::cycleKey(*memoCycleStart));
        }
        sink.add(request.d, localHourSlot(t, offset));
    }
}

std::optional<double> cycleBase(std::optional<double> anchor) {
    return anchor ? std::optional(*anchor - Aggregates::cycleLength) : std::nullopt;
}

}  // namespace

template <typename Sessions>
void Aggregates::addSessions(const Sessions& results) {
    const auto base = cycleBase(cycleAnchor);
    for (const auto& session : results) {
        if constexpr (std::is_pointer_v<std::decay_t<decltype(session)>>)
            addSession(*session, base);
        else
            addSession(session, base);
    }
    sessionsAnalyzed = int64_t(results.size());
}

Aggregates::Aggregates(const std::vector<SessionResult>& results, int64_t filesScanned,
                       std::optional<double> cycleAnchor)
    : filesScanned(filesScanned), cycleAnchor(cycleAnchor) {
    addSessions(results);
}

Aggregates::Aggregates(const std::vector<const SessionResult*>& results, int64_t filesScanned,
                       std::optional<double> cycleAnchor)
    : filesScanned(filesScanned), cycleAnchor(cycleAnchor) {
    addSessions(results);
}

Aggregates::Aggregates(const SessionList& results, int64_t filesScanned, std::optional<double> cycleAnchor)
    : filesScanned(filesScanned), cycleAnchor(cycleAnchor) {
    addSessions(results);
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

// Adds every time-stamped request to its week, cycle, UTC day and local hour.
void Aggregates::addRequests(const SessionResult& session, std::optional<double> base) {
    struct Builder {
        Aggregates& into;
        const std::string& project;
        UsageTotals* week = nullptr;
        UsageTotals* cycle = nullptr;
        int64_t* day = nullptr;

        void enterHour(const std::string& weekKey, const std::string& dayKey) {
            week = &into.weeks[weekKey].projects[project];
            day = &into.daily[dayKey];
        }
        void enterCycle(const std::string& cycleKey) { cycle = &into.cycles[cycleKey].projects[project]; }
        void add(const TokenCounts& d, std::size_t hourSlot) {
            week->add(d);
            if (cycle) cycle->add(d);
            const int64_t tokens = d[TokenKey::total];
            *day = addSaturating(*day, tokens);
            into.hourlyLocal[hourSlot] = addSaturating(into.hourlyLocal[hourSlot], tokens);
        }
    } builder{*this, session.project};
    walkRequests(session, 0, base, builder);
}

namespace {
template <typename Sessions>
std::optional<double> latestReset(const Sessions& results) {
    std::optional<double> latest;
    for (const SessionResult& session : results) {
        if (!session.rateLimit || !session.rateLimit->resetsAt) continue;
        const double reset = double(*session.rateLimit->resetsAt);
        if (!latest || reset > *latest) latest = reset;
    }
    return latest;
}
}  // namespace

std::optional<double> Aggregates::cycleAnchorFrom(const std::vector<SessionResult>& results) {
    return latestReset(results);
}
std::optional<double> Aggregates::cycleAnchorFrom(const SessionList& results) { return latestReset(results); }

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

// ---------------------------------------------------------------------------------------
// Ledger

namespace {

using Magnitude = unsigned __int128;
constexpr Magnitude kExactLimit = Magnitude(std::numeric_limits<int64_t>::max());

Magnitude magnitude(int64_t value) {
    return value < 0 ? Magnitude(-(value + 1)) + 1 : Magnitude(value);
}

// What a session can add to any one sum at most: the magnitudes of its totals, its tool
// statistics and the counts of its time-stamped requests. While the magnitudes of all
// sessions add up to no more than the 64-bit limit, no sum in any order can reach it.
Magnitude magnitude(const SessionResult* session) {
    if (!session) return 0;
    Magnitude sum = 0;
    for (std::size_t k = 0; k < kTokenKeyCount; ++k) sum += magnitude(session->totals.at(TokenKey(k)));
    for (const auto& [label, stat] : session->tools)
        sum += magnitude(stat.calls) + magnitude(stat.attribInput) + magnitude(stat.attribOutput);
    for (const RequestDelta& request : session->requests)
        if (request.ts)
            for (int64_t value : request.d.value) sum += magnitude(value);
    return sum;
}

// The sessions [from, to) of part `part` of `parts` nearly equal runs of `count`.
std::pair<std::size_t, std::size_t> partRange(std::size_t count, std::size_t parts, std::size_t part) {
    return {count * part / parts, count * (part + 1) / parts};
}

// The number of leading requests the sums see alike in both sessions.
std::size_t sharedRequests(const SessionResult& before, const SessionResult& after) {
    if (before.project != after.project) return 0;
    const std::size_t most = std::min(before.requests.size(), after.requests.size());
    std::size_t i = 0;
    while (i < most && before.requests[i].ts == after.requests[i].ts && before.requests[i].d == after.requests[i].d)
        ++i;
    return i;
}

void addSigned(int64_t& into, int64_t value, int sign) {
    into = sign > 0 ? addSaturating(into, value) : subtractSaturating(into, value);
}
void addSigned(UsageTotals& into, const UsageTotals& value, int sign) {
    for (std::size_t k = 0; k < kTokenKeyCount; ++k) addSigned(into.at(TokenKey(k)), value.at(TokenKey(k)), sign);
}
void addSigned(UsageTotals& into, const TokenCounts& value, int sign) {
    for (std::size_t k = 0; k < kTokenKeyCount; ++k) addSigned(into.at(TokenKey(k)), value.value[k], sign);
}

}  // namespace

// Adds or takes out requests, counting the requests of each bucket so that a bucket goes
// with its last request. Buckets are dropped only after the walk: it keeps them at hand.
class AggregateLedger::Sink {
public:
    Sink(AggregateLedger& ledger, const std::string& project, int sign)
        : ledger_(ledger), project_(project), sign_(sign) {}
    ~Sink() {
        for (const auto& [week, project] : emptied_) dropIfEmpty(ledger_.weeks_, week, project);
        for (const auto& [cycle, project] : emptiedCycles_) dropIfEmpty(ledger_.cycles_, cycle, project);
        for (const std::string& day : emptiedDays_)
            if (auto found = ledger_.daily_.find(day); found != ledger_.daily_.end() && found->second.requests == 0)
                ledger_.daily_.erase(found);
    }

    void enterHour(const std::string& weekKey, const std::string& dayKey) {
        week_ = &ledger_.weeks_[weekKey][project_];
        day_ = &ledger_.daily_[dayKey];
        if (sign_ < 0) {
            emptied_.emplace_back(weekKey, project_);
            emptiedDays_.push_back(dayKey);
        }
    }
    void enterCycle(const std::string& cycleKey) {
        cycle_ = &ledger_.cycles_[cycleKey][project_];
        if (sign_ < 0) emptiedCycles_.emplace_back(cycleKey, project_);
    }
    void add(const TokenCounts& d, std::size_t hourSlot) {
        count(*week_, d);
        if (cycle_) count(*cycle_, d);
        const int64_t tokens = d[TokenKey::total];
        addSigned(day_->tokens, tokens, sign_);
        day_->requests += sign_;
        addSigned(ledger_.hourlyLocal_[hourSlot], tokens, sign_);
    }

private:
    void count(Counted& bucket, const TokenCounts& d) {
        addSigned(bucket.sum, d, sign_);
        bucket.requests += sign_;
    }
    static void dropIfEmpty(Buckets& buckets, const std::string& key, const std::string& project) {
        const auto bucket = buckets.find(key);
        if (bucket == buckets.end()) return;
        if (auto entry = bucket->second.find(project); entry != bucket->second.end() && entry->second.requests == 0)
            bucket->second.erase(entry);
        if (bucket->second.empty()) buckets.erase(bucket);
    }

    AggregateLedger& ledger_;
    const std::string& project_;
    const int sign_;
    Counted* week_ = nullptr;
    Counted* cycle_ = nullptr;
    CountedDay* day_ = nullptr;
    std::vector<std::pair<std::string, std::string>> emptied_, emptiedCycles_;
    std::vector<std::string> emptiedDays_;
};

void AggregateLedger::update(const SessionList& sessions, const std::vector<Change>& changes) {
    const std::optional<double> anchor = Aggregates::cycleAnchorFrom(sessions);
    if (!built_ || anchor != anchor_ || bound_ > kExactLimit) return reset(sessions, anchor);
    for (const Change& change : changes)
        if (!replace(change)) return reset(sessions, anchor);
}

// Sums every session again. While no sum can saturate, the order does not matter: runs
// of sessions are summed on several threads and the parts added up (a restart sums
// thousands of sessions). Otherwise in the order given, as the builder sums.
void AggregateLedger::reset(const SessionList& sessions, std::optional<double> anchor) {
    const std::size_t parts = std::min(hardwareThreads(), std::max<std::size_t>(1, sessions.size() / 64));
    std::vector<AggregateLedger> partial(parts);
    std::vector<std::size_t> order(parts);
    std::iota(order.begin(), order.end(), std::size_t(0));
    parallelFor(order, parts, [&](std::size_t part) {
        AggregateLedger& ledger = partial[part];
        ledger.anchor_ = anchor;
        const auto [from, to] = partRange(sessions.size(), parts, part);
        for (auto session = sessions.begin() + from; session != sessions.begin() + to; ++session) {
            ledger.bound_ += magnitude(&*session);
            ledger.apply(*session, 0, +1);
        }
    });

    *this = AggregateLedger();
    built_ = true;
    anchor_ = anchor;
    for (const AggregateLedger& part : partial) bound_ += part.bound_;
    if (bound_ <= kExactLimit) {
        for (const AggregateLedger& part : partial) add(part);
        return;
    }
    for (const SessionResult& session : sessions) apply(session, 0, +1);
}

// Adds the sums of a ledger of other sessions, summed with the same anchor.
void AggregateLedger::add(const AggregateLedger& other) {
    addSigned(totals_, other.totals_, +1);
    const auto addBuckets = [](Buckets& into, const Buckets& from) {
        for (const auto& [key, projects] : from)
            for (const auto& [project, counted] : projects) {
                Counted& bucket = into[key][project];
                addSigned(bucket.sum, counted.sum, +1);
                bucket.requests += counted.requests;
            }
    };
    addBuckets(weeks_, other.weeks_);
    addBuckets(cycles_, other.cycles_);
    for (const auto& [day, counted] : other.daily_) {
        CountedDay& into = daily_[day];
        addSigned(into.tokens, counted.tokens, +1);
        into.requests += counted.requests;
    }
    for (std::size_t hour = 0; hour < hourlyLocal_.size(); ++hour)
        addSigned(hourlyLocal_[hour], other.hourlyLocal_[hour], +1);
    for (const auto& [label, tool] : other.tools_) {
        CountedTool& into = tools_[label];
        addSigned(into.stat.calls, tool.stat.calls, +1);
        addSigned(into.stat.attribInput, tool.stat.attribInput, +1);
        addSigned(into.stat.attribOutput, tool.stat.attribOutput, +1);
        into.sessions += tool.sessions;
    }
}

bool AggregateLedger::replace(const Change& change) {
    if (change.before == change.after) return true;
    const Magnitude bound = bound_ - magnitude(change.before.get()) + magnitude(change.after.get());
    if (bound > kExactLimit) return false;
    const std::size_t shared = change.before && change.after ? sharedRequests(*change.before, *change.after) : 0;
    if (change.before) apply(*change.before, shared, -1);
    if (change.after) apply(*change.after, shared, +1);
    bound_ = bound;
    return true;
}

// Adds (sign +1) or takes out (-1) a session's totals, its tool statistics and its
// requests from `fromRequest` on.
void AggregateLedger::apply(const SessionResult& session, std::size_t fromRequest, int sign) {
    addSigned(totals_, session.totals, sign);
    for (const auto& [label, stat] : session.tools) {
        CountedTool& tool = tools_[label];
        addSigned(tool.stat.calls, stat.calls, sign);
        addSigned(tool.stat.attribInput, stat.attribInput, sign);
        addSigned(tool.stat.attribOutput, stat.attribOutput, sign);
        if ((tool.sessions += sign) == 0) tools_.erase(label);
    }
    Sink sink(*this, session.project, sign);
    walkRequests(session, fromRequest, cycleBase(anchor_), sink);
}

Aggregates AggregateLedger::aggregates(const SessionList& sessions, int64_t filesScanned) const {
    Aggregates out;
    out.filesScanned = filesScanned;
    out.sessionsAnalyzed = int64_t(sessions.size());
    out.cycleAnchor = anchor_;
    out.totals = totals_;
    auto copyBuckets = [](const Buckets& from, std::map<std::string, Aggregates::WeekBucket>& into) {
        for (const auto& [key, projects] : from) {
            auto& bucket = into.emplace_hint(into.end(), key, Aggregates::WeekBucket())->second.projects;
            for (const auto& [project, counted] : projects) bucket.emplace_hint(bucket.end(), project, counted.sum);
        }
    };
    copyBuckets(weeks_, out.weeks);
    copyBuckets(cycles_, out.cycles);
    for (const auto& [day, counted] : daily_) out.daily.emplace_hint(out.daily.end(), day, counted.tokens);
    out.hourlyLocal = hourlyLocal_;
    for (const auto& [label, tool] : tools_) out.tools.emplace_hint(out.tools.end(), label, tool.stat);
    for (const SessionResult& session : sessions) out.considerRateLimit(session);
    return out;
}

}  // namespace vt
