/*
 * Drives CacheBreakTracker through short request sequences and checks both the SessionInsights it
 * updates and the prev* fields it carries between calls. Each test builds a fresh tracker and
 * insights, then feeds Requests through observe. observe turns optional values into TokenCounts, a
 * Date and an Atom, and sets pendingCompaction before the call when the request asks for it. The
 * scenarios pin down the break rule: a break needs a previous input of at least 4096 tokens,
 * cached input below half of that, and a healthy predecessor. Its reason is chosen in the order
 * compaction, model switch, idle (a gap of 300 s or more), context changed.
 */
#include "VellumtideCore/Insights.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace vt;

namespace {

// Short alias so scenario rows can leave optional fields empty.
constexpr auto none = std::nullopt;
// Limits used in CountersSaturate to push input, cached and the rebuilt counter past the int64_t
// range.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// One observed request: its input and cached input tokens (a missing key when none), its
// time in seconds, its model (none when empty), and whether the log recorded a compaction
// just before it.
struct Request {
    // Every argument after input defaults to absent, so {10000, 9000} is a request with no time
    // and no model; an empty model string means no model at all.
    Request(std::optional<int64_t> input, std::optional<int64_t> cached = none, std::optional<double> at = none,
            std::string model = "", bool compactionBefore = false)
        : input(input), cached(cached), at(at), model(std::move(model)), compactionBefore(compactionBefore) {}

