#include "VellumtideCore/Aggregator.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ScopedZone.hpp"

using vt::Aggregates;
using vt::Date;
using vt::RateLimitInfo;
using vt::RequestDelta;
using vt::SessionResult;
using vt::TokenKey;
using vt::ToolKind;

namespace {

constexpr double kWeek = Aggregates::cycleLength;
constexpr double kAnchor = 1209600;  // two weeks after the epoch

RequestDelta request(std::optional<double> t, int64_t total, int64_t input = 0) {
    RequestDelta delta;
    if (t) delta.ts = Date{*t};
    delta.d.set(TokenKey::total, total);
    if (input) delta.d.set(TokenKey::input, input);
    return delta;
}

SessionResult session(std::string path, std::string project, std::vector<RequestDelta> requests,
                      ToolKind tool = ToolKind::codex) {
    SessionResult s;
    s.path = std::move(path);
    s.project = std::move(project);
    s.tool = tool;
    s.requests = std::move(requests);
    for (const auto& r : s.requests) s.totals.add(r.d);
    return s;
}

SessionResult limited(std::string path, ToolKind tool, double lastTs, std::optional<double> used,
                      std::optional<int64_t> resetsAt) {
    SessionResult s = session(std::move(path), "p", {}, tool);
    s.lastTs = Date{lastTs};
    s.rateLimit = RateLimitInfo{used, 10080, resetsAt, std::nullopt};
    return s;
}

}  // namespace

TEST(Aggregates, EmptyListWithoutAnchorIsAllZero) {
    const Aggregates agg(std::vector<SessionResult>{}, 7, std::nullopt);
    EXPECT_EQ(agg.filesScanned, 7);
    EXPECT_EQ(agg.sessionsAnalyzed, 0);
    EXPECT_EQ(agg.totals, vt::UsageTotals{});
    EXPECT_TRUE(agg.weeks.empty());
    EXPECT_TRUE(agg.cycles.empty());
    EXPECT_TRUE(agg.daily.empty());
    for (auto slot : agg.hourlyLocal) EXPECT_EQ(slot, 0);
    EXPECT_FALSE(agg.currentScopeKey());
    EXPECT_FALSE(agg.currentCycleKey());
    EXPECT_FALSE(agg.rateLimitDict());
}

TEST(Aggregates, EmptyListWithAnchorHasACurrentCycleButNoScope) {
    const Aggregates agg(std::vector<SessionResult>{}, 0, kAnchor);
    EXPECT_TRUE(agg.cycles.empty());
    EXPECT_FALSE(agg.currentScopeKey(Date{kAnchor - 1}));
    EXPECT_EQ(agg.currentCycleKey(Date{kAnchor - 1}), "604800");
}

TEST(Aggregates, RequestsFallIntoTheCycleThatHoldsThem) {
    struct Case {
        double t;
        const char* key;
    };
    const std::vector<Case> cases = {
        {1209599, "604800"}, {1209600, "1209600"}, {604800, "604800"},
        {604799, "0"},       {0, "0"},             {-1, "-604800"},
        {-604800, "-604800"}, {-604801, "-1209600"},
    };
    for (const auto& c : cases) {
        const Aggregates agg({session("a", "proj", {request(c.t, 5)})}, 1, kAnchor);
        ASSERT_EQ(agg.cycles.size(), 1u) << c.t;
        EXPECT_EQ(agg.cycles.begin()->first, c.key) << c.t;
        EXPECT_EQ(agg.cycles.begin()->second.projects.at("proj").totalTokens, 5) << c.t;
    }
}

TEST(Aggregates, SessionSpanningCyclesAddsEachRequestToItsOwnCycle) {
    // Back and forth across the boundary, so a stale per-session memo would misfile.
    const SessionResult s = session("a", "proj",
                                    {request(kAnchor - 10, 1), request(kAnchor + 10, 2),
                                     request(kAnchor - 5, 4), request(kAnchor + kWeek, 8)});
    SessionResult empty = session("b", "quiet", {});
    empty.requests.push_back(RequestDelta{Date{kAnchor - 3}, {}, {}, {}});
    const Aggregates agg({s, empty}, 2, kAnchor);

    EXPECT_EQ(agg.cycles.at("604800").projects.at("proj").totalTokens, 5);
    EXPECT_EQ(agg.cycles.at("1209600").projects.at("proj").totalTokens, 2);
    EXPECT_EQ(agg.cycles.at("1814400").projects.at("proj").totalTokens, 8);
    // A request without any counts still creates its bucket and project entry.
    EXPECT_EQ(agg.cycles.at("604800").projects.at("quiet"), vt::UsageTotals{});
    EXPECT_EQ(agg.sessionsAnalyzed, 2);
}

