/*
 * Tests each insight rule on hand-built sessions: fmt, median and severityFromRaw, then
 * cacheBreaks, startupOverhead, contextConsumers, longContexts, lowCacheProjects, subagentShare
 * and derive. A Scope holds SessionResults whose fields each test fills, then hands a rule a list
 * of pointers to them. Prices supplies the UserDefaults store that the pricing rules read. Most
 * tests walk threshold tables; others compare a whole expected Insight, so a test fixes the
 * titles, details, weights, metrics and session paths along with the severity.
 */
#include "VellumtideCore/Insights.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "core/NameCases.hpp"
#include "core/TempFolder.hpp"

using namespace vt;
using namespace vt::InsightRules;
using Severity = vt::Insight::Severity;
using vt::test::TempFolder;

namespace {

// The sessions of one scope; their addresses stay put while sessions are added.
struct Scope {
    // A deque keeps references to existing elements valid across emplace_back, so the references
    // add returns survive later adds. Erasing from the middle does invalidate them, so tests call
    // list again after an erase.
    std::deque<SessionResult> results;

    SessionResult& add(const std::string& path, const std::string& project = "app") {
        SessionResult& session = results.emplace_back();
        session.path = path;
        session.project = project;
        return session;
    }
    // The pointers reflect the sessions at the time of the call, so call it after the last add or
    // erase.
    Sessions list() const {
        Sessions sessions;
        for (const SessionResult& session : results) sessions.push_back(&session);
        return sessions;
    }
};

// A price store of its own: the built-in table.
struct Prices {
    TempFolder folder;
    UserDefaults store{folder / "defaults.json"};
};

// Rules here yield at most one insight. The helper reports its severity, or nothing when the rule
// stayed quiet.
std::optional<Severity> severityOf(const std::vector<Insight>& found) {
    EXPECT_LE(found.size(), 1u);
    if (found.empty()) return std::nullopt;
    return found.front().severity;
}

// With a null model the request keeps no model of its own, and its re-sent tokens are priced at
// the session's model.
RequestDelta request(int64_t input, int64_t cached, const char* model) {
    RequestDelta delta;
    delta.d.set(TokenKey::input, input);
    delta.d.set(TokenKey::cachedInput, cached);
    if (model) delta.model = Atom::of(model);
    return delta;
}

}  // namespace

TEST(InsightRules, ShortCountsMediansAndSeverities) {
    // Below 1,000 the number is printed as is. Thousands truncate (1,499 is 1K; 999,999 is 1000K,
    // not 1.0M). From a million there is one rounded decimal (1,260,000 is 1.3M). A negative keeps
    // its sign: -2,400 is -2K.
    const std::vector<std::pair<int64_t, std::string>> counts = {
        {0, "0"},       {999, "999"},         {1000, "1K"},         {1499, "1K"},           {150'000, "150K"},
        {999'999, "1000K"}, {1'000'000, "1.0M"}, {1'260'000, "1.3M"}, {2'000'000, "2.0M"}, {-2'400, "-2K"},
        {-999, "-999"},
    };
    for (const auto& [count, text] : counts) EXPECT_EQ(fmt(count), text) << count;

    // Empty gives 0. An even count takes the upper middle after sorting: {9, 1} sorts to 1, 9 and
    // gives 9; {4, 1, 3, 2} gives 3.
    EXPECT_EQ(median({}), 0);
    EXPECT_EQ(median({5}), 5);
    EXPECT_EQ(median({9, 1}), 9);
    EXPECT_EQ(median({4, 1, 3, 2}), 3);
    EXPECT_EQ(median({7, 1, 4}), 4);

    // Only raw values 0 to 2 map to a severity; 3 and -1 give none. Severities compare in the
    // order info, notice, warning.
    EXPECT_EQ(severityFromRaw(0), Severity::info);
    EXPECT_EQ(severityFromRaw(2), Severity::warning);
    EXPECT_FALSE(severityFromRaw(3));
    EXPECT_FALSE(severityFromRaw(-1));
    EXPECT_LT(Severity::info, Severity::notice);
    EXPECT_GT(Severity::warning, Severity::notice);
}

TEST(InsightRules, CacheBreaksThresholds) {
    struct Case {
        int64_t breaks, rebuilt;
        std::optional<Severity> expected;
    };
    // The rule needs at least 3 breaks and 100,000 re-sent tokens. It is a notice below 1,000,000
    // and a warning from there. Two breaks never fire, however many tokens.
    const std::vector<Case> cases = {
        {3, 99'999, std::nullopt}, {2, 1'000'000, std::nullopt}, {3, 100'000, Severity::notice},
        {3, 999'999, Severity::notice}, {3, 1'000'000, Severity::warning},
    };
    Prices prices;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.breaks) + " breaks, " + std::to_string(c.rebuilt) + " rebuilt");
        // Split over two sessions: the rule sums them.
        Scope scope;
        SessionResult& first = scope.add("a");
        first.insights.cacheBreaks = 1;
        first.insights.rebuiltTokens = c.rebuilt / 2;
        SessionResult& second = scope.add("b");
        second.insights.cacheBreaks = c.breaks - 1;
        // The second session takes the remainder, so the sum is exactly c.rebuilt: 99,999 splits
        // into 49,999 and 50,000.
        second.insights.rebuiltTokens = c.rebuilt - c.rebuilt / 2;
        EXPECT_EQ(severityOf(cacheBreaks(scope.list(), prices.store)), c.expected);
    }
}

