#include "VellumtideCore/Analytics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <future>
#include <limits>
#include <unordered_map>

#include "VellumtideCore/Aggregator.hpp"
#include "VellumtideCore/Text.hpp"
#include "VellumtideCore/VTDate.hpp"

namespace vt {

namespace {

// A half-open interval of time [start, end) in seconds since 1970.
struct Window {
    double start = 0;
    double end = 0;
    bool holds(const std::optional<Date>& ts) const {
        return ts && start <= ts->epoch && ts->epoch < end;
    }
};

// A session's figures inside a scope.
struct Scoped {
    int64_t tokens = 0;
    int64_t reqs = 0;
    int64_t input = 0;
    int64_t cached = 0;
};

void addTo(int64_t& sum, int64_t value) { sum = addSaturating(sum, value); }

const StringMap::mapped_type* find(const StringMap& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

bool newerActivity(const SessionResult& a, const SessionResult& b) {
    // A missing time counts as the most distant past.
    if (!b.lastTs) return a.lastTs.has_value();
    return a.lastTs && *a.lastTs > *b.lastTs;
}

// The local calendar day that holds `now`, in the zone current at the call; a day is
// 23 or 25 hours long across a daylight-saving change, so 30 hours after its start is
// always inside the next day.
std::optional<Window> localDay(Date now) {
    if (!std::isfinite(now.epoch)) return std::nullopt;
    tzset();
    const Date start = VTDate::startOfLocalDay(now);
    const Date end = VTDate::startOfLocalDay(start + 30 * 3600.0);
    return Window{start.epoch, end.epoch};
}

std::optional<Window> cycleWindow(const std::string& key) {
    const auto range = Aggregates::cycleRange(key);
    if (!range) return std::nullopt;
    return Window{range->first.epoch, range->second.epoch};
}

// Whole-session figures, or those of the requests inside `window`.
Scoped scopedFigures(const SessionResult& session, const std::optional<Window>& window) {
    Scoped figures;
    if (!window) {
        figures.tokens = session.totals.totalTokens;
        figures.reqs = int64_t(session.requests.size());
        figures.input = session.totals.inputTokens;
        figures.cached = session.totals.cachedInputTokens;
        return figures;
    }
    for (const auto& request : session.requests) {
        if (!window->holds(request.ts)) continue;
        addTo(figures.tokens, request.d[TokenKey::total]);
        addTo(figures.input, request.d[TokenKey::input]);
        addTo(figures.cached, request.d[TokenKey::cachedInput]);
        figures.reqs += 1;
    }
    return figures;
}

std::string periodKey(Date ts, bool byWeek) {
    return byWeek ? VTDate::isoWeekKey(ts) : VTDate::localDayKey(ts);
}

// The bar key of each request, and the span of time that has that key: a local day, or an
// ISO week in UTC. A request inside the span needs no new key; the generation tells the
// bars when the key may have changed. Each span leaves out its last millisecond: VTDate
// files an instant under a key by dividing it into quarter hours (days) or hours (weeks),
// and dividing an instant there can round up into the next period.
class PeriodKeys {
public:
    explicit PeriodKeys(bool byWeek) : byWeek_(byWeek) {}
    void moveTo(Date ts) {
        if (!(ts.epoch >= span_.first && ts.epoch < span_.second)) enter(ts);  // NaN is never inside
    }
    const std::string& key() const { return key_; }
    uint64_t generation() const { return generation_; }

private:
    using Span = std::pair<double, double>;  // [first, second)
    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    static constexpr Span kNoSpan = {kNaN, kNaN};

    void enter(Date ts) {
        key_ = periodKey(ts, byWeek_);
        ++generation_;
        span_ = spanOf(key_);
        if (!(span_.first <= ts.epoch && ts.epoch < span_.second)) span_ = kNoSpan;
    }

    // Computed once per key: a local day's bounds take the zone's rules.
    Span spanOf(const std::string& key) {
        if (const auto known = spans_.find(key); known != spans_.end()) return known->second;
        Span span = kNoSpan;
        if (byWeek_) {
            if (const std::optional<Date> monday = VTDate::isoWeekKeyDate(key))
                span = {monday->epoch, monday->epoch + 7 * 86400.0 - 0.001};
        } else if (const std::optional<Date> midnight = VTDate::localDayKeyDate(key)) {
            span = {midnight->epoch, VTDate::startOfLocalDay(*midnight + 30 * 3600.0).epoch - 0.001};
        }
        spans_.emplace(key, span);
        return span;
    }

    bool byWeek_;
    Span span_ = kNoSpan;
    std::string key_;
    uint64_t generation_ = 0;
    std::unordered_map<std::string, Span> spans_;
};

// Period key -> bar; the bars come out in ascending key order. A session's requests come
// in runs of one bar and one label, so the last bar and part are kept at hand. A label is
// told apart by where its text lies: the labels given are texts that outlive the
// derivation (the session kinds, the snapshot's model names), and one address holds one
// text while they live.
class StackAccumulator {
public:
    void add(const PeriodKeys& period, std::string_view label, int64_t tokens) {
        if (generation_ != period.generation() || !sameAddress(label, label_)) findPart(period, label);
        addTo(*part_, tokens);
        addTo(bar_->total, tokens);
    }
    std::vector<DayStack> bars() const {
        std::vector<DayStack> bars;
        bars.reserve(stacks_.size());
        for (const auto& [key, stack] : stacks_) bars.push_back(stack);
        return bars;
    }

private:
    struct Part {
        std::string_view label;
        int64_t* tokens = nullptr;
    };

    static bool sameAddress(std::string_view a, std::string_view b) {
        return a.data() == b.data() && a.size() == b.size();
    }

    void findPart(const PeriodKeys& period, std::string_view label) {
        if (generation_ != period.generation()) {
            generation_ = period.generation();
            if (!bar_ || bar_->key != period.key()) {
                auto bar = stacks_.find(period.key());
                if (bar == stacks_.end()) bar = stacks_.emplace(period.key(), DayStack{period.key(), {}, 0}).first;
                bar_ = &bar->second;
                label_ = {};
                recent_ = {};
            }
        }
        if (sameAddress(label, label_)) return;
        label_ = label;
        // Requests may take turns between a few models: the last parts of the bar are
        // kept at hand too.
        for (const Part& part : recent_)
            if (part.tokens && sameAddress(part.label, label)) {
                part_ = part.tokens;
                return;
            }
        auto part = bar_->parts.find(label);
        if (part == bar_->parts.end()) part = bar_->parts.emplace(std::string(label), 0).first;
        part_ = &part->second;
        recent_[nextRecent_++ % recent_.size()] = {label, part_};
    }

    std::map<std::string, DayStack> stacks_;
    uint64_t generation_ = 0;  // of the key of `bar_`; 0: none yet
    DayStack* bar_ = nullptr;
    std::string_view label_;
    int64_t* part_ = nullptr;
    std::array<Part, 4> recent_;
    std::size_t nextRecent_ = 0;
};

// A session's model as a bar label: its own text, or "unknown".
std::string_view modelLabel(const SessionResult& session) {
    return session.model ? std::string_view(*session.model) : std::string_view("unknown");
}

std::vector<TopTool> topTools(const std::map<std::string, ToolStat>& tools) {
    std::vector<TopTool> top;
    top.reserve(tools.size());
    for (const auto& [label, stat] : tools)
        top.push_back({label, stat.calls, addSaturating(stat.attribInput, stat.attribOutput)});
    std::stable_sort(top.begin(), top.end(),
                     [](const TopTool& a, const TopTool& b) { return a.impact > b.impact; });
    if (top.size() > 8) top.resize(8);
    return top;
}

bool matchesSearch(const SessionResult& session, const std::string& needle, const StringMap& ids,
                   const StringMap& names) {
    const auto contains = [&](std::string_view text) {
        return Text::lowercased(text).find(needle) != std::string::npos;
    };
    return contains(SessionNaming::displayName(session, ids, names)) ||
           contains(session.project) || contains(session.model.value_or("")) ||
           contains(session.firstMessage.value_or(""));
}

// The rows of a derivation: sessions with their scoped figures, in their final order.
struct Row {
    const SessionResult* session;
    Scoped figures;
};

// The rows refer to the snapshot's sessions; none is copied.
template <typename Derived>
void fillRows(Derived& derived, const Engine::Snapshot& snap, const std::vector<Row>& rows) {
    derived.rows.reserve(rows.size());
    derived.rowTokens.reserve(rows.size());
    derived.rowReqs.reserve(rows.size());
    for (const auto& row : rows) {
        derived.rows.push_back(snap.share(*row.session));
        derived.rowTokens[row.session->path] = row.figures.tokens;
        derived.rowReqs[row.session->path] = row.figures.reqs;
        addTo(derived.totalTokens, row.figures.tokens);
        addTo(derived.totalReqs, row.figures.reqs);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Kinds, names, rolling totals and budget math

std::string_view SessionKind::label(const SessionResult& session) {
    if (session.tool == ToolKind::claudeCode)
        return session.source.isSubagent ? claudeSubagent : claude;
    if (session.source.isGuardian || session.model == "codex-auto-review") return autoReview;
    if (session.source.isSubagent || session.source.nickname) return namedAgent;
    return main;
}

std::string SessionNaming::displayName(const SessionResult& session, const StringMap& ids,
                                       const StringMap& names) {
    if (session.source.isGuardian) return "guardian (subagent)";
    if (const auto* name = find(names, session.path); name && !name->empty()) return *name;
    if (const auto* id = find(ids, session.path))
        if (const auto* name = find(names, *id); name && !name->empty()) return *name;
    if (session.firstMessage) return *session.firstMessage;
    if (session.source.nickname) return "agent " + *session.source.nickname;
    return session.project;
}

std::string SessionNaming::shownName(const SessionResult& session, const StringMap& ids,
                                     const StringMap& names) {
    const std::string name = displayName(session, ids, names);
    std::string shown = Text::withControlsShown(Text::onOneLine(name));
    const bool isOpening = session.firstMessage && name == *session.firstMessage;
    if (isOpening && Text::graphemeCount(name) >= kFirstMessageCharacters) shown += "\u2026";
    return shown;
}

namespace {
void addRollingTotal(int64_t& total, const SessionResult& session, Date since, Date now) {
    if (session.lastTs && *session.lastTs < since) return;
    for (const auto& request : session.requests)
        if (request.ts && since <= *request.ts && *request.ts <= now) addTo(total, request.d[TokenKey::total]);
}
}  // namespace

int64_t UsageMath::rollingTotal(const std::vector<SessionResult>& sessions, Date since, Date now) {
    int64_t total = 0;
    for (const auto& session : sessions) addRollingTotal(total, session, since, now);
    return total;
}

int64_t UsageMath::rollingTotal(const SessionList& sessions, Date since, Date now) {
    int64_t total = 0;
    for (const auto& session : sessions) addRollingTotal(total, session, since, now);
    return total;
}

int64_t UsageMath::rollingTotalOf(const std::vector<const SessionResult*>& sessions, Date since, Date now) {
    int64_t total = 0;
    for (const SessionResult* session : sessions) addRollingTotal(total, *session, since, now);
    return total;
}

const std::vector<double>& BudgetMath::defaultThresholds() {
    static const std::vector<double> thresholds = {50, 80, 95};
    return thresholds;
}

std::vector<double> BudgetMath::crossedThresholds(double previous, double current,
                                                  const std::vector<double>& thresholds) {
    std::vector<double> crossed;
    for (double threshold : thresholds)
        if (previous < threshold && threshold <= current) crossed.push_back(threshold);
    return crossed;
}

std::optional<int64_t> BudgetMath::estimateWeeklyBudget(
    const std::vector<LimitSample>& sortedNewestFirst) {
    if (sortedNewestFirst.size() < 2) return std::nullopt;
    const auto& newest = sortedNewestFirst[0];
    const auto& before = sortedNewestFirst[1];
    const double rise = newest.pct - before.pct;
    if (!(rise > 0.5) || !(before.tokens < newest.tokens)) return std::nullopt;
    const double estimate = (newest.tokens - before.tokens) / rise * 100;
    // Only absurd token differences leave the 64-bit range; they give no estimate.
    if (!std::isfinite(estimate) || std::fabs(estimate) >= 9.2e18) return std::nullopt;
    return int64_t(estimate);
}

std::string_view rawValue(Breakdown breakdown) {
    return breakdown == Breakdown::kind ? "By type" : "By model";
}

std::optional<Breakdown> breakdownFromRaw(std::string_view raw) {
    for (Breakdown breakdown : kAllBreakdowns)
        if (rawValue(breakdown) == raw) return breakdown;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Dashboard

std::vector<LegendEntry> DashboardAnalytics::legend(const std::vector<DayStack>& stacks) {
    std::map<std::string, int64_t> sums;
    int64_t grand = 0;
    for (const auto& stack : stacks)
        for (const auto& [label, value] : stack.parts) {
            addTo(sums[label], value);
            addTo(grand, value);
        }
    std::vector<LegendEntry> entries;
    entries.reserve(sums.size());
    for (const auto& [label, value] : sums)
        entries.push_back({label, value, grand < 1 ? 0.0 : double(value) / double(grand)});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LegendEntry& a, const LegendEntry& b) { return a.value > b.value; });
    return entries;
}

namespace {

// The scope of one dashboard derivation and the window it gives each session.
class DashboardScope {
public:
    DashboardScope(const Aggregates& aggregates, const std::optional<std::string>& cycleKey,
                   bool allTime, Date now)
        : aggregates_(aggregates), allTime_(allTime), now_(now) {
        const bool today = cycleKey && *cycleKey == "today";
        if (today) range_ = localDay(now);
        else if (!allTime && cycleKey) range_ = cycleWindow(*cycleKey);
        // When the agents' limits reset at different times, the current cycle means each
        // agent's own current cycle; a past cycle the user picked is one range for all.
        perAgent_ = aggregates.toolsUseDifferentAnchors() && !allTime && !today &&
                    (!range_ || Aggregates::cycleKey(range_->start) == aggregates.currentCycleKey(now));
    }

    // The range the bars cover; none means everything.
    const std::optional<Window>& range() const { return range_; }

    // The window of a session's figures; none means the whole session.
    std::optional<Window> windowFor(const SessionResult& session) const {
        if (allTime_) return std::nullopt;
        if (perAgent_) {
            const auto anchor = aggregates_.cycleAnchorsByTool.find(session.tool);
            if (anchor != aggregates_.cycleAnchorsByTool.end()) {
                const double base = anchor->second - Aggregates::cycleLength;
                const double start = Aggregates::cycleStart(base, now_.epoch);
                return Window{start, start + Aggregates::cycleLength};
            }
        }
        return range_;
    }

private:
    const Aggregates& aggregates_;
    bool allTime_;
    Date now_;
    std::optional<Window> range_;
    bool perAgent_ = false;
};

}  // namespace

DashboardDerived DashboardAnalytics::derive(const std::optional<Engine::Snapshot>& snap,
                                            std::optional<ToolKind> tool,
                                            const std::optional<std::string>& cycleKey,
                                            bool allTime, const std::string& search,
                                            const StringMap& ids, const StringMap& names, Date now,
                                            const UserDefaults& prices) {
    DashboardDerived derived;
    if (!snap) {
        derived.isEmpty = true;
        return derived;
    }
    const DashboardScope scope(snap->aggregates(), cycleKey, allTime, now);
    const std::string needle = Text::lowercased(search);

    std::vector<Row> rows;
    for (const auto* session : snap->sessions(tool)) {
        if (!needle.empty() && !matchesSearch(*session, needle, ids, names)) continue;
        const Scoped figures = scopedFigures(*session, scope.windowFor(*session));
        if (session->source.isGuardian && figures.tokens == 0) continue;
        if (figures.tokens > 0 || figures.reqs >= 1) rows.push_back({session, figures});
    }
    if (rows.empty()) {
        derived.isEmpty = true;
        return derived;
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.figures.tokens > b.figures.tokens; });
    fillRows(derived, *snap, rows);
    for (const auto& row : rows) {
        addTo(derived.totalInput, row.figures.input);
        addTo(derived.totalCached, row.figures.cached);
    }

    InsightRules::Sessions scoped;
    scoped.reserve(rows.size());
    for (const auto& row : rows) scoped.push_back(row.session);
    // The rules only read the rows, as the bars below do: they run beside them, which
    // halves the time a large scope takes to derive.
    std::future<std::vector<Insight>> insights = std::async(std::launch::async, [&] {
        return InsightRules::derive(scoped, derived.rowTokens, prices);
    });
    derived.topTools = topTools(snap->aggregates().tools);

    StackAccumulator kinds, models;
    PeriodKeys periods(allTime);
    for (const auto& row : rows) {
        const std::string_view kind = SessionKind::label(*row.session);
        const std::string_view sessionModel = modelLabel(*row.session);
        for (const auto& request : row.session->requests) {
            if (!request.ts) continue;
            if (scope.range() && !scope.range()->holds(request.ts)) continue;
            periods.moveTo(*request.ts);
            const int64_t tokens = request.d[TokenKey::total];
            kinds.add(periods, kind, tokens);
            models.add(periods, request.model ? std::string_view(request.model.str()) : sessionModel, tokens);
        }
    }
    derived.kindStacks = kinds.bars();
    derived.modelStacks = models.bars();
    derived.kindLegend = legend(derived.kindStacks);
    derived.modelLegend = legend(derived.modelStacks);
    derived.insights = insights.get();
    return derived;
}

// ---------------------------------------------------------------------------------------
// Project

ProjectDerived ProjectAnalytics::derive(const std::optional<Engine::Snapshot>& snap,
                                        const std::string& project,
                                        const std::optional<std::string>& cycleKey,
                                        const std::optional<std::string>& weekKey, bool allTime,
                                        Breakdown breakdown, bool recent,
                                        std::optional<ToolKind> tool, const StringMap& /*ids*/,
                                        const StringMap& /*names*/, Date now) {
    ProjectDerived derived;
    derived.isEmpty = true;
    if (!snap) return derived;

    // A project opened from the dashboard's today scope shows that day, as its card did.
    std::optional<Window> range;
    if (!allTime && cycleKey) range = *cycleKey == "today" ? localDay(now) : cycleWindow(*cycleKey);
    // Whether a dated request is in scope (all time takes whole sessions instead).
    const auto inScope = [&](Date ts) {
        if (range) return range->holds(ts);
        return !weekKey || VTDate::isoWeekKey(ts) == *weekKey;
    };

    std::vector<Row> rows;
    for (const auto* session : snap->sessions(tool)) {
        if (session->project != project) continue;
        if (allTime) {
            rows.push_back({session, scopedFigures(*session, std::nullopt)});
            continue;
        }
        Scoped figures;
        for (const auto& request : session->requests) {
            if (!request.ts || !inScope(*request.ts)) continue;
            addTo(figures.tokens, request.d[TokenKey::total]);
            figures.reqs += 1;
        }
        if (figures.reqs >= 1) rows.push_back({session, figures});
    }
    if (rows.empty()) return derived;

    if (recent)
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return newerActivity(*a.session, *b.session); });
    else
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.figures.tokens > b.figures.tokens; });
    fillRows(derived, *snap, rows);

    StackAccumulator bars;
    PeriodKeys periods(allTime);
    for (const auto& row : rows) {
        const std::string_view label =
            breakdown == Breakdown::model ? modelLabel(*row.session) : SessionKind::label(*row.session);
        for (const auto& request : row.session->requests) {
            if (!request.ts || (!allTime && !inScope(*request.ts))) continue;
            periods.moveTo(*request.ts);
            bars.add(periods, label, request.d[TokenKey::total]);
        }
    }
    derived.stacks = bars.bars();
    derived.legend = DashboardAnalytics::legend(derived.stacks);
    derived.isEmpty = false;
    return derived;
}