TEST(Aggregates, SumsTotalsWeeksDaysAndTools) {
    // 2025-06-02 is a Monday (2025-W23); 2025-06-01 a Sunday (2025-W22).
    const double monday = 1748822400;
    SessionResult a = session("a", "alpha",
                              {request(monday + 60, 10, 7), request(monday - 60, 20, 3),
                               request(std::nullopt, 40, 1)});
    a.tools["tool:read"] = {2, 100, 5};
    SessionResult b = session("b", "beta", {request(monday + 7200, 1)}, ToolKind::claudeCode);
    b.tools["tool:read"] = {1, 10, 1};
    b.tools["user messages"] = {0, 3, 0};
    const Aggregates agg({a, b}, 9, std::nullopt);

    EXPECT_EQ(agg.totals.totalTokens, 71);  // the undated request counts in totals only
    EXPECT_EQ(agg.totals.inputTokens, 11);
    EXPECT_EQ(agg.weeks.at("2025-W23").projects.at("alpha").totalTokens, 10);
    EXPECT_EQ(agg.weeks.at("2025-W23").projects.at("alpha").inputTokens, 7);
    EXPECT_EQ(agg.weeks.at("2025-W23").projects.at("beta").totalTokens, 1);
    EXPECT_EQ(agg.weeks.at("2025-W23").total().totalTokens, 11);
    EXPECT_EQ(agg.weeks.at("2025-W22").projects.at("alpha").totalTokens, 20);
    EXPECT_EQ(agg.daily, (std::map<std::string, int64_t>{{"2025-06-01", 20}, {"2025-06-02", 11}}));
    EXPECT_EQ(agg.tools.at("tool:read"), (vt::ToolStat{3, 110, 6}));
    EXPECT_EQ(agg.tools.at("user messages"), (vt::ToolStat{0, 3, 0}));
    EXPECT_TRUE(agg.cycles.empty());
    EXPECT_EQ(agg.currentScopeKey(), "2025-W23");
}

TEST(Aggregates, LocalHourSlotsFollowTheZoneOffset) {
    struct Case {
        const char* zone;
        double t;
        std::size_t slot;
    };
    const std::vector<Case> cases = {
        {"UTC0", 0, 0},
        {"<-01>1", 0, 23},           // one hour behind UTC: 23:00 the day before
        {"<+0530>-5:30", 0, 5},      // five and a half hours ahead
        {"<+0530>-5:30", -19801, 23},
        {"UTC0", 86399, 23},
    };
    for (const auto& c : cases) {
        vt::test::ScopedZone zone(c.zone);
        const Aggregates agg({session("a", "p", {request(c.t, 3)})}, 1, std::nullopt);
        for (std::size_t slot = 0; slot < 24; ++slot)
            EXPECT_EQ(agg.hourlyLocal[slot], slot == c.slot ? 3 : 0) << c.zone << " " << c.t;
    }
}

TEST(Aggregates, NewestReadingWinsOverallAndPerAgent) {
    const std::vector<SessionResult> sessions = {
        limited("first", ToolKind::codex, 500, 40, 2000),
        limited("second", ToolKind::codex, 500, 60, 3000),  // same time: the first stays
        limited("claude-old", ToolKind::claudeCode, 300, 10, kAnchor),
        limited("claude-new", ToolKind::claudeCode, 400, 20, std::nullopt),
        limited("codex-old", ToolKind::codex, 100, 5, 1000),
    };
    const Aggregates agg(sessions, 0, Aggregates::cycleAnchorFrom(sessions));

    EXPECT_EQ(agg.latestRateLimit->usedPercent, 40);
    EXPECT_EQ(agg.latestRateLimitAsOf, Date{500});
    EXPECT_EQ(agg.latestRateLimitsByTool.at(ToolKind::codex).usedPercent, 40);
    EXPECT_EQ(agg.cycleAnchorsByTool.at(ToolKind::codex), 2000);
    // The newest Claude reading has no reset time: the older anchor stays.
    EXPECT_EQ(agg.latestRateLimitsByTool.at(ToolKind::claudeCode).usedPercent, 20);
    EXPECT_EQ(agg.latestRateLimitsAsOf.at(ToolKind::claudeCode), Date{400});
    EXPECT_EQ(agg.cycleAnchorsByTool.at(ToolKind::claudeCode), kAnchor);
    // The snapshot-wide anchor is the largest reset time of either agent.
    EXPECT_EQ(agg.cycleAnchor, kAnchor);
}