    std::optional<int64_t> input;
    std::optional<int64_t> cached;
    std::optional<double> at;
    std::string model;
    // When set, observe raises pendingCompaction on the tracker just before this request; the
    // tracker alone decides when the flag is cleared.
    bool compactionBefore;
};

// Only present values are set, so a missing cached key leaves cachedInput unset; the scenarios
// show the tracker reading that as 0.
TokenCounts countsOf(std::optional<int64_t> input, std::optional<int64_t> cached) {
    TokenCounts counts;
    if (input) counts.set(TokenKey::input, *input);
    if (cached) counts.set(TokenKey::cachedInput, *cached);
    return counts;
}

void observe(CacheBreakTracker& tracker, SessionInsights& insights, const Request& request) {
    if (request.compactionBefore) tracker.pendingCompaction = true;
    // Times are offsets in seconds from a fixed base, so the gap between two requests is the
    // difference of their at values; an absent time reaches the tracker as nullopt.
    const std::optional<Date> ts = request.at ? std::optional(Date{1'750'000'000 + *request.at}) : none;
    const Atom model = request.model.empty() ? Atom() : Atom::of(request.model);
    tracker.observe(countsOf(request.input, request.cached), ts, model, insights);
}

using Reasons = std::map<std::string, int64_t>;

// rebuiltTokens is the expected sum of input minus cached over all breaks; compaction entries
// appear in reasons but are left out of cacheBreaks, see the loop below.
struct Scenario {
    std::string name;
    std::vector<Request> requests;
    Reasons reasons;
    int64_t rebuiltTokens;
};

// A healthy first request of 10,000 input tokens that the next one can break.
const Request kWarm{10000, 0, 0, "m1"};

}  // namespace

TEST(CacheBreakTracker, FollowsAConversationStepByStep) {
    CacheBreakTracker tracker;
    SessionInsights insights;

    observe(tracker, insights, {50000, 0, 0, "m1"});
    EXPECT_EQ(insights.startupInput, 50000);
    EXPECT_EQ(insights.peakInput, 50000);
    EXPECT_TRUE(tracker.prevHealthy);  // a first request always counts as healthy
    EXPECT_EQ(insights.cacheBreaks, 0);

    // 49000 cached is at least half of the previous 50000, so this request is healthy and no
    // break.
    observe(tracker, insights, {52000, 49000, 5, "m1"});
    EXPECT_TRUE(tracker.prevHealthy);
    EXPECT_EQ(insights.cacheBreaks, 0);

    // 1000 cached is under half of 52000 after a healthy request, within 300 s and on the same
    // model: a context change that rebuilds 53000 - 1000 = 52000 tokens.
    observe(tracker, insights, {53000, 1000, 15, "m1"});
    EXPECT_EQ(insights.cacheBreaks, 1);
    EXPECT_EQ(insights.breakReasons, (Reasons{{"context changed", 1}}));
    EXPECT_EQ(insights.rebuiltTokens, 52000);
    EXPECT_FALSE(tracker.prevHealthy);

    // Nothing cached, but a break cannot follow a break, and a request this poorly cached is not
    // healthy either.
    observe(tracker, insights, {54000, 0, 20, "m1"});  // its predecessor was a break
    EXPECT_EQ(insights.cacheBreaks, 1);
    EXPECT_FALSE(tracker.prevHealthy);

    // startupInput stays the first input, peakInput is the largest seen, and the prev* fields hold
    // the last request.
    EXPECT_EQ(insights.startupInput, 50000);
    EXPECT_EQ(insights.peakInput, 54000);
    EXPECT_EQ(tracker.prevInput, 54000);
    EXPECT_EQ(tracker.prevTs, Date{1'750'000'020});
    EXPECT_EQ(tracker.prevModel, Atom::of("m1"));
}

// Each row starts from a fresh tracker. With a previous input of 4096, half is 2048, so 2047
// cached breaks and rebuilds 5000 - 2047 = 2953, while 2048 does not break; with 4095 nothing can
// break. Idle needs both times known and a gap of at least 300 s. A time or model missing from a
// request keeps the previous one.
TEST(CacheBreakTracker, ChoosesReasonsAndThresholds) {
    const std::vector<Scenario> scenarios = {
        {"previous input below 4096", {{4095, 0, 0}, {5000, 0, 1}}, {}, 0},
        {"previous input 4096, cached just below half", {{4096, 0, 0}, {5000, 2047, 1}}, {{"context changed", 1}}, 2953},
        {"previous input 4096, cached exactly half", {{4096, 0, 0}, {5000, 2048, 1}}, {}, 0},
        {"no cached key counts 0", {{8000, 0, 0}, {8000, none, 1}}, {{"context changed", 1}}, 8000},
        {"gap of exactly 300 s", {kWarm, {10000, 0, 300, "m1"}}, {{"idle", 1}}, 10000},
        {"gap of 299.9 s", {kWarm, {10000, 0, 299.9, "m1"}}, {{"context changed", 1}}, 10000},
        {"no time stamp now", {kWarm, {10000, 0, none, "m1"}}, {{"context changed", 1}}, 10000},
        {"no time stamp before", {{10000, 0, none, "m1"}, {10000, 0, 900, "m1"}}, {{"context changed", 1}}, 10000},
        {"model switch wins over idle", {kWarm, {10000, 0, 900, "m2"}}, {{"model switch", 1}}, 10000},
        {"unknown model is no switch", {kWarm, {10000, 0, 900}}, {{"idle", 1}}, 10000},
        {"no model before is no switch", {{10000, 0, 0}, {10000, 0, 1, "m2"}}, {{"context changed", 1}}, 10000},
        {"compaction wins over everything",
         {kWarm, {10000, 0, 900, "m2", true}},
         {{"compaction", 1}},
         0},
        {"an absent model keeps the previous one",
         {kWarm, {10000, 9000, 1}, {10000, 0, 2, "m2"}},
         {{"model switch", 1}},
         10000},
        {"an absent time keeps the previous one",
         {kWarm, {10000, 9000}, {10000, 0, 300, "m1"}},
         {{"idle", 1}},
         10000},
        {"an empty request keeps a compaction pending",
         {kWarm, {0, 0, 1, "m1", true}, {none, none, 2, "m1"}, {10000, 0, 3, "m1"}},
         {{"compaction", 1}},
         0},
        {"a request without a break clears a compaction",
         {kWarm, {10000, 9000, 1, "m1", true}, {10000, 0, 2, "m1"}},
         {{"context changed", 1}},
         10000},
        {"cached above input rebuilds nothing",
         {{100000, 0, 0}, {10000, 20000, 1}},
         {{"context changed", 1}},
         0},
        {"a growing prompt, poorly cached, is no break but not healthy",
         {kWarm, {30000, 6000, 1}, {30000, 0, 2}},
         {},
         0},
        {"a healthy request lets the next one break again",
         {kWarm, {10000, 0, 1}, {10000, 5000, 2}, {10000, 0, 3}},
         {{"context changed", 2}},
         20000},
    };
    for (const auto& scenario : scenarios) {
        CacheBreakTracker tracker;
        SessionInsights insights;
        for (const auto& request : scenario.requests) observe(tracker, insights, request);

        // A compaction is recorded as a reason but not counted as a cache break, so cacheBreaks
        // must equal the row's reasons without that entry.
        int64_t counted = 0;
        for (const auto& [reason, count] : scenario.reasons)
            if (reason != "compaction") counted += count;
        EXPECT_EQ(insights.breakReasons, scenario.reasons) << scenario.name;
        EXPECT_EQ(insights.cacheBreaks, counted) << scenario.name;
        EXPECT_EQ(insights.rebuiltTokens, scenario.rebuiltTokens) << scenario.name;
        // Every row ends with any pending compaction consumed, either by a compaction break or by
        // a later request that did not break.
        EXPECT_FALSE(tracker.pendingCompaction) << scenario.name;
    }
}

// Input that is absent, zero or negative leaves tracker and insights exactly as they were,
// including a pending compaction, so such a request neither starts a conversation nor consumes the
// flag.
TEST(CacheBreakTracker, IgnoresRequestsWithoutInput) {
    for (std::optional<int64_t> input : {std::optional<int64_t>(), std::optional<int64_t>(0),
                                         std::optional<int64_t>(-1), std::optional<int64_t>(kMin)}) {
        CacheBreakTracker tracker;
        tracker.pendingCompaction = true;
        SessionInsights insights;
        tracker.observe(countsOf(input, 5), Date{1}, Atom::of("m1"), insights);
        EXPECT_EQ(insights, SessionInsights()) << input.value_or(42);
        EXPECT_TRUE(tracker.pendingCompaction);
        EXPECT_FALSE(tracker.prevInput);
        EXPECT_FALSE(tracker.prevTs);
        EXPECT_FALSE(tracker.prevModel);
    }
}

// After kWarm, kMax input with kMin + 1 cached is below half of 10000 and breaks. kMax minus a
// negative number exceeds int64_t, so rebuiltTokens, already at kMax - 1, stops at kMax instead of
// wrapping.
TEST(CacheBreakTracker, CountersSaturate) {
    CacheBreakTracker tracker;
    SessionInsights insights;
    insights.rebuiltTokens = kMax - 1;
    observe(tracker, insights, kWarm);
    observe(tracker, insights, {kMax, kMin + 1, 1});  // input minus cached leaves the range
    EXPECT_EQ(insights.cacheBreaks, 1);
    EXPECT_EQ(insights.rebuiltTokens, kMax);
    EXPECT_EQ(insights.peakInput, kMax);
}
