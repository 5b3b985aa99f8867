#include "VellumtideCore/Analytics.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "VellumtideCore/Aggregator.hpp"
#include "core/TempFolder.hpp"

using namespace vt;

namespace {

// Central European time with its daylight-saving rules, for the whole program: local
// day keys keep the zone of their first use, so it is set before any test runs.
constexpr const char* kTestZone = "CET-1CEST,M3.5.0,M10.5.0/3";

class CentralEuropeanZone : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", kTestZone, 1);
        tzset();
    }
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};
[[maybe_unused]] auto* const kZone = ::testing::AddGlobalTestEnvironment(new CentralEuropeanZone);

constexpr double kHour = 3600;
constexpr double kWeek = Aggregates::cycleLength;
// 2025-06-02 00:00 UTC, a Monday; 02:00 local time in summer.
constexpr double kJune2 = 1748822400;

RequestDelta request(std::optional<double> t, int64_t total, int64_t input = 0, int64_t cached = 0,
                     const char* model = nullptr) {
    RequestDelta delta;
    if (t) delta.ts = Date{*t};
    delta.d.set(TokenKey::total, total);
    delta.d.set(TokenKey::input, input);
    delta.d.set(TokenKey::cachedInput, cached);
    if (model) delta.model = Atom::of(model);
    return delta;
}