TEST(Aggregates, EmptyReadingsNeverHideARealOne) {
    SessionResult blank = limited("blank", ToolKind::codex, 900, std::nullopt, std::nullopt);
    blank.rateLimit = RateLimitInfo{};
    const std::vector<SessionResult> sessions = {
        blank, limited("real", ToolKind::codex, 100, 33, 5000)};
    const Aggregates agg(sessions, 0, std::nullopt);
    EXPECT_EQ(agg.latestRateLimit->usedPercent, 33);
    EXPECT_EQ(agg.latestRateLimitAsOf, Date{100});
    EXPECT_EQ(agg.latestRateLimitsByTool.at(ToolKind::codex).usedPercent, 33);
    EXPECT_EQ(agg.cycleAnchorsByTool.at(ToolKind::codex), 5000);

    const Aggregates onlyBlank(std::vector<SessionResult>{blank}, 0, std::nullopt);
    EXPECT_FALSE(onlyBlank.latestRateLimit);
    EXPECT_TRUE(onlyBlank.latestRateLimitsByTool.empty());
}

TEST(Aggregates, CurrentCycleIsTheOneHoldingNow) {
    struct Case {
        double now;
        const char* key;
    };
    // Anchor 1209600: the reported cycle is [604800, 1209600); once it has passed, the
    // same tiling goes on.
    const std::vector<Case> cases = {
        {604800, "604800"},
        {1209599, "604800"},
        {1209600, "1209600"},
        {1209600 + 3 * kWeek + 5, "3024000"},
        {604799, "0"},
    };
    Aggregates agg(std::vector<SessionResult>{}, 0, kAnchor);
    agg.cycleAnchorsByTool[ToolKind::claudeCode] = kAnchor + 3600;
    for (const auto& c : cases) {
        EXPECT_EQ(agg.currentCycleKey(Date{c.now}), c.key) << c.now;
        EXPECT_EQ(agg.currentCycleKey(ToolKind::codex, Date{c.now}), std::nullopt);
    }
    EXPECT_EQ(agg.currentCycleKey(ToolKind::claudeCode, Date{kAnchor + 3599}), "608400");
    EXPECT_EQ(agg.currentCycleKey(ToolKind::claudeCode, Date{kAnchor + 3600}), "1213200");

    const Aggregates used({session("a", "p", {request(kAnchor - 5, 1)})}, 1, kAnchor);
    EXPECT_EQ(used.currentScopeKey(Date{kAnchor + 2 * kWeek}), "2419200");
}

TEST(Aggregates, DifferentAnchorsAreJudgedByWholeSeconds) {
    struct Case {
        std::map<ToolKind, double> anchors;
        bool different;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{{ToolKind::codex, 1209600.0}}, false},
        {{{ToolKind::codex, 1209600.0}, {ToolKind::claudeCode, 1209600.7}}, false},
        {{{ToolKind::codex, 1209600.0}, {ToolKind::claudeCode, 604800.0}}, true},
    };
    for (const auto& c : cases) {
        Aggregates agg;
        agg.cycleAnchorsByTool = c.anchors;
        EXPECT_EQ(agg.toolsUseDifferentAnchors(), c.different) << c.anchors.size();
    }
}

TEST(Aggregates, CycleRangeReadsNumericKeysOnly) {
    const auto range = Aggregates::cycleRange("604800");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, Date{604800});
    EXPECT_EQ(range->second, Date{1209600});
    EXPECT_EQ(Aggregates::cycleRange("-604800")->first, Date{-604800});
    for (const char* key : {"today", "", "604800x", " 604800", "inf", "nan"})
        EXPECT_FALSE(Aggregates::cycleRange(key)) << key;
}

