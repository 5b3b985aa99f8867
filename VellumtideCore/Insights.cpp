/*
 * Derives usage insights from parsed sessions. CacheBreakTracker is fed each request's token
 * counts in order and adds to the session's counters: start-up size, peak input, breaks, re-sent
 * tokens and the reasons for them. Each of the six InsightRules functions reads those counters and
 * session totals and returns at most one Insight. derive runs all six, merges their results and
 * orders them by severity, then weight. rebuildDollars replays a session's requests through a
 * fresh tracker only to learn which models the rebuilds fell on.
 */
#include "VellumtideCore/Insights.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "VellumtideCore/AttributionLabels.hpp"
#include "VellumtideCore/CostEstimator.hpp"
#include "VellumtideCore/Text.hpp"

namespace vt {

// ---------------------------------------------------------------------------------------
// Prompt-cache break tracker

namespace {
// Requests smaller than this never count as a rebuild: too little prompt to matter.
constexpr int64_t kMinBreakInput = 4096;
// A gap at least this long (seconds) lets the provider's prompt cache expire.
constexpr double kIdleSeconds = 300;

// Why the prompt had to be sent again in full, in order of precedence.
const char* breakReason(const CacheBreakTracker& tracker, std::optional<Date> ts, Atom model) {
    // The checks run in this order, so a compaction that coincides with a model switch or an idle
    // gap is reported only as a compaction.
    if (tracker.pendingCompaction) return "compaction";
    // Both models must be known: an unknown model on either side never makes a model switch.
    if (model && tracker.prevModel && model != tracker.prevModel) return "model switch";
    // The gap runs from the last request that carried a timestamp; a gap of exactly 300 seconds
    // already counts as idle.
    if (ts && tracker.prevTs && *ts - *tracker.prevTs >= kIdleSeconds) return "idle";
    return "context changed";
}

// Input minus cached, floored at 0 when more is cached than was sent; a subtraction that overflows
// gives the largest int64 instead of a wrapped value.
int64_t uncachedInput(int64_t input, int64_t cached) {
    int64_t uncached;
    if (__builtin_sub_overflow(input, cached, &uncached)) return std::numeric_limits<int64_t>::max();
    return std::max<int64_t>(0, uncached);
}
}  // namespace

void CacheBreakTracker::observe(const TokenCounts& d, std::optional<Date> ts, Atom model,
                                SessionInsights& into) {
    const int64_t input = d[TokenKey::input];
    const int64_t cached = d[TokenKey::cachedInput];
    if (input < 1) return;  // not a request we can judge; a pending compaction waits

    // Only the first request with input sets the start-up size; later calls never change it.
    if (!into.startupInput) into.startupInput = input;
    into.peakInput = std::max(into.peakInput, input);

    // A break is a request that finds less than half of the previous prompt in the cache,
    // after a request that was healthy.
    bool healthy = true;
    // The first request judged has no predecessor, so it is never a break and is taken as healthy.
    if (prevInput) {
        // Example: previous prompt 10,000 tokens and healthy, now 4,000 cached; 10,000 × 0.5 =
        // 5,000 > 4,000, so this is a break. A previous prompt under 4096 tokens, or one that was
        // itself unhealthy, never leads to a break, so a run of cold requests counts as one break.
        const bool isBreak = *prevInput >= kMinBreakInput && prevHealthy && double(*prevInput) * 0.5 > double(cached);
        if (isBreak) {
            const std::string reason = breakReason(*this, ts, model);
            // Every reason, compaction included, is tallied in breakReasons; only the others add
            // to cacheBreaks and rebuiltTokens, which the rules report.
            into.breakReasons[reason] = addSaturating(into.breakReasons[reason], 1);
            if (reason != "compaction") {
                into.cacheBreaks = addSaturating(into.cacheBreaks, 1);
                // The amount counted is this request's own uncached input, not the size of the
                // previous prompt.
                into.rebuiltTokens = addSaturating(into.rebuiltTokens, uncachedInput(input, cached));
            }
            healthy = false;
        } else {
            // Without a break, health is judged on this request alone: at least half of its own
            // input must be cached.
            healthy = double(input) * 0.5 <= double(cached);
        }
    }

    prevHealthy = healthy;
    // A pending compaction is used up by the first request judged, whether or not that request
    // turned out to be a break.
    pendingCompaction = false;
    prevInput = input;
    // Timestamps and models are replaced only by known values, so a request lacking one is
    // compared with the last one known.
    if (ts) prevTs = ts;
    if (model) prevModel = model;
}

// ---------------------------------------------------------------------------------------
// Insights

std::optional<Insight::Severity> severityFromRaw(int64_t raw) {
    // Only the raw values 0, 1 and 2 map to a Severity; anything else gives none.
    if (raw < 0 || raw > 2) return std::nullopt;
    return Insight::Severity(raw);
}

namespace InsightRules {

namespace {

using Severity = Insight::Severity;

int64_t multiplySaturating(int64_t a, int64_t b) {
    int64_t product;
    if (!__builtin_mul_overflow(a, b, &product)) return product;
    // On overflow the result saturates toward the sign of the true product: the maximum for equal
    // signs, the minimum for opposite signs.
    return (a < 0) == (b < 0) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// The whole percentage of a ratio, halves rounded away from zero.
int64_t pct(double ratio) { return std::llround(ratio * 100); }

// The paths of the sessions that `keep` accepts, in the order of `sessions`.
template <typename Keep>
std::vector<std::string> pathsWhere(const Sessions& sessions, Keep keep) {
    std::vector<std::string> paths;
    for (const SessionResult* session : sessions)
        if (keep(*session)) paths.push_back(session->path);
    return paths;
}

// A session missing from the map counts as 0 tokens.
int64_t tokensOf(const TokenMap& tokensBySession, const std::string& path) {
    auto found = tokensBySession.find(path);
    return found == tokensBySession.end() ? 0 : found->second;
}

// ---- cache breaks

// Dollars per token saved when the prompt is served from the cache, by model; each model's
// price is looked up once per run of the rule.
class RebuildRates {
public:
    explicit RebuildRates(const UserDefaults& prices) : prices_(prices) {}
    // The rate is the input price minus the cached-input price, divided by a million to get a
    // per-token figure. For example, 3.00 and 0.30 give 0.0000027 dollars a token. A model with no
    // known price gets 0, and that 0 is cached too.
    double of(const std::string& model) {
        auto known = rates_.find(model);
        if (known == rates_.end()) {
            const std::optional<CostEstimator::ModelPrice> price = CostEstimator::priceFor(model, prices_);
            known = rates_.emplace(model, price ? (price->input - price->cachedInput) / 1'000'000 : 0).first;
        }
        return known->second;
    }

private:
    const UserDefaults& prices_;
    std::unordered_map<std::string, double> rates_;
};

// Each rebuild belongs to a request and is priced by that request's model (else the
// session's). The counters keep no per-request record, so the session's requests are
// replayed through a fresh tracker to find which models the rebuilds fell on; the
// session's own count is then shared out in those proportions, which keeps the estimate
// in step with the count shown even where the replay cannot see compactions.
double rebuildDollars(const SessionResult& session, RebuildRates& rates) {
    const int64_t rebuilt = session.insights.rebuiltTokens;
    if (rebuilt <= 0) return 0;
    const std::string sessionModel = session.model.value_or("");
    // When every request ran on the session's model, every rebuild is priced alike: the
    // replay below would come to the same figure. A request's model is an interned text,
    // so once one has matched, its address stands for it.
    const std::string* matched = nullptr;
    // Fast path: when every request's model is empty or equals the session's, the whole count is
    // priced at the session's model. When the session has no model, any request that names one
    // forces the replay.
    if (std::all_of(session.requests.begin(), session.requests.end(), [&](const RequestDelta& request) {
            const std::string& model = request.model.str();
            if (&model == matched || model.empty()) return true;
            if (model != sessionModel) return false;
            matched = &model;
            return true;
        }))
        return rates.of(sessionModel) * double(rebuilt);

    CacheBreakTracker tracker;
    SessionInsights replayed;
    std::map<std::string, int64_t> rebuiltByModel;
    for (const RequestDelta& request : session.requests) {
        const int64_t before = replayed.rebuiltTokens;
        // The replay runs the same tracker logic; it sees no compactions, so its total may differ
        // from the session's count.
        tracker.observe(request.d, request.ts, request.model, replayed);
        // Only the increase caused by this request is credited, to its own model or, when it has
        // none, to the session's.
        if (replayed.rebuiltTokens > before) {
            const std::string& model = request.model.str().empty() ? sessionModel : request.model.str();
            rebuiltByModel[model] = addSaturating(rebuiltByModel[model], replayed.rebuiltTokens - before);
        }
    }
    // When the replay finds no rebuilds although the session's counter has some, all of them are
    // priced at the session's model.
    if (replayed.rebuiltTokens <= 0) return rates.of(sessionModel) * double(rebuilt);

    double dollars = 0;
    for (const auto& [model, tokens] : rebuiltByModel)
        dollars += rates.of(model) * double(rebuilt) * (double(tokens) / double(replayed.rebuiltTokens));
    return dollars;
}

// The advice follows the most frequent reason; no reason, or "context changed", falls through to
// the last text.
std::string cacheBreakAdvice(const std::optional<std::string>& topReason) {
    if (topReason == "idle")
        return "The prompt cache expires when a session sits idle (5 minutes by default, up to an hour on some "
               "plans), so resuming a big session re-sends all of it. For a new task, start a fresh session "
               "(/clear in Claude Code, /new in Codex) instead of resuming a long one.";
    if (topReason == "model switch")
        return "Each model has its own cache. Switching models mid-session rebuilds the whole prompt — pick the "
               "model at the start of a task.";
    return "Something early in the prompt changed between requests (edited CLAUDE.md/AGENTS.md, MCP servers "
           "connecting, toggled tools). Keep those stable during a session.";
}

// ---- start-up overhead

struct StartupGroup {
    ToolKind tool;
    std::string project;
    std::vector<int64_t> sizes;
    std::vector<std::string> paths;
    int64_t median = 0;
};

}  // namespace

// A compact count: 1,500,000 gives "1.5M", 12,345 gives "12K", and counts below 1,000 are shown as
// they are. Negative counts are scaled by their magnitude.
std::string fmt(int64_t count) {
    const double value = double(count);
    const double magnitude = std::fabs(value);
    if (magnitude >= 1'000'000) return Text::fixed(value / 1'000'000, 1) + "M";
    if (magnitude >= 1'000) return Text::fixed(value / 1'000, 0) + "K";
    return std::to_string(count);
}

// The upper median: for an even count the higher of the two middle values is returned, so {10, 20,
// 30, 40} gives 30. The vector is taken by value because nth_element reorders it.
int64_t median(std::vector<int64_t> values) {
    if (values.empty()) return 0;
    auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Sums every session's break counters and rebuild estimate; yields nothing unless the scope has
// enough rebuilds.
std::vector<Insight> cacheBreaks(const Sessions& sessions, const UserDefaults& prices) {
    int64_t breaks = 0;
    int64_t rebuilt = 0;
    std::map<std::string, int64_t> reasons;
    double dollars = 0;
    RebuildRates rates(prices);
    for (const SessionResult* session : sessions) {
        const SessionInsights& counters = session->insights;
        breaks = addSaturating(breaks, counters.cacheBreaks);
        rebuilt = addSaturating(rebuilt, counters.rebuiltTokens);
        for (const auto& [reason, count] : counters.breakReasons)
            if (reason != "compaction") reasons[reason] = addSaturating(reasons[reason], count);
        dollars += rebuildDollars(*session, rates);
    }
    // An insight needs at least 3 rebuilds and at least 100,000 re-sent tokens across the scope.
    if (breaks < 3 || rebuilt < 100'000) return {};

    std::vector<std::pair<std::string, int64_t>> ranked(reasons.begin(), reasons.end());
    // Most frequent reason first; the stable sort keeps the map's alphabetical order among ties,
    // so the top reason is always the same for the same counts.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string reasonList;
    for (const auto& [reason, count] : ranked)
        reasonList += (reasonList.empty() ? "" : ", ") + std::to_string(count) + " " + reason;
    std::optional<std::string> top;
    if (!ranked.empty()) top = ranked.front().first;
    const std::string dollarText =
        dollars >= 0.01 ? " (≈ " + CostEstimator::fmtUSD(dollars) + " at API prices)" : std::string();

    Insight insight;
    insight.id = "cache-breaks";
    // 1,000,000 or more re-sent tokens makes this a warning.
    insight.severity = rebuilt <= 999'999 ? Severity::notice : Severity::warning;
    insight.title = std::to_string(breaks) + " cache rebuilds re-sent " + fmt(rebuilt) + " tokens";
    insight.detail = "Requests where most of the previous prompt wasn't served from cache: " + reasonList + dollarText + ".";
    insight.advice = cacheBreakAdvice(top);
    insight.weight = rebuilt;
    insight.metric = fmt(rebuilt);
    insight.metricLabel = "tokens re-sent";
    // Sessions that had at least one counted rebuild; those with only compactions are not listed.
    insight.sessions = pathsWhere(sessions, [](const SessionResult& s) { return s.insights.cacheBreaks >= 1; });
    return {insight};
}

// Groups main-agent sessions by tool and project and reports the group with the largest median
// start-up size.
std::vector<Insight> startupOverhead(const Sessions& sessions) {
    std::map<std::string, StartupGroup> groups;
    for (const SessionResult* session : sessions) {
        const std::optional<int64_t>& size = session->insights.startupInput;
        // Sub-agent sessions and sessions without a positive first-request size are left out.
        if (session->source.isSubagent || !size || *size <= 0) continue;
        // The key joins the tool's raw value and the project with '|', so the same project under
        // two tools makes two groups.
        const std::string key = std::string(rawValue(session->tool)) + "|" + session->project;
        // try_emplace stores the tool and project once, from the group's first session; later
        // sessions only append their sizes and paths.
        StartupGroup& group = groups.try_emplace(key, StartupGroup{session->tool, session->project, {}, {}}).first->second;
        group.sizes.push_back(*size);
        group.paths.push_back(session->path);
    }
    std::vector<StartupGroup> candidates;
    for (auto& [key, group] : groups) {
        group.median = median(group.sizes);
        // A group qualifies only with at least two sessions and a median of 30,000 tokens or more.
        if (group.sizes.size() >= 2 && group.median > 29'999) candidates.push_back(std::move(group));
    }
    if (candidates.empty()) return {};
    // Largest median first; ties keep the map's key order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const StartupGroup& a, const StartupGroup& b) { return a.median > b.median; });

    const StartupGroup& top = candidates.front();
    const int64_t m = top.median;
    const auto n = int64_t(top.sizes.size());
    // The remaining candidates are mentioned only by count in the detail.
    const auto others = int64_t(candidates.size()) - 1;
    const std::string otherText =
        others >= 1 ? " " + std::to_string(others) + " " +
                          Text::forCount(others, "other project is", "other project(s) are") + " above 30K too."
                    : std::string();
    const std::string defs = top.tool == ToolKind::claudeCode ? "CLAUDE.md, MCP servers and tool definitions"
                                                              : "AGENTS.md, MCP servers and tool definitions";

    Insight insight;
    insight.id = "startup-overhead";
    // A median of 60,000 or more makes this a warning.
    insight.severity = m <= 59'999 ? Severity::notice : Severity::warning;
    insight.title = Text::withControlsShown(top.project) + " starts every session at ~" + fmt(m) + " tokens";
    insight.detail = "Median first-request size across " + std::to_string(n) +
                     " sessions — paid before you type anything, and re-read on every request." + otherText;
    insight.advice = "Trim " + defs +
                     ". Disable MCP servers this project doesn't use; each one ships its full tool schema with "
                     "every request.";
    // The weight is the median times the number of sessions, for example 40,000 × 5 = 200,000,
    // saturating on overflow.
    insight.weight = multiplySaturating(m, n);
    insight.metric = "~" + fmt(m);
    insight.metricLabel = "before your first message";
    insight.sessions = top.paths;
    return {insight};
}

// Finds the tool or MCP server with the largest share of attributed input and output impact.
std::vector<Insight> contextConsumers(const Sessions& sessions) {
    // One entry per tool, and one per MCP server for all of its tools, with the sessions
    // (their places in `sessions`, each once) that used it.
    struct Consumer {
        int64_t impact = 0;
        std::vector<std::size_t> users;
    };
    std::map<std::string, Consumer, std::less<>> consumers;
    int64_t total = 0;
    for (std::size_t place = 0; place < sessions.size(); ++place)
        for (const auto& [label, stat] : sessions[place]->tools) {
            // The impact is the attributed input plus the attributed output, saturating on
            // overflow.
            const int64_t added = addSaturating(stat.attribInput, stat.attribOutput);
            const std::string_view name = AttributionLabels::consumer(label);
            auto entry = consumers.find(name);  // a text is made only for a new consumer
            if (entry == consumers.end()) entry = consumers.emplace(std::string(name), Consumer{}).first;
            Consumer& consumer = entry->second;
            consumer.impact = addSaturating(consumer.impact, added);
            // Places are visited in ascending order, so checking only the last recorded place is
            // enough to list each session once.
            if (consumer.users.empty() || consumer.users.back() != place) consumer.users.push_back(place);
            total = addSaturating(total, added);
        }
    // A scope with no attributed impact at all yields nothing, which also keeps the division below
    // from being by zero.
    if (total < 1) return {};
    // What the user and the model themselves add is no tool's doing, yet it stays part of
    // the whole the share is taken of.
    std::erase_if(consumers, [](const auto& entry) { return AttributionLabels::isAuthored(entry.first); });
    if (consumers.empty()) return {};

    // The largest impact; the first one met wins ties.
    const auto byImpact = [](const auto& a, const auto& b) { return a.second.impact < b.second.impact; };
    const auto& [top, topConsumer] = *std::max_element(consumers.begin(), consumers.end(), byImpact);
    const int64_t topImpact = topConsumer.impact;
    // For example, 30,000 out of 100,000 gives 30%, which clears the 25% needed; 40% or more makes
    // this a warning.
    const int64_t share = pct(double(topImpact) / double(total));
    if (share < 25) return {};
    // When the top consumer is an MCP server's entry, the server's name goes in the title and the
    // advice speaks of MCP results.
    const std::optional<std::string_view> server = AttributionLabels::mcpServer(top);

    Insight insight;
    // The consumer's name is part of the id, so different top consumers give different ids.
    insight.id = "consumer-" + top;
    insight.severity = share <= 39 ? Severity::notice : Severity::warning;
    insight.title = (server ? "MCP server " + Text::withControlsShown(*server) : Text::withControlsShown(top)) +
                    " drives " + std::to_string(share) + "% of context growth";
    insight.detail = "Share of attributed input/output impact across tool results and calls in this scope.";
    insight.advice = server ? "Large MCP results stay in context for the rest of the session. Ask for narrower "
                                "results, or disable the server when you don't need it."
                              : "Big tool results stay in context for the rest of the session. Prefer targeted "
                                "reads (line ranges, grep) over dumping whole files or logs.";
    insight.weight = topImpact;
    insight.metric = std::to_string(share) + "%";
    insight.metricLabel = "of context growth";
    // The sessions that used the top consumer, in the order of `sessions`.
    for (const std::size_t place : topConsumer.users) insight.sessions.push_back(sessions[place]->path);
    return {insight};
}

// Counts sessions whose largest request reached 150,000 input tokens; at least two are needed.
std::vector<Insight> longContexts(const Sessions& sessions) {
    constexpr int64_t kLong = 150'000;
    int64_t count = 0;
    int64_t peak = 0;
    for (const SessionResult* session : sessions)
        if (session->insights.peakInput >= kLong) {
            ++count;
            peak = std::max(peak, session->insights.peakInput);
        }
    if (count < 2) return {};

    Insight insight;
    insight.id = "long-contexts";
    insight.severity = Severity::notice;
    insight.title = std::to_string(count) + " sessions ran past 150K tokens of context";
    insight.detail = "Largest single request: " + fmt(peak) +
                     " tokens. Every request in a long session re-reads the whole context.";
    insight.advice = "Split long tasks into fresh sessions, or compact earlier. Cached reads are cheaper but still "
                     "count toward rate limits.";
    insight.weight = peak;
    insight.metric = fmt(peak);
    insight.metricLabel = "largest request";
    insight.sessions = pathsWhere(sessions, [](const SessionResult& s) { return s.insights.peakInput >= kLong; });
    return {insight};
}

// Sums input and cached input per project, then reports the project with the lowest cache rate.
std::vector<Insight> lowCacheProjects(const Sessions& sessions) {
    struct Usage {
        int64_t input = 0;
        int64_t cached = 0;
    };
    std::map<std::string, Usage> projects;
    for (const SessionResult* session : sessions) {
        Usage& usage = projects[session->project];
        usage.input = addSaturating(usage.input, session->totals.inputTokens);
        usage.cached = addSaturating(usage.cached, session->totals.cachedInputTokens);
    }
    const std::string* top = nullptr;
    double topRate = 0;
    int64_t topInput = 0;
    for (const auto& [project, usage] : projects) {
        // Only projects with at least 2,000,000 input tokens are judged.
        if (usage.input <= 1'999'999) continue;
        const double rate = double(usage.cached) / double(usage.input);
        // The lowest rate under 70% wins. Only a strictly lower rate replaces the current choice,
        // so among equal rates the first project in name order stays.
        if (rate < 0.7 && (!top || rate < topRate)) {
            top = &project;
            topRate = rate;
            topInput = usage.input;
        }
    }
    if (!top) return {};
    // For example, 1,368,000 cached out of 2,000,000 input is 0.684, shown as 68%.
    const int64_t hit = pct(topRate);

    Insight insight;
    // The project's name is part of the id, so each project gets its own id.
    insight.id = "low-cache-" + *top;
    insight.severity = Severity::notice;
    insight.title = Text::withControlsShown(*top) + " only hits the cache " + std::to_string(hit) + "% of the time";
    insight.detail = fmt(topInput) + " input tokens; well-behaved sessions usually sit above 85%.";
    insight.advice = "Look for many short sessions, frequent model switches, or files that change at the top of the "
                     "prompt (memory files, hooks injecting context).";
    insight.weight = topInput;
    insight.metric = std::to_string(hit) + "%";
    insight.metricLabel = "cache hits";
    insight.sessions = pathsWhere(sessions, [&](const SessionResult& s) { return s.project == *top; });
    return {insight};
}

// Measures how much of the scope's tokens went to sub-agent sessions; guardian sessions are not
// counted.
std::vector<Insight> subagentShare(const Sessions& sessions, const TokenMap& tokensBySession, int64_t total) {
    // A guardian reviews the main agent's actions; it is not work handed off to a sub-agent.
    auto isSub = [](const SessionResult& s) { return s.source.isSubagent && !s.source.isGuardian; };
    int64_t subs = 0;
    int64_t subTokens = 0;
    int64_t heavy = 0;
    for (const SessionResult* session : sessions) {
        if (!isSub(*session)) continue;
        ++subs;
        subTokens = addSaturating(subTokens, tokensOf(tokensBySession, session->path));
        const UsageTotals& totals = session->totals;
        // A session is heavy with at least 200,000 input tokens and output under 0.5% of that;
        // 200,000 input needs fewer than 1,000 output tokens.
        if (totals.inputTokens >= 200'000 && double(totals.outputTokens) / double(totals.inputTokens) < 0.005) ++heavy;
    }
    // This guard also keeps the division below from being by zero when the function runs on its
    // own.
    if (total < 1) return {};
    const int64_t share = pct(double(subTokens) / double(total));
    // An insight needs at least three sub-agent sessions and a 30% share of all tokens; 50% or
    // more makes it a warning.
    if (subs < 3 || share < 30) return {};
    const std::string heavyText =
        heavy >= 1 ? " " + std::to_string(heavy) + " of them read 200K+ tokens and wrote very little back." : std::string();

    Insight insight;
    insight.id = "subagents";
    insight.severity = share <= 49 ? Severity::info : Severity::warning;
    insight.title = "Sub-agents used " + std::to_string(share) + "% of tokens";
    insight.detail = std::to_string(subs) + " sub-agent sessions in this scope." + heavyText;
    insight.advice = "Sub-agents start with a fresh context and re-read what they need. For small lookups, doing it "
                     "inline is often cheaper; for big fan-outs, use a cheaper model for the agents.";
    insight.weight = subTokens;
    insight.metric = std::to_string(share) + "%";
    insight.metricLabel = "of tokens";
    insight.sessions = pathsWhere(sessions, isSub);
    return {insight};
}

// The total counts tokens only for the sessions in scope; when it is zero, no rule runs.
std::vector<Insight> derive(const Sessions& sessions, const TokenMap& tokensBySession, const UserDefaults& prices) {
    int64_t total = 0;
    for (const SessionResult* session : sessions) total = addSaturating(total, tokensOf(tokensBySession, session->path));
    if (total < 1) return {};

    // The rules run in a fixed order, and the stable sort below keeps that order among insights of
    // equal severity and weight.
    std::vector<Insight> byRule[] = {cacheBreaks(sessions, prices),   startupOverhead(sessions),
                                     contextConsumers(sessions),      longContexts(sessions),
                                     lowCacheProjects(sessions),      subagentShare(sessions, tokensBySession, total)};
    std::vector<Insight> found;
    // Moved, not copied: an insight may name thousands of sessions.
    for (std::vector<Insight>& fromRule : byRule)
        for (Insight& insight : fromRule) found.push_back(std::move(insight));
    // Higher severity first, then larger weight, so a weight only ranks insights of the same
    // severity.
    std::stable_sort(found.begin(), found.end(), [](const Insight& a, const Insight& b) {
        if (a.severity != b.severity) return a.severity > b.severity;
        return a.weight > b.weight;
    });
    return found;
}

}  // namespace InsightRules

}  // namespace vt