// ---------------------------------------------------------------------------------------
// Sessions CSV

namespace {

// A text field in double quotes, inner quotes doubled. A text that a spreadsheet would
// read as a formula gets a leading single quote: prompts and folder names come from
// outside.
std::string csvText(std::string_view text) {
    std::string field = "\"";
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        field += '\'';
    for (char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

// "yyyy-MM-dd HH:mm" in the local zone; the digits never follow the user's locale.
std::string localMinute(const std::optional<Date>& date) {
    if (!date || !std::isfinite(date->epoch)) return "";
    const time_t clock = time_t(std::floor(date->epoch));
    std::tm local{};
    if (!localtime_r(&clock, &local)) return "";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

}  // namespace

std::string CSVExport::sessionsCSV(const std::vector<SessionRef>& rows,
                                   const PathCounts& /*rowTokens*/, const PathCounts& rowReqs,
                                   const StringMap& ids, const StringMap& names) {
    tzset();  // dates follow the zone current at the export
    std::vector<const SessionResult*> ordered;
    ordered.reserve(rows.size());
    for (const auto& row : rows) ordered.push_back(row.get());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return newerActivity(*a, *b); });

    std::string csv =
        "Name,Project,Tool,Model,Requests,Input Tokens,Cached Input,Output Tokens,"
        "Reasoning Tokens,Total Tokens,First Message,Started,Last Active\n";
    for (const auto* session : ordered) {
        const auto scopedReqs = rowReqs.find(session->path);
        const int64_t requests = scopedReqs != rowReqs.end() ? scopedReqs->second
                                                             : int64_t(session->requests.size());
        const UsageTotals& totals = session->totals;
        const std::vector<std::string> fields = {
            csvText(SessionNaming::displayName(*session, ids, names)),
            csvText(session->project),
            csvText(rawValue(session->tool)),
            csvText(session->model.value_or("")),
            std::to_string(requests),
            std::to_string(totals.inputTokens),
            std::to_string(totals.cachedInputTokens),
            std::to_string(totals.outputTokens),
            std::to_string(totals.reasoningOutputTokens),
            std::to_string(totals.totalTokens),
            csvText(session->firstMessage.value_or("")),
            csvText(localMinute(session->started)),
            csvText(localMinute(session->lastTs)),
        };
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) csv += ',';
            csv += fields[i];
        }
        csv += '\n';
    }
    return csv;
}

}  // namespace vt