TEST(InsightRules, CacheBreaksTexts) {
    Prices prices;
    Scope scope;
    SessionResult& priced = scope.add("/logs/a.jsonl");
    priced.model = "gpt-5";  // 1.25 - 0.125 dollars per million re-sent tokens
    priced.insights.cacheBreaks = 2;
    priced.insights.rebuiltTokens = 100'000;
    priced.insights.breakReasons = {{"idle", 2}, {"compaction", 7}};
    scope.add("/logs/none.jsonl");
    SessionResult& unpriced = scope.add("/logs/b.jsonl");
    unpriced.model = "unknown-model";
    unpriced.insights.cacheBreaks = 1;
    unpriced.insights.rebuiltTokens = 50'000;
    unpriced.insights.breakReasons = {{"model switch", 1}};

    std::vector<Insight> found = cacheBreaks(scope.list(), prices.store);
    ASSERT_EQ(found.size(), 1u);
    // The title sums 2 + 1 breaks and 100K + 50K tokens. The reasons leave out compaction. Only
    // the priced session adds dollars: 100,000 × 1.125 per million is 0.1125, shown as 11¢. The
    // session without breaks is not among the paths.
    const Insight expected{
        "cache-breaks",
        Severity::notice,
        "3 cache rebuilds re-sent 150K tokens",
        "Requests where most of the previous prompt wasn't served from cache: 2 idle, 1 model switch (≈ 11¢ at API "
        "prices).",
        "The prompt cache expires when a session sits idle (5 minutes by default, up to an hour on some plans), so "
        "resuming a big session re-sends all of it. For a new task, start a fresh session (/clear in Claude Code, "
        "/new in Codex) instead of resuming a long one.",
        150'000,
        "150K",
        "tokens re-sent",
        {"/logs/a.jsonl", "/logs/b.jsonl"},
    };
    EXPECT_EQ(found.front(), expected);
}

