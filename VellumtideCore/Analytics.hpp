// Figures the views derive from a snapshot: session kinds and display names, rolling
// totals and budget math, the dashboard's and the project view's breakdowns for one
// agent filter and scope, and the sessions CSV. Every function here is pure: it reads
// its arguments (and, where a scope needs it, the given present moment and the local
// zone) and builds a fresh result.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VellumtideCore/Engine.hpp"
#include "VellumtideCore/Insights.hpp"
#include "VellumtideCore/Model.hpp"
#include "VellumtideCore/UserDefaults.hpp"

namespace vt {

using StringMap = std::map<std::string, std::string>;

// The five kinds of session; the texts are shown as they stand and key the kind stacks.
namespace SessionKind {
inline constexpr std::string_view main = "Codex";
inline constexpr std::string_view namedAgent = "Codex sub-agents";
inline constexpr std::string_view autoReview = "Codex auto-review";
inline constexpr std::string_view claude = "Claude Code";
inline constexpr std::string_view claudeSubagent = "Claude Code sub-agents";

std::string_view label(const SessionResult& session);
}  // namespace SessionKind

namespace SessionNaming {
// `ids`: session path -> session id; `names`: path or session id -> thread name.
std::string displayName(const SessionResult& session, const StringMap& ids, const StringMap& names);
// The display name as the windows show it: on one line (Text::onOneLine), as a first
// message often runs over several, with what would hide itself or turn the text around it
// written out (Text::withControlsShown); a first message that fills its opening (and so was
// most likely cut there) ends in "…", so that the name does not seem to stop mid-word. The
// exports and the search keep the display name as it is.
std::string shownName(const SessionResult& session, const StringMap& ids, const StringMap& names);
}  // namespace SessionNaming

namespace UsageMath {
// Summed "total_tokens" of the requests stamped in [since, now], both ends included.
int64_t rollingTotal(const std::vector<SessionResult>& sessions, Date since, Date now);
int64_t rollingTotal(const SessionList& sessions, Date since, Date now);
// The same over sessions held elsewhere, such as one agent's sessions of a snapshot.
int64_t rollingTotalOf(const std::vector<const SessionResult*>& sessions, Date since, Date now);
}  // namespace UsageMath

namespace BudgetMath {
// One weekly-limit reading in percent with the rolling 7-day token total at that time.
struct LimitSample {
    double pct = 0;
    double tokens = 0;
};

const std::vector<double>& defaultThresholds();  // 50, 80, 95
// The thresholds T with previous < T <= current, in the order given.
std::vector<double> crossedThresholds(double previous, double current,
                                      const std::vector<double>& thresholds);
// Tokens per 100 percent of the weekly limit, judged from the two newest samples.
std::optional<int64_t> estimateWeeklyBudget(const std::vector<LimitSample>& sortedNewestFirst);
}  // namespace BudgetMath

// How day bars are split; the raw values are also the picker texts.
enum class Breakdown : uint8_t { kind, model };
inline constexpr std::array<Breakdown, 2> kAllBreakdowns = {Breakdown::kind, Breakdown::model};
std::string_view rawValue(Breakdown breakdown);  // "By type", "By model"
std::optional<Breakdown> breakdownFromRaw(std::string_view raw);

// One bar of a stacked chart: a local day key, or an ISO week key in all-time views.
struct DayStack {
    std::string key;
    std::map<std::string, int64_t, std::less<>> parts;  // segment label -> tokens
    int64_t total = 0;

    const std::string& id() const { return key; }
    bool operator==(const DayStack&) const = default;
};

struct LegendEntry {
    std::string label;
    int64_t value = 0;
    double fraction = 0;
    bool operator==(const LegendEntry&) const = default;
};

// One of the top context consumers.
struct TopTool {
    std::string label;
    int64_t calls = 0;
    int64_t impact = 0;  // attributed input + attributed output

    const std::string& id() const { return label; }
    bool operator==(const TopTool&) const = default;
};

struct DashboardDerived {
    std::vector<DayStack> kindStacks;
    std::vector<DayStack> modelStacks;
    std::vector<LegendEntry> kindLegend;
    std::vector<LegendEntry> modelLegend;
    std::vector<SessionRef> rows;              // most scoped tokens first
    PathCounts rowTokens;  // path -> tokens inside the scope
    PathCounts rowReqs;    // path -> requests inside the scope
    int64_t totalTokens = 0;
    int64_t totalReqs = 0;
    int64_t totalInput = 0;
    int64_t totalCached = 0;
    std::vector<TopTool> topTools;  // of the whole snapshot, at most 8
    std::vector<Insight> insights;
    bool isEmpty = false;
};

struct ProjectDerived {
    std::vector<DayStack> stacks;
    std::vector<LegendEntry> legend;
    std::vector<SessionRef> rows;
    PathCounts rowTokens;
    PathCounts rowReqs;
    int64_t totalTokens = 0;
    int64_t totalReqs = 0;
    bool isEmpty = false;
};

namespace DashboardAnalytics {
// The dashboard's figures for one agent filter (none = both) and scope: `cycleKey` is
// "today", a cycle key or none; `allTime` overrides it; `search` is lower-cased text.
// `now` is the present moment, which places the today scope and the agents' own cycles;
// `prices` holds the model price table the insights read.
DashboardDerived derive(const std::optional<Engine::Snapshot>& snap, std::optional<ToolKind> tool,
                        const std::optional<std::string>& cycleKey, bool allTime,
                        const std::string& search, const StringMap& ids, const StringMap& names,
                        Date now = Date::now(),
                        const UserDefaults& prices = UserDefaults::standard());

// Per-label sums over every bar, largest first, with each label's share of the whole.
std::vector<LegendEntry> legend(const std::vector<DayStack>& stacks);
}  // namespace DashboardAnalytics

namespace ProjectAnalytics {
// One project's figures: a cycle key scopes (the dashboard's "today" to the local day of
// `now`), else an ISO week key, else every time-stamped request; `allTime` takes whole
// sessions. `recent` orders rows by latest activity instead of tokens. `ids` and `names`
// are accepted for symmetry with the dashboard and not read.
ProjectDerived derive(const std::optional<Engine::Snapshot>& snap, const std::string& project,
                      const std::optional<std::string>& cycleKey,
                      const std::optional<std::string>& weekKey, bool allTime, Breakdown breakdown,
                      bool recent, std::optional<ToolKind> tool, const StringMap& ids,
                      const StringMap& names, Date now = Date::now());
}  // namespace ProjectAnalytics

namespace CSVExport {
// One line per session, latest activity first, each line ended by a line feed. Dates
// are written in the local zone current at the call.
std::string sessionsCSV(const std::vector<SessionRef>& rows,
                        const PathCounts& rowTokens, const PathCounts& rowReqs, const StringMap& ids,
                        const StringMap& names);
}  // namespace CSVExport

}  // namespace vt