TEST(Aggregates, SummaryDocument) {
    Aggregates agg({session("a", "dir/proj", {request(1748822400, 10, 4)}),
                    session("b", "__total__", {request(1748822400, 1)})},
                   2, std::nullopt);
    agg.tools["mcp:srv/tool"] = {1, 2, 3};

    const std::string text = agg.parityJSON();
    EXPECT_NE(text.find("\"rate_limit_latest\": null"), std::string::npos);
    EXPECT_NE(text.find("dir\\/proj"), std::string::npos);   // slashes are escaped
    EXPECT_NE(text.find("mcp:srv\\/tool"), std::string::npos);

    const auto doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["schema"], 1);
    EXPECT_EQ(doc["files_scanned"], 2);
    EXPECT_EQ(doc["sessions_analyzed"], 2);
    EXPECT_EQ(doc["totals"]["total_tokens"], 11);
    EXPECT_EQ(doc["totals"].size(), 6u);
    // A project named like the total member is replaced by the bucket's total.
    EXPECT_EQ(doc["weeks"]["2025-W23"]["__total__"]["total_tokens"], 11);
    EXPECT_EQ(doc["weeks"]["2025-W23"]["dir/proj"]["input_tokens"], 4);
    EXPECT_EQ(doc["tools"]["mcp:srv/tool"],
              (nlohmann::json{{"calls", 1}, {"attrib_input", 2}, {"attrib_output", 3}}));
    EXPECT_FALSE(doc.contains("cycles"));

    agg.latestRateLimit = RateLimitInfo{12.5, std::nullopt, 1209600, "plus"};
    agg.latestRateLimitAsOf = Date{1000.25};
    const auto withLimit = nlohmann::json::parse(agg.parityJSON());
    EXPECT_EQ(withLimit["rate_limit_latest"],
              (nlohmann::json{{"primary",
                               {{"used_percent", 12.5},
                                {"window_minutes", nullptr},
                                {"resets_at", 1209600}}},
                              {"plan_type", "plus"},
                              {"as_of_epoch", 1000.25}}));
}

// ---------------------------------------------------------------------------------------
// The ledger: kept up to date change by change, it must give what the builder gives.

namespace {

using vt::AggregateLedger;
using vt::SessionList;
using vt::SessionRef;

// A set of sessions by path, changed step by step; each step hands the ledger what changed
// and compares its aggregates with the builder's over the same sessions in the same order.
class LedgerWalk {
public:
    void put(SessionResult session) {
        auto made = std::make_shared<const SessionResult>(std::move(session));
        SessionRef& slot = sessions_[made->path];
        changes_.push_back({slot, made});
        slot = std::move(made);
    }
    void drop(const std::string& path) {
        changes_.push_back({sessions_.at(path), nullptr});
        sessions_.erase(path);
    }
    const SessionResult& at(const std::string& path) const { return *sessions_.at(path); }

    // Checks the ledger against the builder, the sessions in path order or reversed.
    void check(bool reversed = false) {
        SessionList list;
        for (const auto& [path, session] : sessions_) list.push_back(session);
        if (reversed) std::reverse(list.refs().begin(), list.refs().end());
        ledger_.update(list, changes_);
        changes_.clear();
        const Aggregates built(list, 17, Aggregates::cycleAnchorFrom(list));
        EXPECT_EQ(ledger_.aggregates(list, 17), built);
    }

private:
    std::map<std::string, SessionRef> sessions_;
    std::vector<AggregateLedger::Change> changes_;
    AggregateLedger ledger_;
};

SessionResult grown(SessionResult s, std::vector<RequestDelta> more) {
    for (auto& r : more) {
        s.totals.add(r.d);
        s.requests.push_back(std::move(r));
    }
    return s;
}

}  // namespace