TEST(InsightRules, CacheBreaksReasonsAdviceAndDollarText) {
    struct Case {
        std::map<std::string, int64_t> reasons;
        std::optional<std::string> model;
        int64_t rebuilt;
        std::string detail;
        std::string adviceStart;
    };
    const std::string opening = "Requests where most of the previous prompt wasn't served from cache: ";
    // With only compactions the reason list is empty, so the opening is followed directly by the
    // dollar text: 160,000 × 1.125 per million is 18¢. Without a model there is no dollar text.
    // Reasons are listed by descending count.
    const std::vector<Case> cases = {
        // Only compactions: no reason list, and the advice for any other reason.
        {{{"compaction", 4}}, "gpt-5", 160'000, opening + " (≈ 18¢ at API prices).", "Something early"},
        {{{"model switch", 2}, {"context changed", 1}}, std::nullopt, 160'000, opening + "2 model switch, 1 context changed.",
         "Each model has its own cache."},
        // Equal counts: ordered by reason. Re-sent tokens worth just under a cent (111,111 at
        // 0.09 dollars per million) give no dollar text.
        {{{"idle", 2}, {"context changed", 2}}, "claude-haiku-5", 111'111, opening + "2 context changed, 2 idle.",
         "Something early"},
    };
    Prices prices;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        Scope scope;
        SessionResult& session = scope.add("a");
        session.model = c.model;
        session.insights.cacheBreaks = 3;
        session.insights.rebuiltTokens = c.rebuilt;
        session.insights.breakReasons = c.reasons;
        std::vector<Insight> found = cacheBreaks(scope.list(), prices.store);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.front().detail, c.detail);
        // rfind from position 0 returning 0 tests that the advice starts with the expected text.
        EXPECT_EQ(found.front().advice.rfind(c.adviceStart, 0), 0u) << found.front().advice;
    }
}

