// Prompt-cache break detection per conversation, and the insight findings computed
// from a snapshot.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "VellumtideCore/Model.hpp"
#include "VellumtideCore/UserDefaults.hpp"

namespace vt {

// What is remembered of the previous observed request of one conversation.
struct CacheBreakTracker {
    std::optional<int64_t> prevInput;
    std::optional<Date> prevTs;
    Atom prevModel;
    bool prevHealthy = true;
    bool pendingCompaction = false;  // set by the readers when the log records a compaction

    // Looks at the next request of the conversation, in log order, and updates both the
    // tracker and the session's counters.
    void observe(const TokenCounts& d, std::optional<Date> ts, Atom model, SessionInsights& into);
};

// ---------------------------------------------------------------------------------------
// Insights: findings about the sessions of one scope, written for the user. A project or
// tool a text names is written as it is (Text::withControlsShown): a name from the logs can
// neither break the text's line nor turn the sentence around it; ids keep the names whole.

struct Insight {
    enum class Severity : int { info = 0, notice = 1, warning = 2 };

    std::string id;  // fixed per rule, or a rule prefix followed by its subject
    Severity severity = Severity::info;
    std::string title;
    std::string detail;
    std::string advice;
    int64_t weight = 0;  // size of the finding in the rule's own unit; orders equal severities
    std::string metric;
    std::string metricLabel;
    std::vector<std::string> sessions;  // paths of the sessions concerned, in input order

    bool operator==(const Insight&) const = default;
};

// The severity of a raw value 0 to 2; none for any other value.
std::optional<Insight::Severity> severityFromRaw(int64_t raw);

// A count per session, by the session's file path. Paths are long and share long
// beginnings, so they are hashed rather than ordered.
using PathCounts = std::unordered_map<std::string, int64_t>;

namespace InsightRules {

using Sessions = std::vector<const SessionResult*>;
using TokenMap = PathCounts;  // session path -> tokens in the scope

// Runs the six rules over the sessions of a scope and orders their findings: the more
// severe first, then the heavier, then in rule order. Nothing when the scope's tokens sum
// to less than 1. `prices` holds the model price table for the rebuild estimate.
std::vector<Insight> derive(const Sessions& sessions, const TokenMap& tokensBySession,
                            const UserDefaults& prices = UserDefaults::standard());

// A short token count: "999", "150K", "1000K", "1.3M".
std::string fmt(int64_t count);
// The middle value; the upper middle one for an even count; 0 for none.
int64_t median(std::vector<int64_t> values);

// The rules, each giving nothing or exactly one insight.
std::vector<Insight> cacheBreaks(const Sessions& sessions, const UserDefaults& prices = UserDefaults::standard());
std::vector<Insight> startupOverhead(const Sessions& sessions);
std::vector<Insight> contextConsumers(const Sessions& sessions);
std::vector<Insight> longContexts(const Sessions& sessions);
std::vector<Insight> lowCacheProjects(const Sessions& sessions);
std::vector<Insight> subagentShare(const Sessions& sessions, const TokenMap& tokensBySession, int64_t total);

}  // namespace InsightRules

}  // namespace vt
