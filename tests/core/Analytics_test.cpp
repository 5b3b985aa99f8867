/*
 * Exercises the analytics layer with GoogleTest: session kinds and names, rolling and budget math,
 * the sessions CSV, and the dashboard and project derivations. Small helpers build RequestDelta
 * and SessionResult values by hand, filling each session's totals and first and last times from
 * its requests, so every test controls exactly which tokens fall inside a scope. Dashboard tests
 * go through snapshotOf, which orders sessions newest first and builds Aggregates with an anchor
 * read from their rate limits, then through a fixture whose derive wraps
 * DashboardAnalytics::derive with a private price table. Every local date below assumes the
 * Central European zone installed as a global environment before any test runs.
 */
#include "VellumtideCore/Analytics.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "VellumtideCore/Aggregator.hpp"
#include "VellumtideCore/VTDate.hpp"
#include "core/NameCases.hpp"
#include "core/ScopedZone.hpp"
#include "core/TempFolder.hpp"

using namespace vt;

namespace {

// Local day keys keep the zone of their first use, so the whole program runs in Central
// European time with its daylight-saving rules.
[[maybe_unused]] auto* const kZone =
    ::testing::AddGlobalTestEnvironment(new test::ProgramZone(test::kCentralEuropeanZone));

// Seconds in an hour, so offsets below read as hours.
constexpr double kHour = 3600;
// The cycle length of the aggregates; the CSV fixture shows kJune2 - kWeek as 2025-05-26, so it is
// seven days.
constexpr double kWeek = Aggregates::cycleLength;
// 2025-06-02 00:00 UTC, a Monday; 02:00 local time in summer.
constexpr double kJune2 = 1748822400;

// A nullopt time leaves ts unset, modelling an undated request; a null model leaves the model
// unset, while "" sets an empty one, which the stacks test relies on to tell the two apart.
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

// Totals add every request's token map, dated or not; lastTs and started become the latest and
// earliest dated request, so a session with no dated requests, or none at all, has neither time.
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

// Sessions as the rows of a derivation hold them.
std::vector<SessionRef> refs(std::vector<SessionResult> sessions) {
    // The vector arrives by value, so callers passing named sessions keep them; only this copy is
    // moved into shared const rows.
    std::vector<SessionRef> held;
    for (SessionResult& s : sessions) held.push_back(std::make_shared<const SessionResult>(std::move(s)));
    return held;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Kinds and names

TEST(SessionKind, LabelsFollowToolFlagsAndModel) {
    // Each row names the tool, the sub-agent and guardian flags, an optional nickname and model,
    // and the label expected.
    struct Case {
        const char* what;
        ToolKind tool;
        bool subagent, guardian;
        std::optional<std::string> nickname, model;
        std::string_view label;
    };
    // The rows show the order of the rules: a Claude Code tool ignores every flag, nickname and
    // model; the review model must match in lower case; a guardian sub-agent counts as review; and
    // an empty nickname still makes a named agent.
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
    // Each case starts from an empty session and sets only the fields it names, so leftovers from
    // earlier rows cannot leak in.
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
    // ids map a session path to its thread id; the names in each case may be keyed by path or by
    // that id.
    const StringMap ids = {{"/a", "id-a"}, {"/b", "id-b"}};
    struct Case {
        const char* what;
        std::string path;
        StringMap names;
        bool guardian;
        std::optional<std::string> firstMessage, nickname;
        std::string name;
    };
    // Precedence shown: the guardian label, then a name by path, then by id, then the first
    // message, then "agent " with the nickname, then the project. An empty thread name is skipped,
    // but an empty first message is taken as it stands and stops the search.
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

TEST(SessionNaming, TheWindowsMarkAFirstMessageCutAtItsOpening) {
    // 89 characters, 90 of them (one a two-code-point cluster), and a thread name that long.
    const std::string short89(89, 'a');
    // The letter e followed by a combining acute makes 91 code points but 90 characters, so this
    // case tells counting by characters from counting by code points.
    const std::string full90 = std::string(88, 'b') + "e\u0301" + "c";
    struct Case {
        const char* what;
        std::optional<std::string> firstMessage;
        StringMap names;
        std::string shown;
    };
    // Only the shown name marks an opening with an ellipsis; a thread name replaces the message
    // and gets no mark even at that length, and with no message the project is shown.
    const std::vector<Case> cases = {
        {"shorter than the opening", short89, {}, short89},
        {"fills the opening", full90, {}, full90 + "\u2026"},
        {"a thread name of that length is not an opening", full90, {{"/a", full90 + "x"}}, full90 + "x"},
        {"no first message", {}, {}, "proj"},
    };
    for (const auto& c : cases) {
        SessionResult s = session("/a", ToolKind::codex, {});
        s.firstMessage = c.firstMessage;
        EXPECT_EQ(SessionNaming::shownName(s, {}, c.names), c.shown) << c.what;
        // The display name, which the exports and search use, never carries the ellipsis.
        EXPECT_EQ(SessionNaming::displayName(s, {}, c.names).find("\u2026"), std::string::npos) << c.what;
    }
}

// A session's name shows on one line, as a first message often runs over several, with
// what would hide itself or turn the text around it written out; markup and right-to-left
// letters stay as they are. The exports and the search keep the name as it is.
TEST(SessionNaming, TheWindowsShowANameOnOneLineWithItsControlsWrittenOut) {
    // Fixed cases: runs of newlines and tabs collapse to one space and trailing whitespace drops,
    // the line separator U+2028 becomes a space, and ESC is written as <U+001B>.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"Fix the tray\n\nIt draws\ttoo small\n", "Fix the tray It draws too small"},
        {"a\u2028line separator", "a line separator"},
        {"clear\x1b[2Jscreen", "clear<U+001B>[2Jscreen"},
    };
    // Of each shared entry only the raw name and its one-line form are used here; the middle field
    // is ignored.
    for (const auto& [name, shown, oneLine] : test::namesAsWritten()) cases.emplace_back(name, oneLine);
    // Each name is checked by three routes: as first message, as thread name found by path, and as
    // nickname, where the shown form follows the "agent " prefix.
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(name);
        SessionResult byMessage = session("/a", ToolKind::codex, {});
        byMessage.firstMessage = name;
        EXPECT_EQ(SessionNaming::shownName(byMessage, {}, {}), shown);
        // The display name stays exactly the raw text, controls and all.
        EXPECT_EQ(SessionNaming::displayName(byMessage, {}, {}), name);
        SessionResult byThread = session("/b", ToolKind::codex, {});
        EXPECT_EQ(SessionNaming::shownName(byThread, {}, {{"/b", name}}), shown);
        SessionResult byNickname = session("/c", ToolKind::codex, {});
        byNickname.source.nickname = name;
        EXPECT_EQ(SessionNaming::shownName(byNickname, {}, {}), "agent " + shown);
    }
}

// ---------------------------------------------------------------------------------------
// Rolling totals and budget math

TEST(UsageMath, RollingTotalCountsRequestsInsideBothEnds) {
    // The window is closed at both ends: a request at since or at now counts.
    const double since = 1000, now = 2000;
    // Of inWindow only 1 at since and 2 at now count; now + 0.001 and since - 1 fall outside, and
    // the undated 16 has no time to place.
    SessionResult inWindow = session("a", ToolKind::codex,
                                     {request(since, 1), request(now, 2), request(now + 0.001, 4),
                                      request(since - 1, 8), request(std::nullopt, 16)});
    SessionResult stale = session("b", ToolKind::codex, {request(1500, 32)});
    stale.lastTs = Date{since - 1};  // its last activity says it cannot reach the window
    SessionResult undated = session("c", ToolKind::codex, {request(1500, 64)});
    undated.lastTs.reset();
    // 67 is 3 from inWindow plus 64 from undated: a session without lastTs is still scanned
    // request by request, while stale's 32 is skipped because its lastTs lies before since.
    EXPECT_EQ(UsageMath::rollingTotal({inWindow, stale, undated}, Date{since}, Date{now}), 67);
    // The pointer form must agree with the value form on the same sessions.
    EXPECT_EQ(UsageMath::rollingTotalOf({&inWindow, &stale, &undated}, Date{since}, Date{now}), 67);
    // No sessions sum to zero.
    EXPECT_EQ(UsageMath::rollingTotal(std::vector<SessionResult>{}, Date{since}, Date{now}), 0);
}

TEST(BudgetMath, CrossedThresholds) {
    struct Case {
        double previous, current;
        std::vector<double> crossed;
    };
    // The 45 to 96 row shows the defaults are 50, 80 and 95. A threshold counts when previous is
    // below it and current reaches it: 79 to 80 crosses 80, 80 to 81 and 80 to 80 cross nothing,
    // and a fall crosses nothing.
    const std::vector<Case> cases = {
        {45, 96, {50, 80, 95}}, {50, 79.9, {}}, {79, 80, {80}},
        {80, 81, {}},           {96, 45, {}},   {80, 80, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BudgetMath::crossedThresholds(c.previous, c.current, BudgetMath::defaultThresholds()),
                  c.crossed)
            << c.previous << " -> " << c.current;
    // A NaN threshold fails every comparison, so even a climb from 0 to 100 crosses nothing.
    EXPECT_TRUE(BudgetMath::crossedThresholds(0, 100, {std::nan("")}).empty());
}

TEST(BudgetMath, WeeklyBudgetFromTheTwoNewestSamples) {
    using Samples = std::vector<BudgetMath::LimitSample>;
    struct Case {
        Samples samples;
        std::optional<int64_t> estimate;
    };
    // Samples are listed newest first. 10.0 at 112000 against 8.5 at 100000 gives 12000 tokens
    // over 1.5 points, 8000 per point, 800000 for a hundred; the third sample is ignored. A rise
    // of exactly half a point, no token rise, a falling first field, one sample, or a result past
    // 64 bits gives no estimate.
    const std::vector<Case> cases = {
        {{{10.0, 100000}, {9.5, 95000}}, std::nullopt},  // a rise of exactly half a point
        {{{10.0, 100000}, {9.0, 95000}}, 500000},
        {{{10.0, 100000}, {9.0, 100000}}, std::nullopt},  // tokens did not rise
        {{{10.0, 112000}, {8.5, 100000}, {1.0, 0}}, 800000},
        {{{10.0, 100000}}, std::nullopt},
        {{{9.0, 100000}, {10.0, 95000}}, std::nullopt},
        {{{10.0, 1e300}, {9.0, 0}}, std::nullopt},  // beyond 64 bits: no estimate, no crash
    };
    // Each case compares the whole optional, so a wrong estimate and a missing one both fail.
    for (const auto& c : cases) EXPECT_EQ(BudgetMath::estimateWeeklyBudget(c.samples), c.estimate);
}

TEST(Breakdown, RawValuesRoundTrip) {
    // Raw values are the visible labels, not identifiers.
    EXPECT_EQ(rawValue(Breakdown::kind), "By type");
    EXPECT_EQ(rawValue(Breakdown::model), "By model");
    // Every breakdown must survive a trip through its raw value.
    for (Breakdown b : kAllBreakdowns) EXPECT_EQ(breakdownFromRaw(rawValue(b)), b);
    // Parsing is case sensitive: "by type" differs only in case and is rejected.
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
    // The request helper sets only total, input and cached tokens, so output and reasoning columns
    // get their values straight on the totals.
    a.totals.outputTokens = 20;
    a.totals.reasoningOutputTokens = 5;
    SessionResult b = session("/logs/rollout-b.jsonl", ToolKind::codex, {request(kJune2 + kHour, 7)});
    // Starting half an hour before its only request makes b's Started differ from its Last Active.
    b.started = Date{kJune2 - 30 * 60};
    b.model = "gpt-5";
    b.firstMessage = "=HYPERLINK(\"http://x\")";
    // c ran a week earlier and is a guardian, so its name is the guardian label; its project "-rm"
    // needs the formula guard.
    SessionResult c = session("/logs/c.jsonl", ToolKind::codex, {request(kJune2 - kWeek, 1)}, "-rm");
    c.source.isGuardian = true;
    // d is undated, so both its date fields come out empty and it sorts last.
    SessionResult d = session("/logs/d.jsonl", ToolKind::codex, {request(std::nullopt, 3)}, "@home");
    d.firstMessage = "\tindented";
    // e's first message starts with "+" and ends in a carriage return, which is kept inside the
    // quoted field.
    SessionResult e = session("/logs/e.jsonl", ToolKind::codex, {request(kJune2 - kHour, 2)}, "Straße");
    e.firstMessage = "+1 and \r";

    // b's name is found in two steps, path to thread id and id to name; its comma and quotes force
    // quoting and doubled quotes.
    const StringMap ids = {{"/logs/rollout-b.jsonl", "thread-b"}};
    const StringMap names = {{"thread-b", "Übersicht, \"v2\""}};
    // With rowReqs given, a's Requests column reads 1 though it has two requests; its token
    // columns still come from the session totals: 90 input, 40 cached, 150 total.
    const PathCounts rowReqs = {{"/logs/a.jsonl", 1}};
    // Given order d, c, a, b, e comes out a, b, e, c, d: a and b tie at 03:00 and keep their given
    // order, e is at 01:00, c a week earlier, and undated d last.
    const std::string csv = CSVExport::sessionsCSV(refs({d, c, a, b, e}), {}, rowReqs, ids, names);

    // Every text field is quoted and numbers are bare; an absent model is an empty quoted field,
    // and times show local summer time, so kJune2 at 00:00 UTC reads 02:00.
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
    // The comparison is of the whole string, so any change in quoting, order or line endings
    // fails.
    EXPECT_EQ(csv, expected);
}

TEST(CSVExport, NoRowsGiveTheHeaderLine) {
    // With no rows the output is the header alone, still ending in a newline.
    EXPECT_EQ(CSVExport::sessionsCSV({}, {}, {}, {}, {}),
              "Name,Project,Tool,Model,Requests,Input Tokens,Cached Input,Output Tokens,"
              "Reasoning Tokens,Total Tokens,First Message,Started,Last Active\n");
}

TEST(CSVExport, DatesFollowTheZoneCurrentAtTheCall) {
    const SessionResult s = session("/a", ToolKind::codex, {request(kJune2, 1)});
    // Takes the text after the last ",\"", which is the Last Active field with its newline.
    const auto lastField = [&] {
        const std::string csv = CSVExport::sessionsCSV(refs({s}), {}, {}, {}, {});
        return csv.substr(csv.rfind(",\"") + 1);
    };
    // kJune2 is 00:00 UTC, 02:00 in Central European summer time.
    EXPECT_EQ(lastField(), "\"2025-06-02 02:00\"\n");
    {
        // The zone changes without tzset: the export itself must pick up the new one.
        test::ScopedZone restoresTheZone(test::kCentralEuropeanZone);
        // "<-03>3" is a POSIX zone three hours behind UTC, so 00:00 UTC on June 2 reads 21:00 on
        // June 1; the scoped zone puts Central European time back when the block ends.
        setenv("TZ", "<-03>3", 1);
        EXPECT_EQ(lastField(), "\"2025-06-01 21:00\"\n");
    }
}
// ---------------------------------------------------------------------------------------
// Dashboard

namespace {

// A snapshot of the given sessions, newest first as the engine orders them, with the
// anchor taken from their rate limits; `toolAnchors` replaces the per-agent anchors.
Engine::Snapshot snapshotOf(std::vector<SessionResult> sessions,
                            std::optional<std::map<ToolKind, double>> toolAnchors = std::nullopt) {
    // Dated sessions come before undated ones and later before earlier; stable_sort keeps the
    // given order among equal times and among undated sessions, as the CSV and row-order tests
    // expect.
    std::stable_sort(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
        return a.lastTs && (!b.lastTs || *a.lastTs > *b.lastTs);
    });
    auto data = std::make_shared<Engine::Snapshot::Data>();
    // The anchor comes from the sessions' rate limits, so sessions without setAnchor leave it to
    // whatever cycleAnchorFrom finds among the rest.
    data->aggregates = Aggregates(sessions, int64_t(sessions.size()), Aggregates::cycleAnchorFrom(sessions));
    // Replacing the per-tool anchors lets a snapshot that adds sessions without rate limits keep
    // the anchors of an earlier one.
    if (toolAnchors) data->aggregates.cycleAnchorsByTool = *toolAnchors;
    data->sessions = std::move(sessions);
    return Engine::Snapshot(data);
}

// The reset time is cut to whole seconds by the int64_t cast; the other fields are the same for
// every anchored session.
void setAnchor(SessionResult& s, double resetsAt) {
    s.rateLimit = RateLimitInfo{10, 10080, int64_t(resetsAt), std::nullopt};
}

// Derives with a price table of its own, so no test reads the user's settings.
class Dashboard : public ::testing::Test {
protected:
    // Defaults cover the common case: not all-time, no search, no tool filter, and no thread ids
    // or names.
    DashboardDerived derive(const std::optional<Engine::Snapshot>& snap,
                            const std::optional<std::string>& cycleKey, Date now,
                            bool allTime = false, const std::string& search = "",
                            std::optional<ToolKind> tool = std::nullopt, const StringMap& ids = {},
                            const StringMap& names = {}) {
        return DashboardAnalytics::derive(snap, tool, cycleKey, allTime, search, ids, names, now,
                                          prices_);
    }

    // Paths come back in row order, so comparing them checks ordering as well as membership.
    std::vector<std::string> rowPaths(const DashboardDerived& derived) {
        std::vector<std::string> paths;
        for (const auto& row : derived.rows) paths.push_back(row->path);
        return paths;
    }

private:
    // Declared before prices_, so the folder exists before the defaults file inside it is opened;
    // members are built in declaration order.
    test::TempFolder folder_;
    UserDefaults prices_{folder_ / "defaults.json"};
};

constexpr double kAnchor = 1750000000;  // a reset time: Sunday 2025-06-15 15:06:40 UTC

}  // namespace

TEST_F(Dashboard, NoSnapshotOrNothingInScopeIsEmpty) {
    // With no snapshot at all the result is empty.
    EXPECT_TRUE(derive(std::nullopt, std::nullopt, Date{kAnchor}).isEmpty);

    // The only request lies two weeks before the anchor, outside the cycle asked for; its tool
    // entry must not surface when nothing is in scope.
    SessionResult s = session("/a", ToolKind::codex, {request(kAnchor - 2 * kWeek, 5)});
    s.tools["tool:read"] = {1, 10, 0};
    // The key names the cycle ending at kAnchor, and now is one second before that reset.
    const auto derived = derive(snapshotOf({s}), Aggregates::cycleKey(kAnchor - kWeek), Date{kAnchor - 1});
    EXPECT_TRUE(derived.isEmpty);
    EXPECT_TRUE(derived.topTools.empty());
    EXPECT_TRUE(derived.rows.empty());
}

TEST_F(Dashboard, CycleScopeIsHalfOpenAtItsBoundaries) {
    const double start = kAnchor - kWeek;
    // The four requests straddle both boundaries of the cycle [start, kAnchor): one second before,
    // at start, one second before kAnchor, and at kAnchor.
    SessionResult a = session("/a", ToolKind::codex,
                              {request(start - 1, 1), request(start, 10, 6, 2),
                               request(kAnchor - 1, 100, 50, 40), request(kAnchor, 1000)});
    setAnchor(a, kAnchor);
    const auto snap = snapshotOf({a});

    struct Case {
        std::optional<std::string> key;
        int64_t tokens, reqs;
    };
    // start is included and kAnchor excluded: this cycle gets 10 + 100 = 110 in two requests, the
    // next 1000, the one before 1; no key or an unparsable one takes whole sessions, 1111 in four.
    const std::vector<Case> cases = {
        {Aggregates::cycleKey(start), 110, 2},
        {Aggregates::cycleKey(kAnchor), 1000, 1},
        {Aggregates::cycleKey(start - kWeek), 1, 1},
        {std::nullopt, 1111, 4},  // no key: whole sessions
        {"not-a-key", 1111, 4},
    };
    for (const auto& c : cases) {
        const auto derived = derive(snap, c.key, Date{kAnchor - 10});
        EXPECT_EQ(derived.totalTokens, c.tokens) << c.key.value_or("none");
        EXPECT_EQ(derived.totalReqs, c.reqs) << c.key.value_or("none");
    }
    const auto current = derive(snap, Aggregates::cycleKey(start), Date{kAnchor - 10});
    // Input 6 + 50 = 56 and cached 2 + 40 = 42, only from the two in-scope requests.
    EXPECT_EQ(current.totalInput, 56);
    EXPECT_EQ(current.totalCached, 42);
    EXPECT_EQ(current.rowTokens.at("/a"), 110);
    EXPECT_EQ(current.rowReqs.at("/a"), 2);
    // The bars cover the cycle only, keyed by local day.
    ASSERT_EQ(current.kindStacks.size(), 2u);
    // Only days holding in-scope requests get a bar, so two remain though the cycle spans eight
    // local days.
    EXPECT_EQ(current.kindStacks.front().key, VTDate::localDayKey(Date{start}));
    EXPECT_EQ(current.kindStacks.back().key, VTDate::localDayKey(Date{kAnchor - 1}));
}

TEST_F(Dashboard, DifferentAnchorsScopeEachAgentToItsOwnCurrentCycle) {
    // Codex resets at kAnchor; Claude Code two days earlier. Each session has usage in
    // both agents' cycles around the two boundaries.
    const double claudeAnchor = kAnchor - 2 * 86400;
    const double between = claudeAnchor + kHour;  // after Claude's reset, before Codex's
    SessionResult codex = session("/codex", ToolKind::codex,
                                  {request(claudeAnchor - kHour, 1), request(between, 10)});
    setAnchor(codex, kAnchor);
    SessionResult claude = session("/claude", ToolKind::claudeCode,
                                   {request(claudeAnchor - kHour, 100), request(between, 1000)});
    setAnchor(claude, claudeAnchor);
    const auto snap = snapshotOf({codex, claude});
    // The rest of the test means nothing unless the two agents' anchors differ.
    ASSERT_TRUE(snap.aggregates().toolsUseDifferentAnchors());

    const Date now{between + 60};
    // The current key follows now and matches Codex's cycle, the one ending at kAnchor.
    const std::string current = *snap.aggregates().currentCycleKey(now);
    ASSERT_EQ(current, Aggregates::cycleKey(kAnchor - kWeek));
    // Both the named current key and no key scope each agent to its own current cycle here, unlike
    // the single-anchor test above, where no key took whole sessions.
    for (const std::optional<std::string>& key : {std::optional(current), std::optional<std::string>()}) {
        const auto derived = derive(snap, key, now);
        // Codex: its cycle [kAnchor - week, kAnchor) holds both requests. Claude Code: its
        // new cycle began at claudeAnchor, so only the later request counts.
        EXPECT_EQ(derived.rowTokens.at("/codex"), 11);
        EXPECT_EQ(derived.rowTokens.at("/claude"), 1000);
        EXPECT_EQ(derived.totalTokens, 1011);
    }
    // The bars still cover the named cycle for both agents.
    const auto named = derive(snap, current, now);
    // The bars use the named cycle's single range for both agents: 1 + 10 + 100 + 1000 = 1111.
    int64_t barTokens = 0;
    for (const auto& bar : named.kindStacks) barTokens += bar.total;
    EXPECT_EQ(barTokens, 1111);

    // A past cycle is one range for every session.
    const auto past = derive(snap, Aggregates::cycleKey(kAnchor - 2 * kWeek), now);
    EXPECT_TRUE(past.isEmpty);
    // 60 seconds before Codex's cycle start falls in the cycle two back; old has no rate limit, so
    // the earlier anchors are passed in.
    SessionResult old = session("/old", ToolKind::claudeCode, {request(kAnchor - kWeek - 60, 7)});
    const auto withOld = snapshotOf({codex, claude, old}, snap.aggregates().cycleAnchorsByTool);
    const auto pastWithOld = derive(withOld, Aggregates::cycleKey(kAnchor - 2 * kWeek), now);
    // Only old has usage in that past range, 7 tokens.
    EXPECT_EQ(rowPaths(pastWithOld), std::vector<std::string>{"/old"});
    EXPECT_EQ(pastWithOld.totalTokens, 7);

    // Once both resets have passed, the current cycles move on with the present moment.
    const Date later{kAnchor + kWeek + 60};
    // fresh's request lies 30 seconds before later, past both resets.
    SessionResult fresh = session("/fresh", ToolKind::codex, {request(kAnchor + kWeek + 30, 5)});
    const auto moved = snapshotOf({codex, claude, fresh}, snap.aggregates().cycleAnchorsByTool);
    // The current key taken at later covers fresh's request and none of the older ones.
    const auto nowScope = derive(moved, moved.aggregates().currentCycleKey(later), later);
    EXPECT_EQ(rowPaths(nowScope), std::vector<std::string>{"/fresh"});
}

TEST_F(Dashboard, TodayFollowsTheLocalDayAcrossMidnight) {
    // Central European summer time: local midnight of 2025-06-02/03 is 22:00 UTC.
    const double midnight = kJune2 + 22 * kHour;
    // Local midnight that starts June 2, 24 hours before the next one in summer time.
    const double dayStart = midnight - 24 * kHour;
    const SessionResult s = session("/a", ToolKind::codex,
                                    {request(dayStart - 1, 1), request(dayStart, 10),
                                     request(midnight - 1, 100), request(midnight, 1000)});
    const auto snap = snapshotOf({s});
    struct Case {
        double now;
        int64_t tokens;
        const char* day;
    };
    // The day is [local midnight, next midnight): at midnight only 1000 counts, from dayStart 10 +
    // 100, and one second earlier only the 1 on June 1.
    const std::vector<Case> cases = {
        {midnight - 30 * 60, 110, "2025-06-02"},
        {midnight, 1000, "2025-06-03"},
        {dayStart, 110, "2025-06-02"},
        {dayStart - 1, 1, "2025-06-01"},
    };
    for (const auto& c : cases) {
        // "today" is resolved against now, not against the snapshot's latest activity.
        const auto derived = derive(snap, "today", Date{c.now});
        EXPECT_EQ(derived.totalTokens, c.tokens) << c.day;
        // One bar, keyed by the local day that holds now.
        ASSERT_EQ(derived.kindStacks.size(), 1u) << c.day;
        EXPECT_EQ(derived.kindStacks[0].key, c.day);
    }

    // The day the clocks go forward has 23 hours: 2025-03-30 runs 23:00 to 22:00 UTC.
    const double march30 = 1743292800;  // 00:00 UTC
    // Requests at 23:00 UTC on March 29 (local midnight of March 30), at 21:59:59 UTC, and at
    // 22:00 UTC, which is local midnight of March 31 after the switch.
    const SessionResult spring = session("/b", ToolKind::codex,
                                         {request(march30 - kHour, 1), request(march30 + 22 * kHour - 1, 10),
                                          request(march30 + 22 * kHour, 100)});
    // A 24-hour span from 23:00 UTC would also take the 100 at 22:00 UTC; 11 shows the 23-hour day
    // is used.
    EXPECT_EQ(derive(snapshotOf({spring}), "today", Date{march30 + 12 * kHour}).totalTokens, 11);
}

TEST_F(Dashboard, RowsSearchGuardiansAndOrder) {
    // All requests fall an hour before the anchor, so order cannot come from time alone except for
    // the two ties.
    const double t = kAnchor - kHour;
    SessionResult big = session("/big", ToolKind::codex, {request(t, 50)});
    SessionResult zero = session("/zero", ToolKind::codex, {request(t, 0)});
    SessionResult guardian = session("/guardian", ToolKind::codex, {request(t, 0)});
    guardian.source.isGuardian = true;
    SessionResult busyGuardian = session("/busy-guardian", ToolKind::codex, {request(t, 3)});
    busyGuardian.source.isGuardian = true;
    SessionResult tieA = session("/tie-a", ToolKind::claudeCode, {request(t + 2, 20)});
    SessionResult tieB = session("/tie-b", ToolKind::claudeCode, {request(t + 1, 20)});
    tieB.firstMessage = "Refactor the ÄRGER module";
    const auto snap = snapshotOf({big, zero, guardian, busyGuardian, tieA, tieB});

    const auto all = derive(snap, std::nullopt, Date{kAnchor});
    // Rows run by tokens, highest first, 50, 20, 20, 3, 0, with the tie going to the newer tie-a;
    // a zero-token session stays, a zero-token guardian is dropped, and a busy guardian stays.
    EXPECT_EQ(rowPaths(all), (std::vector<std::string>{"/big", "/tie-a", "/tie-b", "/busy-guardian", "/zero"}));
    EXPECT_EQ(all.rowTokens.at("/zero"), 0);

    // Search folds case beyond ASCII: "ärger" finds "ÄRGER" in the first message.
    EXPECT_EQ(rowPaths(derive(snap, std::nullopt, Date{kAnchor}, false, "ärger")),
              std::vector<std::string>{"/tie-b"});
    // The tool filter keeps only Claude Code rows, in the same order.
    EXPECT_EQ(rowPaths(derive(snap, std::nullopt, Date{kAnchor}, false, "",
                              ToolKind::claudeCode)),
              (std::vector<std::string>{"/tie-a", "/tie-b"}));
    // A search with no match leaves the derivation empty.
    EXPECT_TRUE(derive(snap, std::nullopt, Date{kAnchor}, false, "nothing like it").isEmpty);
}

TEST_F(Dashboard, AllTimeTakesWholeSessionsAndWeekBars) {
    const SessionResult s = session("/a", ToolKind::codex,
                                    {request(kJune2, 5), request(kJune2 + kWeek, 7), request(std::nullopt, 11)});
    // All-time ignores the cycle key given here.
    const auto derived = derive(snapshotOf({s}), Aggregates::cycleKey(kJune2), Date{kJune2}, true);
    // 5 + 7 + 11 = 23 in three requests: whole sessions, undated request included.
    EXPECT_EQ(derived.totalTokens, 23);
    EXPECT_EQ(derived.totalReqs, 3);
    // The undated request has no week, so only two bars remain.
    ASSERT_EQ(derived.kindStacks.size(), 2u);
    // Bars are keyed by ISO week: Monday June 2 opens week 23.
    EXPECT_EQ(derived.kindStacks[0].key, "2025-W23");
    EXPECT_EQ(derived.kindStacks[1].key, "2025-W24");
}

TEST_F(Dashboard, StacksLegendsAndTopTools) {
    const double t = kJune2 + 8 * kHour;
    // The first request names its own model; the second has none and falls back to the session's
    // gpt-5.
    SessionResult a = session("/a", ToolKind::codex,
                              {request(t, 30, 0, 0, "gpt-5-mini"), request(t + 1, 60)});
    a.model = "gpt-5";
    // b has no session model, and its second request carries an empty model of zero tokens.
    SessionResult b = session("/b", ToolKind::claudeCode, {request(t, 10), request(t + 1, 0, 0, 0, "")});
    // Twelve tools whose counts grow with i, so their order is known.
    for (int i = 0; i < 12; ++i) a.tools["tool:" + std::to_string(i)] = {1, i * 10, i};
    const auto snap = snapshotOf({a, b});

    // The filter leaves only the Claude Code session, yet the top tools are the snapshot's.
    const auto claudeOnly = derive(snap, std::nullopt, Date{t}, false, "", ToolKind::claudeCode);
    // tool:11's entry carries 121, its 110 plus 11, and only the eight largest, tool:11 down to
    // tool:4, are kept.
    ASSERT_EQ(claudeOnly.topTools.size(), 8u);
    EXPECT_EQ(claudeOnly.topTools.front(), (TopTool{"tool:11", 1, 121}));
    EXPECT_EQ(claudeOnly.topTools.back().label, "tool:4");
    ASSERT_EQ(claudeOnly.modelStacks.size(), 1u);
    // No model anywhere: "unknown"; an empty request model is used as it stands.
    EXPECT_EQ(claudeOnly.modelStacks[0].parts, (decltype(DayStack::parts){{"unknown", 10}, {"", 0}}));

    const auto both = derive(snap, std::nullopt, Date{t});
    ASSERT_EQ(both.modelStacks.size(), 1u);
    EXPECT_EQ(both.modelStacks[0].parts.at("gpt-5-mini"), 30);
    EXPECT_EQ(both.modelStacks[0].parts.at("gpt-5"), 60);
    // The day's total is 30 + 60 + 10 + 0 = 100.
    EXPECT_EQ(both.modelStacks[0].total, 100);
    // Codex holds 90 of 100, a fraction of 0.9, and is listed first.
    EXPECT_EQ(both.kindLegend, (std::vector<LegendEntry>{{"Codex", 90, 0.9}, {"Claude Code", 10, 0.1}}));
    double fractions = 0;
    for (const auto& entry : both.modelLegend) fractions += entry.fraction;
    EXPECT_NEAR(fractions, 1.0, 1e-12);

    // A stack with all-zero parts still lists both entries, each with fraction 0.
    const auto silent = DashboardAnalytics::legend({DayStack{"2025-06-02", {{"x", 0}, {"y", 0}}, 0}});
    ASSERT_EQ(silent.size(), 2u);
    EXPECT_EQ(silent[0].fraction, 0);
    EXPECT_EQ(silent[1].fraction, 0);
}

TEST_F(Dashboard, RowsFeedTheSessionsCSV) {
    SessionResult s = session("/a", ToolKind::codex, {request(kJune2, 5), request(kJune2 + kWeek, 7)});
    s.firstMessage = "hello";
    // The cycle key for kJune2 takes only the first request into scope.
    const auto derived = derive(snapshotOf({s}), Aggregates::cycleKey(kJune2), Date{kJune2});
    const std::string csv =
        CSVExport::sessionsCSV(derived.rows, derived.rowTokens, derived.rowReqs, {}, {});
    // Requests inside the scope, tokens of the whole session.
    EXPECT_EQ(csv.substr(csv.find('\n') + 1),
              "\"hello\",\"proj\",\"codex\",\"\",1,0,0,0,0,12,\"hello\",\"2025-06-02 02:00\","
              "\"2025-06-09 02:00\"\n");
}

// ---------------------------------------------------------------------------------------
// Project

TEST(ProjectAnalytics, ScopesRowsAndBars) {
    const double monday = kJune2;  // 2025-W23
    // One request names gpt-5-mini, one a week later has no model, and one is undated.
    SessionResult a = session("/a", ToolKind::codex,
                              {request(monday + kHour, 5, 0, 0, "gpt-5-mini"), request(monday + kWeek, 7),
                               request(std::nullopt, 11)});
    a.model = "gpt-5";
    SessionResult b = session("/b", ToolKind::claudeCode, {request(monday + 2 * kHour, 20)});
    // A project differing only in case is a different project and never appears.
    SessionResult other = session("/other", ToolKind::codex, {request(monday, 100)}, "Proj");
    // With no requests, idle shows only in the all-time case.
    SessionResult idle = session("/idle", ToolKind::codex, {});
    const auto snap = snapshotOf({a, b, other, idle});
    const std::string cycle = Aggregates::cycleKey(monday);

    struct Case {
        const char* what;
        std::optional<std::string> cycleKey, weekKey;
        bool allTime;
        std::vector<std::string> rows;
        int64_t tokens, reqs;
        std::vector<std::string> barKeys;
    };
    // A cycle key overrules the week key; with neither, only dated requests count, 5 + 20 + 7 =
    // 32; all time adds the undated 11 and the idle row, 43 in four requests, with week bars. Rows
    // run by in-scope tokens, highest first.
    const std::vector<Case> cases = {
        {"cycle beats week", cycle, "2025-W24", false, {"/b", "/a"}, 25, 2, {"2025-06-02"}},
        {"week only", std::nullopt, "2025-W24", false, {"/a"}, 7, 1, {"2025-06-09"}},
        {"neither", std::nullopt, std::nullopt, false, {"/b", "/a"}, 32, 3, {"2025-06-02", "2025-06-09"}},
        {"all time", cycle, std::nullopt, true, {"/a", "/b", "/idle"}, 43, 4, {"2025-W23", "2025-W24"}},
    };
    for (const auto& c : cases) {
        // Kind breakdown, tokens order, no tool filter, no ids or names.
        const auto derived = ProjectAnalytics::derive(snap, "proj", c.cycleKey, c.weekKey, c.allTime,
                                                      Breakdown::kind, false, std::nullopt, {}, {});
        std::vector<std::string> rows, keys;
        for (const auto& row : derived.rows) rows.push_back(row->path);
        for (const auto& bar : derived.stacks) keys.push_back(bar.key);
        EXPECT_EQ(rows, c.rows) << c.what;
        EXPECT_EQ(derived.totalTokens, c.tokens) << c.what;
        EXPECT_EQ(derived.totalReqs, c.reqs) << c.what;
        EXPECT_EQ(keys, c.barKeys) << c.what;
    }

    // The dashboard's today scope: the requests of the local day of `now`; three days on,
    // nothing.
    const auto today = ProjectAnalytics::derive(snap, "proj", "today", std::nullopt, false, Breakdown::kind,
                                                false, std::nullopt, {}, {}, Date{monday + 5 * kHour});
    // now is 05:00 UTC on June 2, 07:00 local, so the day holds a's 5 and b's 20.
    EXPECT_EQ(today.totalTokens, 25);
    EXPECT_EQ(today.totalReqs, 2);
    ASSERT_EQ(today.stacks.size(), 1u);
    EXPECT_EQ(today.stacks[0].key, "2025-06-02");
    // Seventy-two hours later the local day holds no request at all.
    EXPECT_TRUE(ProjectAnalytics::derive(snap, "proj", "today", std::nullopt, false, Breakdown::kind, false,
                                         std::nullopt, {}, {}, Date{monday + 72 * kHour})
                    .isEmpty);

    // By model, the session's own model names every request; recent order puts the
    // session without activity last.
    const auto byModel = ProjectAnalytics::derive(snap, "proj", std::nullopt, std::nullopt, true,
                                                  Breakdown::model, true, std::nullopt, {}, {});
    std::vector<std::string> recent;
    for (const auto& row : byModel.rows) recent.push_back(row->path);
    // a's last request a week later is newer than b's, and idle has no time at all.
    EXPECT_EQ(recent, (std::vector<std::string>{"/a", "/b", "/idle"}));
    // Fractions are over the 32 dated tokens; the undated 11 has no bar. gpt-5's 12 is a's 5 + 7,
    // and b, with no model, is unknown.
    EXPECT_EQ(byModel.legend, (std::vector<LegendEntry>{{"unknown", 20, 20.0 / 32}, {"gpt-5", 12, 12.0 / 32}}));

    // "PROJ" matches nothing, as project names compare by case.
    EXPECT_TRUE(ProjectAnalytics::derive(snap, "PROJ", std::nullopt, std::nullopt, true, Breakdown::kind,
                                         false, std::nullopt, {}, {}).isEmpty);
    // No snapshot gives an empty result.
    EXPECT_TRUE(ProjectAnalytics::derive(std::nullopt, "proj", std::nullopt, std::nullopt, true,
                                         Breakdown::kind, false, std::nullopt, {}, {}).isEmpty);
}

TEST_F(Dashboard, InsightsJudgeTheScopedTokens) {
    // Inside the cycle the three sub-agents spend 30 of 70 tokens; over their whole
    // lives they would be a sliver of the main session's.
    const double start = kAnchor - kWeek;
    // main spends 40 inside the cycle and 100000 before it.
    std::vector<SessionResult> sessions = {
        session("/main", ToolKind::claudeCode, {request(start + kHour, 40), request(start - kHour, 100000)})};
    for (int i = 0; i < 3; ++i) {
        // Each sub-agent spends 10 inside the cycle and 1000 before; their inside times differ by
        // one second.
        SessionResult sub = session("/sub" + std::to_string(i), ToolKind::claudeCode,
                                    {request(start + 2 * kHour + i, 10), request(start - 2 * kHour, 1000)});
        sub.source.isSubagent = true;
        sessions.push_back(sub);
    }
    const auto derived = derive(snapshotOf(sessions), Aggregates::cycleKey(start), Date{start + kHour});
    // Within the cycle the sub-agents hold 30 of 70 tokens, which yields a single insight.
    ASSERT_EQ(derived.insights.size(), 1u);
    EXPECT_EQ(derived.insights[0].id, "subagents");
    // The sub-agents are listed newest first, sub2 having the latest request.
    EXPECT_EQ(derived.insights[0].sessions, (std::vector<std::string>{"/sub2", "/sub1", "/sub0"}));

    // Taking whole sessions, the sub-agents hold 3030 of 103070 tokens, and no insight appears.
    EXPECT_TRUE(derive(snapshotOf(sessions), std::nullopt, Date{start + kHour}).insights.empty());
}