// Re-sent tokens are priced by the model of the request that re-sent them, else the
// session's, as session costs are.
TEST(InsightRules, CacheBreaksPriceEachRebuildByItsRequestModel) {
    struct Case {
        int64_t storedRebuilt;
        std::string dollarText;
    };
    const std::vector<Case> cases = {
        // 100K re-sent by claude-opus-4 (13.5 per million) and 100K by the session's model
        // claude-haiku-4-5 (0.9 per million): 1.35 + 0.09.
        {200'000, "$1.44"},
        // The session's own count holds, shared out in the same proportions.
        {100'000, "72¢"},
    };
    Prices prices;
    for (const Case& c : cases) {
        Scope scope;
        SessionResult& session = scope.add("a");
        session.model = "claude-haiku-4-5";
        session.insights.cacheBreaks = 3;
        session.insights.rebuiltTokens = c.storedRebuilt;
        session.insights.breakReasons = {{"model switch", 3}};
        // Per the case comments, the second and fourth requests are rebuilds. The third is fully
        // cached and the first is not counted as one.
        session.requests = {
            request(10'000, 0, "claude-haiku-4-5"),
            request(100'000, 0, "claude-opus-4"),  // a rebuild of 100K
            request(100'000, 100'000, "claude-opus-4"),
            request(100'000, 0, nullptr),  // a rebuild of 100K, at the session's model
        };
        std::vector<Insight> found = cacheBreaks(scope.list(), prices.store);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NE(found.front().detail.find("(≈ " + c.dollarText + " at API prices)"), std::string::npos)
            << found.front().detail;
    }
}

TEST(InsightRules, StartupOverheadThresholds) {
    struct Case {
        std::vector<int64_t> sizes;
        std::optional<Severity> expected;
    };
    // A group needs two sessions; one session even at 1,000,000 fires nothing. The rule compares
    // the median with 30,000 for a notice and 60,000 for a warning. {10, 30,000} has the
    // upper-middle median 30,000 and so is a notice.
    const std::vector<Case> cases = {
        {{1'000'000}, std::nullopt},         {{29'999, 29'999}, std::nullopt}, {{30'000, 30'000}, Severity::notice},
        {{10, 30'000}, Severity::notice},    {{59'999, 59'999}, Severity::notice},
        {{60'000, 60'000}, Severity::warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sizes));
        Scope scope;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) scope.add("s" + std::to_string(i)).insights.startupInput = c.sizes[i];
        EXPECT_EQ(severityOf(startupOverhead(scope.list())), c.expected);
    }
}

TEST(InsightRules, StartupOverheadGroupsByAgentAndProject) {
    Scope scope;
    // Sets the agent and the first-request size; the project decides the group together with the
    // agent.
    auto add = [&](const std::string& path, ToolKind tool, const std::string& project, std::optional<int64_t> size) -> SessionResult& {
        SessionResult& session = scope.add(path, project);
        session.tool = tool;
        session.insights.startupInput = size;
        return session;
    };
    // The same project under both agents forms two groups; the larger median leads.
    add("c1", ToolKind::codex, "web", 40'000);
    add("k1", ToolKind::claudeCode, "web", 70'000);
    add("c2", ToolKind::codex, "web", 40'000);
    add("k2", ToolKind::claudeCode, "web", 80'000);
    add("k3", ToolKind::claudeCode, "web", 0);                           // no first-request size: not grouped
    add("k4", ToolKind::claudeCode, "web", 900'000).source.isSubagent = true;  // sub-agent: not grouped
    // A session with no first-request size is not grouped either.
    add("k5", ToolKind::claudeCode, "web", std::nullopt);
    add("a1", ToolKind::codex, "api", 35'000);
    add("a2", ToolKind::codex, "api", 36'000);

    std::vector<Insight> found = startupOverhead(scope.list());
    ASSERT_EQ(found.size(), 1u);
    // The Claude Code web group has a median of 80K (upper middle of 70K and 80K), which makes it
    // a warning. Its weight is 80K × 2 sessions = 160,000. The other groups above 30K are Codex
    // web at 40K and Codex api at 36K. The Claude group's advice names CLAUDE.md.
    const Insight expected{
        "startup-overhead",
        Severity::warning,
        "web starts every session at ~80K tokens",
        "Median first-request size across 2 sessions — paid before you type anything, and re-read on every "
        "request. 2 other project(s) are above 30K too.",
        "Trim CLAUDE.md, MCP servers and tool definitions. Disable MCP servers this project doesn't use; each one "
        "ships its full tool schema with every request.",
        160'000,
        "~80K",
        "before your first message",
        {"k1", "k2"},
    };
    EXPECT_EQ(found.front(), expected);

    // With one Claude Code session left, its group no longer counts and the Codex group leads.
    scope.results.erase(scope.results.begin() + 1);
    found = startupOverhead(scope.list());
    ASSERT_EQ(found.size(), 1u);
    // The Codex web group leads at 40K. The api group is now the only other one, so the detail
    // uses the singular wording.
    EXPECT_EQ(found.front().title, "web starts every session at ~40K tokens");
    EXPECT_EQ(found.front().advice.rfind("Trim AGENTS.md, MCP servers and tool definitions.", 0), 0u);
    EXPECT_EQ(found.front().detail,
              "Median first-request size across 2 sessions — paid before you type anything, and re-read on every "
              "request. 1 other project is above 30K too.");
}

// The tiny group is below 30K, so the detail has no sentence about other projects; a 50K median is
// a notice.
TEST(InsightRules, StartupOverheadWithOneQualifyingGroupHasNoOtherText) {
    Scope scope;
    scope.add("a").insights.startupInput = 50'000;
    scope.add("b").insights.startupInput = 50'000;
    scope.add("c", "tiny").insights.startupInput = 1'000;
    scope.add("d", "tiny").insights.startupInput = 1'000;
    std::vector<Insight> found = startupOverhead(scope.list());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().detail,
              "Median first-request size across 2 sessions — paid before you type anything, and re-read on every "
              "request.");
    EXPECT_EQ(found.front().severity, Severity::notice);
}

TEST(InsightRules, ContextConsumersShareThresholds) {
    struct Case {
        int64_t toolShare;  // of 100 attributed tokens, the rest from user messages
        std::optional<Severity> expected;
    };
    // Below 25 % of attributed tokens nothing fires. From 25 % it is a notice and from 40 % a
    // warning. The weight is the share in whole percent.
    const std::vector<Case> cases = {
        {24, std::nullopt}, {25, Severity::notice}, {39, Severity::notice}, {40, Severity::warning}, {100, Severity::warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toolShare);
        Scope scope;
        SessionResult& session = scope.add("a");
        // The second and third fields sum to the share: (share - 4) + 4. The first field, the call
        // count, adds no impact, as a later test shows.
        session.tools["tool:Read"] = {3, c.toolShare - 4, 4};
        // At 100 % no user entry is added, so the tool holds all attributed tokens.
        if (c.toolShare < 100) session.tools["user messages"] = {0, 100 - c.toolShare, 0};
        std::vector<Insight> found = contextConsumers(scope.list());
        EXPECT_EQ(severityOf(found), c.expected);
        if (!found.empty()) {
            EXPECT_EQ(found.front().title, "tool:Read drives " + std::to_string(c.toolShare) + "% of context growth");
            EXPECT_EQ(found.front().metric, std::to_string(c.toolShare) + "%");
            EXPECT_EQ(found.front().weight, c.toolShare);
        }
    }
}

TEST(InsightRules, ContextConsumersCountAnMcpServerAsOne) {
    Scope scope;
    // github's tools add 30 + 15 + 5 = 50 of a total of 100 (the 40 of tool:Read and 10 of user
    // messages make up the rest), so the server has 50 %. githubx is a different server, and
    // tool:Read's 40 % loses to github's 50 %, so only one insight comes out.
    scope.add("a").tools = {{"mcp:github/search", {1, 30, 0}}, {"user messages", {0, 10, 0}}};
    scope.add("b").tools = {{"tool:Read", {1, 40, 0}}};
    scope.add("c").tools = {{"mcp:github/get_file", {1, 15, 5}}};
    scope.add("d").tools = {{"mcp:githubx/get", {1, 0, 0}}};
    std::vector<Insight> found = contextConsumers(scope.list());
    ASSERT_EQ(found.size(), 1u);
    const Insight expected{
        "consumer-mcp:github",
        Severity::warning,
        "MCP server github drives 50% of context growth",
        "Share of attributed input/output impact across tool results and calls in this scope.",
        "Large MCP results stay in context for the rest of the session. Ask for narrower results, or disable the "
        "server when you don't need it.",
        50,
        "50%",
        "of context growth",
        {"a", "c"},
    };
    EXPECT_EQ(found.front(), expected);
}

TEST(InsightRules, ContextConsumersWithNothingToReport) {
    Scope empty;
    empty.add("a").tools = {{"tool:Read", {5, 0, 0}}};  // calls alone carry no impact
    EXPECT_TRUE(contextConsumers(empty.list()).empty());
    Scope onlyUsers;
    // These entries count toward no consumer, so nothing is reported.
    onlyUsers.add("a").tools = {{"user messages", {0, 50, 0}}, {"attachments", {0, 30, 0}},
                                {"assistant output (replayed)", {0, 20, 0}}};
    EXPECT_TRUE(contextConsumers(onlyUsers.list()).empty());
}

// A project, a tool or an MCP server a title names is written as it is: a name from the
// logs can neither break the title's line nor turn the sentence around it. Ids keep the
// names whole.
TEST(InsightRules, TitlesNameProjectsAndToolsAsTheyAre) {
    // Each case gives a raw name and how a title must show it.
    for (const auto& [name, shown, oneLine] : test::namesAsWritten()) {
        SCOPED_TRACE(name);
        Scope startup;
        startup.add("a", name).insights.startupInput = 50'000;
        startup.add("b", name).insights.startupInput = 50'000;
        const std::vector<Insight> heavyStart = startupOverhead(startup.list());
        ASSERT_EQ(heavyStart.size(), 1u);
        EXPECT_EQ(heavyStart.front().title, shown + " starts every session at ~50K tokens");

        Scope cache;
        SessionResult& uncached = cache.add("a", name);
        // 300,000 cached of 3,000,000 input is 10 %.
        uncached.totals.inputTokens = 3'000'000;
        uncached.totals.cachedInputTokens = 300'000;
        const std::vector<Insight> lowCache = lowCacheProjects(cache.list());
        ASSERT_EQ(lowCache.size(), 1u);
        EXPECT_EQ(lowCache.front().title, shown + " only hits the cache 10% of the time");
        EXPECT_EQ(lowCache.front().id, "low-cache-" + name);

        Scope tool;
        tool.add("a").tools = {{"tool:" + name, {1, 60, 0}}};
        const std::vector<Insight> byTool = contextConsumers(tool.list());
        ASSERT_EQ(byTool.size(), 1u);
        EXPECT_EQ(byTool.front().title, "tool:" + shown + " drives 100% of context growth");
        EXPECT_EQ(byTool.front().id, "consumer-tool:" + name);

        if (name.find('/') != std::string::npos) continue;  // a server's name ends at its first "/"
        Scope server;
        server.add("a").tools = {{"mcp:" + name + "/search", {1, 60, 0}}};
        const std::vector<Insight> byServer = contextConsumers(server.list());
        ASSERT_EQ(byServer.size(), 1u);
        EXPECT_EQ(byServer.front().title, "MCP server " + shown + " drives 100% of context growth");
    }
}

TEST(InsightRules, LongContextsThresholds) {
    struct Case {
        std::vector<int64_t> peaks;
        bool fires;
    };
    // The rule fires when at least two sessions peaked at 150,000 or more; 149,999 does not count.
    const std::vector<Case> cases = {
        {{1'000'000}, false}, {{149'999, 150'000}, false}, {{150'000, 150'000}, true}, {{150'000, 10, 400'000}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.peaks));
        Scope scope;
        for (std::size_t i = 0; i < c.peaks.size(); ++i) scope.add("s" + std::to_string(i)).insights.peakInput = c.peaks[i];
        EXPECT_EQ(longContexts(scope.list()).size(), c.fires ? 1u : 0u);
    }
    Scope scope;
    scope.add("a").insights.peakInput = 150'000;
    scope.add("b").insights.peakInput = 20;
    scope.add("c").insights.peakInput = 1'260'000;
    // The title counts only sessions at or above the threshold, and only they are listed. The
    // weight is the largest peak, 1,260,000, shown as 1.3M.
    const Insight expected{
        "long-contexts",
        Severity::notice,
        "2 sessions ran past 150K tokens of context",
        "Largest single request: 1.3M tokens. Every request in a long session re-reads the whole context.",
        "Split long tasks into fresh sessions, or compact earlier. Cached reads are cheaper but still count toward "
        "rate limits.",
        1'260'000,
        "1.3M",
        "largest request",
        {"a", "c"},
    };
    EXPECT_EQ(longContexts(scope.list()), std::vector<Insight>{expected});
}

TEST(InsightRules, LowCacheProjectsThresholds) {
    struct Case {
        int64_t input, cached;
        std::optional<int64_t> hit;
    };
    // The rule needs 2,000,000 input tokens in a project and a cached rate below 0.7. 1,399,999 /
    // 2,000,000 is 69.99995 %, shown as 70.
    const std::vector<Case> cases = {
        {1'999'999, 0, std::nullopt},
        {2'000'000, 1'400'000, std::nullopt},  // a rate of exactly 0.7
        {2'000'000, 1'399'999, 70},
        {2'000'000, 0, 0},
        {4'000'000, 1'000'000, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.input) + " / " + std::to_string(c.cached));
        // The project's sessions are summed, whichever agent wrote them.
        Scope scope;
        SessionResult& codex = scope.add("a", "web");
        // Halves again, with the remainder in the second session, so the project totals are exact.
        codex.totals.inputTokens = c.input / 2;
        codex.totals.cachedInputTokens = c.cached / 2;
        SessionResult& claude = scope.add("b", "web");
        claude.tool = ToolKind::claudeCode;
        claude.totals.inputTokens = c.input - c.input / 2;
        claude.totals.cachedInputTokens = c.cached - c.cached / 2;
        std::vector<Insight> found = lowCacheProjects(scope.list());
        ASSERT_EQ(found.size(), c.hit ? 1u : 0u);
        if (c.hit) {
            EXPECT_EQ(found.front().metric, std::to_string(*c.hit) + "%");
        }
    }
}

TEST(InsightRules, LowCacheProjectsPicksTheLowestRate) {
    Scope scope;
    auto add = [&](const std::string& path, const std::string& project, int64_t input, int64_t cached) {
        SessionResult& session = scope.add(path, project);
        session.totals.inputTokens = input;
        session.totals.cachedInputTokens = cached;
    };
    // good's rate is 50 %, also below 0.7, but only the lowest-rate project is reported. bad sums
    // to 500K / 2.5M = 20 %. small is under 2M input and is not a candidate.
    add("a", "good", 3'000'000, 1'500'000);
    add("b", "bad", 2'500'000, 500'000);
    add("c", "bad", 0, 0);
    add("d", "small", 1'000, 0);
    // The weight is bad's input of 2,500,000. Its empty session c is still listed among the paths.
    const Insight expected{
        "low-cache-bad",
        Severity::notice,
        "bad only hits the cache 20% of the time",
        "2.5M input tokens; well-behaved sessions usually sit above 85%.",
        "Look for many short sessions, frequent model switches, or files that change at the top of the prompt "
        "(memory files, hooks injecting context).",
        2'500'000,
        "20%",
        "cache hits",
        {"b", "c"},
    };
    EXPECT_EQ(lowCacheProjects(scope.list()), std::vector<Insight>{expected});
}

TEST(InsightRules, SubagentShareThresholds) {
    struct Case {
        int subs;
        int64_t subTokens;  // of 100 in the scope
        std::optional<Severity> expected;
    };
    // The rule needs at least three sub-agent sessions, with 30 % of scope tokens for info and 50
    // % for a warning. Two sub-agents stay quiet even at 90 %.
    const std::vector<Case> cases = {
        {3, 29, std::nullopt}, {3, 30, Severity::info}, {3, 49, Severity::info},
        {3, 50, Severity::warning}, {2, 90, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.subs) + " sub-agents, " + std::to_string(c.subTokens) + "%");
        Scope scope;
        TokenMap tokens;
        for (int i = 0; i < c.subs; ++i) {
            SessionResult& sub = scope.add("sub" + std::to_string(i));
            sub.source.isSubagent = true;
            // One sub-agent carries all the sub-agent tokens; the others count toward the three
            // with 0.
            tokens[sub.path] = i == 0 ? c.subTokens : 0;
        }
        scope.add("main");
        tokens["main"] = 100 - c.subTokens;
        EXPECT_EQ(severityOf(subagentShare(scope.list(), tokens, 100)), c.expected);
    }
}

TEST(InsightRules, SubagentShareLeavesGuardiansOut) {
    Scope scope;
    TokenMap tokens;
    auto addSub = [&](const std::string& path, int64_t scoped, int64_t input, int64_t output) -> SessionResult& {
        SessionResult& session = scope.add(path);
        session.source.isSubagent = true;
        session.totals.inputTokens = input;
        session.totals.outputTokens = output;
        tokens[path] = scoped;
        return session;
    };
    addSub("s1", 20, 200'000, 999);   // heavy: reads 200K, writes under 0.5 %
    addSub("s2", 10, 200'000, 1'000);  // exactly 0.5 %: not heavy
    addSub("s3", 10, 199'999, 0);      // under 200K: not heavy
    addSub("g1", 50, 1'000'000, 0).source.isGuardian = true;
    scope.add("main");
    tokens["main"] = 10;

    std::vector<Insight> found = subagentShare(scope.list(), tokens, 100);
    // The guardian is left out of both the count and the share: (20 + 10 + 10) / 100 is 40 %,
    // which is info. s1 is heavy because 999 / 200,000 is under 0.5 %.
    const Insight expected{
        "subagents",
        Severity::info,
        "Sub-agents used 40% of tokens",
        "3 sub-agent sessions in this scope. 1 of them read 200K+ tokens and wrote very little back.",
        "Sub-agents start with a fresh context and re-read what they need. For small lookups, doing it inline is "
        "often cheaper; for big fan-outs, use a cheaper model for the agents.",
        40,
        "40%",
        "of tokens",
        {"s1", "s2", "s3"},
    };
    EXPECT_EQ(found, std::vector<Insight>{expected});

    // Two sub-agents besides the guardian are too few, whatever the share.
    scope.results.erase(scope.results.begin() + 2);
    EXPECT_TRUE(subagentShare(scope.list(), tokens, 100).empty());
}

// Every rule is skipped unless the scope's tokens, summed over its own sessions, are above zero.
TEST(InsightRules, DeriveNeedsTokensInTheScope) {
    Prices prices;
    Scope scope;
    for (const char* path : {"a", "b"}) scope.add(path).insights.peakInput = 500'000;  // long contexts would fire
    EXPECT_TRUE(derive({}, {}, prices.store).empty());
    // Tokens for a path outside the scope do not count, and 5 + -5 sums to zero.
    EXPECT_TRUE(derive(scope.list(), {{"elsewhere", 1000}}, prices.store).empty());
    EXPECT_TRUE(derive(scope.list(), {{"a", 5}, {"b", -5}}, prices.store).empty());
    // One token is enough; the two 500K peaks then fire long contexts.
    EXPECT_EQ(derive(scope.list(), {{"a", 1}}, prices.store).size(), 1u);
}

// Ordering: warnings first, then notices by descending weight. Equal weights fall back to rule
// order, so long contexts comes before low cache. Info comes last even with the largest weight.
TEST(InsightRules, DeriveOrdersBySeverityThenWeightThenRule) {
    Prices prices;
    Scope scope;
    TokenMap tokens;
    // Long contexts: a notice of weight 2,000,000.
    scope.add("long1").insights.peakInput = 2'000'000;
    scope.add("long2").insights.peakInput = 150'000;
    // Low cache: a notice of weight 2,000,000 too, from a later rule.
    SessionResult& uncached = scope.add("big", "big");
    // No cached input gives a 0 % rate; the weight is the 2,000,000 input.
    uncached.totals.inputTokens = 2'000'000;
    // Context consumers: a warning of a small weight.
    scope.add("reader").tools = {{"tool:Read", {1, 40, 0}}};
    // Sub-agents: info, with the largest weight of all.
    for (const char* path : {"sub1", "sub2", "sub3"}) {
        scope.add(path).source.isSubagent = true;
        tokens[path] = 10'000'000;
    }
    // Cache breaks: a notice of weight 999,999, from the first rule.
    SessionResult& breaking = scope.add("breaks");
    breaking.insights.cacheBreaks = 3;
    // With 4 breaks and 999,999 re-sent tokens this is a notice, one token short of a warning.
    breaking.insights.rebuiltTokens = 999'999;
    SessionResult& moreBreaks = scope.add("breaks2");
    moreBreaks.insights.cacheBreaks = 1;
    moreBreaks.insights.rebuiltTokens = 0;
    // 30M of 80M is 37.5 %, which rounds to 38 %, inside the info band.
    tokens["big"] = 50'000'000;  // the sub-agents' 30M are 38 % of the scope

    std::vector<std::string> ids;
    for (const Insight& insight : derive(scope.list(), tokens, prices.store)) ids.push_back(insight.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"consumer-tool:Read", "long-contexts", "low-cache-big", "cache-breaks",
                                             "subagents"}));
}