SessionResult session(std::string path, ToolKind tool, std::vector<RequestDelta> requests,
                      std::string project = "proj") {
    SessionResult s;
    s.path = std::move(path);
    s.tool = tool;
    s.project = std::move(project);
    s.requests = std::move(requests);
    for (const auto& r : s.requests) {
        s.totals.add(r.d);
        if (r.ts && (!s.lastTs || *r.ts > *s.lastTs)) s.lastTs = r.ts;
        if (r.ts && (!s.started || *r.ts < *s.started)) s.started = r.ts;
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Kinds and names

TEST(SessionKind, LabelsFollowToolFlagsAndModel) {
    struct Case {
        const char* what;
        ToolKind tool;
        bool subagent, guardian;
        std::optional<std::string> nickname, model;
        std::string_view label;
    };
    const std::vector<Case> cases = {
        {"plain codex", ToolKind::codex, false, false, {}, "gpt-5", SessionKind::main},
        {"review model", ToolKind::codex, false, false, {}, "codex-auto-review", SessionKind::autoReview},
        {"review model in capitals", ToolKind::codex, false, false, {}, "CODEX-AUTO-REVIEW", SessionKind::main},
        {"guardian sub-agent", ToolKind::codex, true, true, {}, {}, SessionKind::autoReview},
        {"sub-agent", ToolKind::codex, true, false, {}, {}, SessionKind::namedAgent},
        {"empty nickname", ToolKind::codex, false, false, "", {}, SessionKind::namedAgent},
        {"claude", ToolKind::claudeCode, false, true, "nick", "codex-auto-review", SessionKind::claude},
        {"claude sub-agent", ToolKind::claudeCode, true, false, {}, {}, SessionKind::claudeSubagent},
    };
    for (const auto& c : cases) {
        SessionResult s = session("p", c.tool, {});
        s.source.isSubagent = c.subagent;
        s.source.isGuardian = c.guardian;
        s.source.nickname = c.nickname;
        s.model = c.model;
        EXPECT_EQ(SessionKind::label(s), c.label) << c.what;
    }
}

TEST(SessionNaming, FirstRuleThatYieldsATextWins) {
    const StringMap ids = {{"/a", "id-a"}, {"/b", "id-b"}};
    struct Case {
        const char* what;
        std::string path;
        StringMap names;
        bool guardian;
        std::optional<std::string> firstMessage, nickname;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"guardian", "/a", {{"/a", "thread"}}, true, "hi", {}, "guardian (subagent)"},
        {"path wins over id", "/a", {{"/a", "by path"}, {"id-a", "by id"}}, false, "hi", {}, "by path"},
        {"empty path name falls to id", "/a", {{"/a", ""}, {"id-a", "by id"}}, false, "hi", {}, "by id"},
        {"empty id name falls to message", "/b", {{"id-b", ""}}, false, "hi", {}, "hi"},
        {"empty message beats nickname", "/c", {}, false, "", "scout", ""},
        {"nickname", "/c", {}, false, {}, "scout", "agent scout"},
        {"project", "/c", {}, false, {}, {}, "proj"},
    };
    for (const auto& c : cases) {
        SessionResult s = session(c.path, ToolKind::codex, {});
        s.source.isGuardian = c.guardian;
        s.firstMessage = c.firstMessage;
        s.source.nickname = c.nickname;
        EXPECT_EQ(SessionNaming::displayName(s, ids, c.names), c.name) << c.what;
    }
}

// ---------------------------------------------------------------------------------------
// Rolling totals and budget math

TEST(UsageMath, RollingTotalCountsRequestsInsideBothEnds) {
    const double since = 1000, now = 2000;
    SessionResult inWindow = session("a", ToolKind::codex,
                                     {request(since, 1), request(now, 2), request(now + 0.001, 4),
                                      request(since - 1, 8), request(std::nullopt, 16)});
    SessionResult stale = session("b", ToolKind::codex, {request(1500, 32)});
    stale.lastTs = Date{since - 1};  // its last activity says it cannot reach the window
    SessionResult undated = session("c", ToolKind::codex, {request(1500, 64)});
    undated.lastTs.reset();
    EXPECT_EQ(UsageMath::rollingTotal({inWindow, stale, undated}, Date{since}, Date{now}), 67);
    EXPECT_EQ(UsageMath::rollingTotal({}, Date{since}, Date{now}), 0);
}

TEST(BudgetMath, CrossedThresholds) {
    struct Case {
        double previous, current;
        std::vector<double> crossed;
    };
    const std::vector<Case> cases = {
        {45, 96, {50, 80, 95}}, {50, 79.9, {}}, {79, 80, {80}},
        {80, 81, {}},           {96, 45, {}},   {80, 80, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BudgetMath::crossedThresholds(c.previous, c.current, BudgetMath::defaultThresholds()),
                  c.crossed)
            << c.previous << " -> " << c.current;
    EXPECT_TRUE(BudgetMath::crossedThresholds(0, 100, {std::nan("")}).empty());
}

TEST(BudgetMath, WeeklyBudgetFromTheTwoNewestSamples) {
    using Samples = std::vector<BudgetMath::LimitSample>;
    struct Case {
        Samples samples;
        std::optional<int64_t> estimate;
    };
    const std::vector<Case> cases = {
        {{{10.0, 100000}, {9.5, 95000}}, std::nullopt},  // a rise of exactly half a point
        {{{10.0, 100000}, {9.0, 95000}}, 500000},
        {{{10.0, 100000}, {9.0, 100000}}, std::nullopt},  // tokens did not rise
        {{{10.0, 112000}, {8.5, 100000}, {1.0, 0}}, 800000},
        {{{10.0, 100000}}, std::nullopt},
        {{{9.0, 100000}, {10.0, 95000}}, std::nullopt},
        {{{10.0, 1e300}, {9.0, 0}}, std::nullopt},  // beyond 64 bits: no estimate, no crash
    };
    for (const auto& c : cases) EXPECT_EQ(BudgetMath::estimateWeeklyBudget(c.samples), c.estimate);
}

TEST(Breakdown, RawValuesRoundTrip) {
    EXPECT_EQ(rawValue(Breakdown::kind), "By type");
    EXPECT_EQ(rawValue(Breakdown::model), "By model");
    for (Breakdown b : kAllBreakdowns) EXPECT_EQ(breakdownFromRaw(rawValue(b)), b);
    EXPECT_FALSE(breakdownFromRaw("by type"));
}

// ---------------------------------------------------------------------------------------
// Sessions CSV

TEST(CSVExport, FixtureSnapshotIsWrittenByteForByte) {
    // The export orders by last activity: a and b share a time and keep the given
    // order; d has no time and comes last. Fields that a spreadsheet would take for a
    // formula get a leading quote.
    SessionResult a = session("/logs/a.jsonl", ToolKind::claudeCode,
                              {request(kJune2, 100, 60, 40), request(kJune2 + kHour, 50, 30, 0)},
                              "vellum, tide");
    a.model = "claude-opus-4";
    a.firstMessage = "Fix the \"quoted\", then\nthe next line — ünïcødé";
    a.totals.outputTokens = 20;
    a.totals.reasoningOutputTokens = 5;
    SessionResult b = session("/logs/rollout-b.jsonl", ToolKind::codex, {request(kJune2 + kHour, 7)});
    b.started = Date{kJune2 - 30 * 60};
    b.model = "gpt-5";
    b.firstMessage = "=HYPERLINK(\"http://x\")";
    SessionResult c = session("/logs/c.jsonl", ToolKind::codex, {request(kJune2 - kWeek, 1)}, "-rm");
    c.source.isGuardian = true;
    SessionResult d = session("/logs/d.jsonl", ToolKind::codex, {request(std::nullopt, 3)}, "@home");
    d.firstMessage = "\tindented";
    SessionResult e = session("/logs/e.jsonl", ToolKind::codex, {request(kJune2 - kHour, 2)}, "Straße");
    e.firstMessage = "+1 and \r";

    const StringMap ids = {{"/logs/rollout-b.jsonl", "thread-b"}};
    const StringMap names = {{"thread-b", "Übersicht, \"v2\""}};
    const std::map<std::string, int64_t> rowReqs = {{"/logs/a.jsonl", 1}};
    const std::string csv = CSVExport::sessionsCSV({d, c, a, b, e}, {}, rowReqs, ids, names);

    const std::string expected =
        "Name,Project,Tool,Model,Requests,Input Tokens,Cached Input,Output Tokens,"
        "Reasoning Tokens,Total Tokens,First Message,Started,Last Active\n"
        "\"Fix the \"\"quoted\"\", then\nthe next line — ünïcødé\",\"vellum, tide\",\"claude\","
        "\"claude-opus-4\",1,90,40,20,5,150,\"Fix the \"\"quoted\"\", then\nthe next line — "
        "ünïcødé\",\"2025-06-02 02:00\",\"2025-06-02 03:00\"\n"
        "\"Übersicht, \"\"v2\"\"\",\"proj\",\"codex\",\"gpt-5\",1,0,0,0,0,7,"
        "\"'=HYPERLINK(\"\"http://x\"\")\",\"2025-06-02 01:30\",\"2025-06-02 03:00\"\n"
        "\"'+1 and \r\",\"Straße\",\"codex\",\"\",1,0,0,0,0,2,\"'+1 and \r\","
        "\"2025-06-02 01:00\",\"2025-06-02 01:00\"\n"
        "\"guardian (subagent)\",\"'-rm\",\"codex\",\"\",1,0,0,0,0,1,\"\","
        "\"2025-05-26 02:00\",\"2025-05-26 02:00\"\n"
        "\"'\tindented\",\"'@home\",\"codex\",\"\",1,0,0,0,0,3,\"'\tindented\",\"\",\"\"\n";
    EXPECT_EQ(csv, expected);
}

TEST(CSVExport, NoRowsGiveTheHeaderLine) {
    EXPECT_EQ(CSVExport::sessionsCSV({}, {}, {}, {}, {}),
              "Name,Project,Tool,Model,Requests,Input Tokens,Cached Input,Output Tokens,"
              "Reasoning Tokens,Total Tokens,First Message,Started,Last Active\n");
}

TEST(CSVExport, DatesFollowTheZoneCurrentAtTheCall) {
    const SessionResult s = session("/a", ToolKind::codex, {request(kJune2, 1)});
    const auto lastField = [&] {
        const std::string csv = CSVExport::sessionsCSV({s}, {}, {}, {}, {});
        return csv.substr(csv.rfind(",\"") + 1);
    };
    EXPECT_EQ(lastField(), "\"2025-06-02 02:00\"\n");
    setenv("TZ", "<-03>3", 1);
    EXPECT_EQ(lastField(), "\"2025-06-01 21:00\"\n");
    setenv("TZ", kTestZone, 1);
    tzset();
}