TEST(AggregateLedger, FollowsSessionsThatComeGrowChangeAndGo) {
    const double day = 86400, monday = 1748822400;
    LedgerWalk walk;
    walk.check();  // nothing yet

    SessionResult a = session("a", "alpha", {request(monday, 10, 7), request(std::nullopt, 5)});
    a.tools["tool:read"] = {2, 100, 5};
    walk.put(a);
    walk.put(session("b", "beta", {request(monday + 3 * day, 1)}, ToolKind::claudeCode));
    walk.check();

    // Growth into a new day, week and hour; a new tool label.
    a = grown(a, {request(monday + 8 * day + 3600, 4, 2), request(monday + 8 * day + 3700, 0)});
    a.tools["tool:shell"] = {1, 3, 0};
    walk.put(a);
    walk.check(true);

    // A request in the middle rewritten (a streamed reply replaced), a label gone.
    a.requests[0].d.set(TokenKey::total, 12);
    a.totals.totalTokens += 2;
    a.tools.erase("tool:read");
    walk.put(a);
    walk.check();

    // A rate limit arrives and sets the cycle anchor: every cycle key is new.
    SessionResult c = limited("c", ToolKind::codex, monday + 9 * day, 40, int64_t(monday + 10 * day));
    c.requests = {request(monday + 9 * day, 3)};
    c.totals.totalTokens = 3;
    walk.put(c);
    walk.check();
    // The same session under another project: every bucket of it moves.
    c.project = "gamma";
    walk.put(c);
    walk.check(true);
    // Growth with the anchor unchanged; then the only request of a day shrinks away.
    walk.put(grown(walk.at("c"), {request(monday + 9 * day + 60, 6)}));
    walk.check();
    walk.put(session("b", "beta", {}, ToolKind::claudeCode));
    walk.check();

    walk.drop("a");
    walk.drop("b");
    walk.check();
    walk.drop("c");
    walk.check();
}

TEST(AggregateLedger, ChoosesTheNewestReadingInTheOrderGiven) {
    LedgerWalk walk;
    walk.put(limited("x", ToolKind::codex, 500, 40, 2000));
    walk.put(limited("y", ToolKind::codex, 500, 60, 3000));  // same time: the first met wins
    walk.check();
    walk.check(true);
    walk.put(limited("y", ToolKind::codex, 400, 60, std::nullopt));
    walk.check(true);
}

TEST(AggregateLedger, SumsNearTheEndsOfTheRangeAsTheBuilderDoes) {
    // Saturating sums depend on their order: max + 1 - 1 gives max - 1, but 1 - 1 + max
    // gives max. The ledger must not take a part out of such a sum.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const double t = 1748822400;
    LedgerWalk walk;
    walk.put(session("a", "p", {request(t, kMax)}));
    walk.put(session("b", "p", {request(t, 1)}));
    walk.put(session("c", "p", {request(t, -1)}));
    walk.check();
    walk.check(true);
    walk.drop("b");
    walk.check();
    walk.put(session("a", "p", {request(t, 5)}));  // back inside the range: exact again
    walk.check(true);
    walk.put(session("b", "p", {request(t, 7)}));
    walk.put(session("c", "p", {request(t, -7)}));
    walk.check();
    walk.put(session("a", "p", {request(t, kMax)}));  // one change takes it to the end
    walk.check();
}

TEST(AggregateLedger, SumsManySessionsInPartsAsTheBuilderDoes) {
    // Enough sessions for the sums to be made in parallel parts, with projects, days,
    // weeks and tool labels shared across the parts; then the same near the 64-bit end,
    // where only the builder's order gives the builder's result.
    const double monday = 1748822400, day = 86400;
    LedgerWalk walk;
    for (int i = 0; i < 600; ++i) {
        SessionResult s = session("s" + std::to_string(1000 + i), "p" + std::to_string(i % 7),
                                  {request(monday + (i % 40) * day + i, 1 + i % 13, i % 5),
                                   request(monday + (i % 23) * day + 3600, 2 * i)},
                                  i % 3 ? ToolKind::codex : ToolKind::claudeCode);
        s.tools["tool:t" + std::to_string(i % 11)] = {1, i, 2};
        walk.put(std::move(s));
    }
    SessionResult anchor = limited("s9999", ToolKind::codex, monday + 20 * day, 40, int64_t(monday + 24 * day));
    anchor.requests = {request(monday + 20 * day, 3)};
    walk.put(anchor);  // cycles too
    walk.check();
    walk.check(true);
    // A tool label goes with the last session that has it, whichever part counted it.
    for (int i = 0; i < 600; i += 11) walk.drop("s" + std::to_string(1000 + i));
    walk.check();

    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    walk.put(session("s1000", "p0", {request(monday, kMax)}));
    walk.put(session("s1599", "p0", {request(monday, -kMax)}));
    walk.check();
    walk.check(true);
}
