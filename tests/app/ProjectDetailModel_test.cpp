// The project detail's model: its memo key and the rules of its texts, the derivation
// that runs when the detail appears and when a picker changes (and for nothing else),
// the stale results it drops, and opening a session once its full result has loaded.
#include "VellumtideApp/dashboard/ProjectDetailModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <QSignalSpy>

#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideCore/VTDate.hpp"
#include "app/DashboardFixture.hpp"
#include "app/Derivations.hpp"
#include "app/StateFixture.hpp"
#include "app/WindowTestEnvironment.hpp"

using namespace vt;
using namespace vt::test;

namespace {

// Registered during static initialisation, so gtest sets the window environment up before any test
// here runs. gtest owns the object, and the pointer is kept only so the call can sit at namespace
// scope.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// The key of the cycle that starts one cycle length before kReset, which is the default scope of
// make() below. The totals further down show that d's request of three weeks back falls outside
// it.
const std::string kCurrentCycle = Aggregates::cycleKey(kReset - Aggregates::cycleLength);

// The project "vellumtide": a (3000 tokens today), r (a guardian's review, 1000 today),
// c (Claude Code, 4000 today), y (60 yesterday) and d (500 three weeks ago, 700 today);
// and one session of another project.
std::vector<SessionResult> sessions() {
    // r is a review twice over: by its model and by the guardian flag set next.
    // ProjectDetailRules::isReview below accepts either one alone.
    SessionResult review =
        session("/logs/r.jsonl", ToolKind::codex, "vellumtide", {{kNow - 4 * kHour, 1000}}, "codex-auto-review");
    review.source.isGuardian = true;
    return {
        session("/logs/c.jsonl", ToolKind::claudeCode, "vellumtide", {{kNow - 1 * kHour, 4000}}, "claude-sonnet-4",
                "Tray menu order"),
        session("/logs/a.jsonl", ToolKind::codex, "vellumtide", {{kNow - 3 * kHour, 1000}, {kNow - 2 * kHour, 2000}},
                "gpt-5", "Fix the tray icon"),
        session("/logs/d.jsonl", ToolKind::codex, "vellumtide", {{kNow - 21 * kDay, 500}, {kNow - 2 * kHour, 700}},
                std::nullopt, "Old tray work"),
        review,
        session("/logs/y.jsonl", ToolKind::codex, "vellumtide", {{kNow - 1 * kDay, 60}}, "gpt-5", "Yesterday"),
        session("/logs/b.jsonl", ToolKind::codex, "harbor", {{kNow - 5 * kHour, 9000}}, "gpt-5", "Chart flicker"),
    };
}

// Reads the rows' paths in the order the derivation listed them, so a test checks both which
// sessions made the scope and how they were ordered.
std::vector<std::string> paths(const ProjectDerived& derived) {
    std::vector<std::string> found;
    for (const SessionRef& row : derived.rows) found.push_back(row->path);
    return found;
}

// ---------------------------------------------------------------------------------------
// Rules

TEST(ProjectDetailRules, MemoKeyJoinsSevenComponents) {
    // Each expected key joins the seven arguments with "|". The time is written with a decimal
    // part and 0.0 when absent, the flag as true or false, the breakdown by its label, the tool as
    // all, codex or claude, each missing key as "-", and the recent flag last.
    const struct {
        const char* name;
        std::optional<Date> time;
        bool allTime;
        Breakdown breakdown;
        std::optional<ToolKind> tool;
        std::optional<std::string> cycleKey, weekKey;
        bool recent;
        std::string key;
    } cases[] = {
        {"no snapshot, no keys", std::nullopt, false, Breakdown::kind, std::nullopt, std::nullopt, std::nullopt, true,
         "0.0|false|By type|all|-|-|true"},
        {"a whole second keeps its point", Date{1781795045}, true, Breakdown::model, ToolKind::codex, "1781363045",
         std::nullopt, false, "1781795045.0|true|By model|codex|1781363045|-|false"},
        {"a week key and the dashboard's today", Date{0.25}, false, Breakdown::kind, ToolKind::claudeCode, "today",
         "2026-W25", true, "0.25|false|By type|claude|today|2026-W25|true"},
    };
    // All three cases run in one test, so a failure names its case in the message.
    for (const auto& c : cases)
        EXPECT_EQ(ProjectDetailRules::memoKey(c.time, c.allTime, c.breakdown, c.tool, c.cycleKey, c.weekKey, c.recent),
                  c.key)
            << c.name;
}

// start is kNow, which the expectations show falls on Jun 18. The end date is added only when it
// lies more than 86400 seconds after the start, so 86400 gives one date and 86401 gives two, and a
// missing end reads as the start alone.
TEST(ProjectDetailRules, DateRangeShowsTheEndOnlyPastOneDay) {
    const Date start{kNow};
    EXPECT_EQ(ProjectDetailRules::dateRange(start, std::nullopt), QStringLiteral("Jun 18"));
    EXPECT_EQ(ProjectDetailRules::dateRange(start, start + 3600), QStringLiteral("Jun 18"));
    EXPECT_EQ(ProjectDetailRules::dateRange(start, start + 86400), QStringLiteral("Jun 18")) << "exactly one day";
    EXPECT_EQ(ProjectDetailRules::dateRange(start, start + 86401), QStringLiteral("Jun 18 - Jun 19")) << "just over";
    EXPECT_EQ(ProjectDetailRules::dateRange(start, start + 10 * 86400), QStringLiteral("Jun 18 - Jun 28"));
}

TEST(ProjectDetailRules, ShareBarsAndLegendShares) {
    const struct {
        int64_t tokens, total;
        double width;
    } bars[] = {{500, 1000, 35}, {1000, 1000, 70}, {0, 1000, 0}, {5, 0, 0}, {5, -7, 0}, {3, 1, 210}};
    // The widths follow a 70-pixel bar scaled by tokens over total: 500 of 1000 is 35 and 1000 of
    // 1000 is 70. A total of zero or below gives 0, and nothing caps the share, so 3 of 1 draws
    // 210.
    for (const auto& bar : bars)
        EXPECT_DOUBLE_EQ(ProjectDetailRules::shareWidth(bar.tokens, bar.total), bar.width)
            << bar.tokens << " of " << bar.total;

    // Shares round to whole percents inside parentheses: 0.125 goes up to 13% and 0.004 down to
    // 0%.
    EXPECT_EQ(ProjectDetailRules::shareText(0.125), QStringLiteral("(13%)"));
    EXPECT_EQ(ProjectDetailRules::shareText(0.004), QStringLiteral("(0%)"));
    EXPECT_EQ(ProjectDetailRules::shareText(1), QStringLiteral("(100%)"));
}

TEST(ProjectDetailRules, ReviewTagScopeLabelAndEmptyText) {
    // Only the model and the guardian flag vary among these four sessions, to show which of them
    // makes a review; a session with neither is not one.
    SessionResult plain = session("/p", ToolKind::codex, "p", {}, "gpt-5");
    SessionResult byModel = session("/m", ToolKind::codex, "p", {}, "codex-auto-review");
    SessionResult guardian = session("/g", ToolKind::codex, "p", {}, "gpt-5");
    guardian.source.isGuardian = true;
    SessionResult noModel = session("/n", ToolKind::codex, "p", {});
    EXPECT_FALSE(ProjectDetailRules::isReview(plain));
    EXPECT_TRUE(ProjectDetailRules::isReview(byModel)) << "the review model alone is enough";
    EXPECT_TRUE(ProjectDetailRules::isReview(guardian));
    EXPECT_FALSE(ProjectDetailRules::isReview(noModel));

    // The labels carry the year unless it is the present one.
    EXPECT_EQ(ProjectDetailRules::scopeLabel(kCurrentCycle, "2026-W20"),
              QString::fromStdString(VTDate::cycleLabel(kCurrentCycle)))
        << "the cycle before the week";
    // With no cycle, a well-formed week key is labelled by VTDate's week-start label; 2026-W25
    // begins on Jun 15.
    EXPECT_EQ(ProjectDetailRules::scopeLabel(std::nullopt, "2026-W25"),
              QString::fromStdString(VTDate::weekStartLabel("2026-W25")));
    EXPECT_TRUE(ProjectDetailRules::scopeLabel(std::nullopt, "2026-W25").startsWith(QStringLiteral("Jun 15")));
    // "today" and a week key not in ISO form pass through unchanged, and no key at all reads "This
    // week".
    EXPECT_EQ(ProjectDetailRules::scopeLabel("today", std::nullopt), QStringLiteral("today"));
    EXPECT_EQ(ProjectDetailRules::scopeLabel(std::nullopt, "no week"), QStringLiteral("no week"));
    EXPECT_EQ(ProjectDetailRules::scopeLabel(std::nullopt, std::nullopt), QStringLiteral("This week"));

    // The project name sits inside curly quotes at the start of the text.
    EXPECT_EQ(ProjectDetailRules::emptyText("atlas"),
              QStringLiteral("\u201catlas\u201d has no sessions inside the selected range. Widen the cycle/week scope, "
                             "or switch to All time."));
}

TEST(ProjectDetailRules, OpenedWithNeitherKeyTheFirstScopeIsTheCurrentISOWeek) {
    // kNow is the Thursday of 2026-W25, so these added seconds reach the last second of its Sunday
    // in UTC. One second more lands in W26, so the week turns at Monday 00:00 UTC.
    const double sundayLast = kNow + 3 * kDay + 8 * kHour + 55 * 60 + 54;  // 2026-06-21 23:59:59 UTC
    const struct {
        const char* name;
        std::optional<std::string> cycleKey, weekKey;
        double now;
        std::optional<std::string> week;
    } cases[] = {
        {"a cycle scopes by itself", kCurrentCycle, std::nullopt, kNow, std::nullopt},
        {"so does the dashboard's today", "today", std::nullopt, kNow, std::nullopt},
        {"a week given", std::nullopt, "2026-W22", kNow, "2026-W22"},
        {"neither: this Thursday's week", std::nullopt, std::nullopt, kNow, "2026-W25"},
        {"neither: to the end of its Sunday", std::nullopt, std::nullopt, sundayLast, "2026-W25"},
        {"neither: from the next Monday on", std::nullopt, std::nullopt, sundayLast + 1, "2026-W26"},
    };
    // scopeWeekKey yields no week whenever a cycle key is given, "today" included. It returns a
    // given week unchanged, and only with neither key does it derive the ISO week of the given
    // time.
    for (const auto& c : cases)
        EXPECT_EQ(ProjectDetailRules::scopeWeekKey(c.cycleKey, c.weekKey, Date{c.now}), c.week) << c.name;
}

// ---------------------------------------------------------------------------------------
// The model

class ProjectDetail : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is set before start(), and the sessions are published before any model exists,
        // so the first derivation already sees them.
        fixture.now = Date{kNow};
        fixture.start();
        publish(dashboardSnapshot(sessions()));
    }

    // With hold set, each derivation the model starts waits on held until finish is called with
    // its start index, 0 for the first; otherwise the runner from runAtOnce is used. Assigning
    // model destroys any model made earlier in the same test.
    ProjectDetailModel& make(std::optional<std::string> cycleKey = kCurrentCycle,
                             std::optional<std::string> weekKey = std::nullopt, bool hold = false) {
        ProjectDetailEnvironment environment;
        environment.runner = hold ? held.runner() : runAtOnce();
        // A fixed clock makes the neither-key scope resolve to 2026-W25 on every run.
        environment.clock = [] { return Date{kNow}; };
        model = std::make_unique<ProjectDetailModel>(*fixture.state, "vellumtide", std::move(cycleKey),
                                                     std::move(weekKey), std::move(environment));
        return *model;
    }

    void publish(const Engine::Snapshot& snapshot) {
        // Asks the state for a refresh only when nothing is already waiting on the engine. It then
        // drains events, so the state and any model have taken the snapshot before the test reads
        // them.
        if (fixture.engine->waiting.empty()) fixture.state->refresh();
        fixture.publish(snapshot);
        drainEvents();
    }

    // The scans queued before a full-result load, finished with the logs unchanged.
    void finishScans() {
        // Answers each scan at the head of the engine's queue with the state's current snapshot.
        // It stops at the first entry that is not a scan, which leaves the full-result load at the
        // front for finishResult.
        while (!fixture.engine->waiting.empty() && fixture.engine->waiting.front().scan)
            fixture.publish(*fixture.state->publication().snapshot);
    }

    int fullResultLoads() const {
        // Counts the engine's events that start with "full result", which tells how many
        // full-result loads the model asked for.
        return int(std::count_if(fixture.engine->events.begin(), fixture.engine->events.end(),
                                 [](const std::string& event) { return event.starts_with("full result"); }));
    }

    StateFixture fixture;
    Held held;
    std::unique_ptr<ProjectDetailModel> model;
};

TEST_F(ProjectDetail, ScopesFollowTheKeysItWasOpenedWith) {
    const struct {
        const char* name;
        std::optional<std::string> cycleKey, weekKey;
        std::vector<std::string> rows;  // by the recent-first order
        // Worked totals: the current cycle takes c 4000, a 3000, d 700, r 1000 and y 60, for 8760.
        // Today drops y, giving 8700. W22 holds only d's request of 21 days back, 500. With
        // neither key, Thursday's week still holds yesterday's y, so again 8760.
        int64_t tokens;
    } cases[] = {
        {"the current cycle", kCurrentCycle, std::nullopt,
         {"/logs/c.jsonl", "/logs/a.jsonl", "/logs/d.jsonl", "/logs/r.jsonl", "/logs/y.jsonl"}, 8760},
        {"the dashboard's today", "today", std::nullopt,
         {"/logs/c.jsonl", "/logs/a.jsonl", "/logs/d.jsonl", "/logs/r.jsonl"}, 8700},
        {"an ISO week", std::nullopt, "2026-W22", {"/logs/d.jsonl"}, 500},
        {"neither key: this week", std::nullopt, std::nullopt,
         {"/logs/c.jsonl", "/logs/a.jsonl", "/logs/d.jsonl", "/logs/r.jsonl", "/logs/y.jsonl"}, 8760},
    };
    for (const auto& c : cases) {
        // Each case makes a fresh model, replacing the previous one, and drains events after
        // appear before reading its figures.
        ProjectDetailModel& m = make(c.cycleKey, c.weekKey);
        m.appear();
        drainEvents();
        ASSERT_TRUE(m.derived()) << c.name;
        EXPECT_EQ(paths(*m.derived()), c.rows) << c.name;
        EXPECT_EQ(m.derived()->totalTokens, c.tokens) << c.name;
    }
}

TEST_F(ProjectDetail, PickerChangeShowsLoadingAndDerivesAgainWhileSnapshotAndToolDoNot) {
    ProjectDetailModel& m = make(kCurrentCycle, std::nullopt, true);
    QSignalSpy changed(&m, &ProjectDetailModel::derivedChanged);
    m.appear();
    // appear starts exactly one derivation, and derived() stays empty until it finishes.
    ASSERT_EQ(held.started(), 1u);
    EXPECT_FALSE(m.derived()) << "loading until the first figures come";
    held.finish(0);
    drainEvents();
    ASSERT_TRUE(m.derived());
    // Once the result lands, the key it was made for matches the model's current memo key.
    EXPECT_EQ(m.derivedKey(), m.memoKey());
    const auto shown = m.derived();

    // A new snapshot and another tool filter leave the figures as they are.
    std::vector<SessionResult> more = sessions();
    // n adds 123 Codex tokens to the project an hour before kNow, carried by the snapshot at kNow
    // + 60.
    more.push_back(session("/logs/n.jsonl", ToolKind::codex, "vellumtide", {{kNow - kHour, 123}}, "gpt-5", "New"));
    publish(dashboardSnapshot(more, kNow + 60));
    fixture.state->setToolFilter(ToolKind::codex);
    drainEvents();
    // Neither the snapshot nor the tool filter started a derivation, and derived still points to
    // the same result.
    EXPECT_EQ(held.started(), 1u);
    EXPECT_EQ(m.derived(), shown);
    EXPECT_NE(m.memoKey(), m.derivedKey()) << "both enter the key the next derivation is made for";

    // Each picker clears the figures and derives with the newest snapshot and filter.
    const std::function<void()> pickers[] = {[&] { m.setBreakdown(Breakdown::model); },
                                             [&] { m.setSortByRecent(false); },
                                             [&] { m.setScopeAllTime(true); }};
    // started counts the derivations so far. Each picker must add exactly one, and finishing index
    // started - 1 completes the newest.
    std::size_t started = 1;
    for (const auto& choose : pickers) {
        choose();
        EXPECT_FALSE(m.derived()) << "the loading state shows";
        ASSERT_EQ(held.started(), ++started);
        held.finish(started - 1);
        drainEvents();
        ASSERT_TRUE(m.derived());
        EXPECT_EQ(m.derivedKey(), m.memoKey());
        const auto rows = paths(*m.derived());
        // n being listed shows the new derivation read the newest snapshot, and c missing shows it
        // applied the Codex filter set earlier.
        EXPECT_NE(std::find(rows.begin(), rows.end(), "/logs/n.jsonl"), rows.end());
        EXPECT_EQ(std::find(rows.begin(), rows.end(), "/logs/c.jsonl"), rows.end()) << "Codex alone";
    }
    // Over all time with Codex alone, b drops out as another project's session and c as Claude
    // Code's, which leaves five rows.
    EXPECT_EQ(m.derived()->rows.size(), 5u) << "all time, Codex: a, d, n, r, y";

    // Choosing what is already chosen derives nothing.
    m.setScopeAllTime(true);
    // The scope is already all time, so the count stays where the last picker left it.
    EXPECT_EQ(held.started(), started);
}

TEST_F(ProjectDetail, ALateResultOfAnEarlierChoiceIsDropped) {
    ProjectDetailModel& m = make(kCurrentCycle, std::nullopt, true);
    m.appear();
    // appear, the scope and the breakdown each start a derivation, indices 0, 1 and 2, and only
    // the last matches the memo key.
    m.setScopeAllTime(true);
    m.setBreakdown(Breakdown::model);
    ASSERT_EQ(held.started(), 3u);
    held.finish(2);
    drainEvents();
    ASSERT_TRUE(m.derived());
    const auto newest = m.derived();
    // By model over all time, claude-sonnet-4 leads with c's 4000, ahead of gpt-5's 3060 from a
    // and y.
    EXPECT_EQ(newest->legend.front().label, "claude-sonnet-4") << "by model, over all time";
    // The two earlier derivations finish after the newest; their results are dropped, and derived
    // keeps the same pointer.
    held.finish(0);
    held.finish(1);
    drainEvents();
    EXPECT_EQ(m.derived(), newest);
}

TEST_F(ProjectDetail, OpeningASessionWaitsForItsFullResult) {
    ProjectDetailModel& m = make();
    m.appear();
    drainEvents();
    ASSERT_TRUE(m.derived());
    // In recent-first order, c, last active an hour before kNow, comes first and a second.
    const SessionRef a = m.derived()->rows[1];
    const SessionRef c = m.derived()->rows[0];
    ASSERT_EQ(a->path, "/logs/a.jsonl");
    QSignalSpy opened(&m, &ProjectDetailModel::inspectorRowChanged);

    m.openSession(a);
    EXPECT_EQ(m.busyPath(), "/logs/a.jsonl");
    // Opening the session already loading again starts no second load.
    m.openSession(a);
    EXPECT_EQ(fullResultLoads(), 1) << "a second click on a loading session does nothing";
    m.openSession(c);
    // Opening c while a still loads starts c's own load and moves busyPath to c. No sheet opens
    // until a result arrives.
    EXPECT_EQ(m.busyPath(), "/logs/c.jsonl") << "the newer load shows";
    EXPECT_EQ(fullResultLoads(), 2);
    EXPECT_EQ(opened.count(), 0);

    finishScans();
    // a's load is answered first, so the sheet shows a with its figures in the scope: two requests
    // and 3000 tokens. busyPath clears even though c's load is still open.
    finishResult(*fixture.engine, *a);
    ASSERT_TRUE(m.inspectorRow());
    EXPECT_EQ(m.inspectorRow()->id, "/logs/a.jsonl");
    EXPECT_EQ(m.inspectorRow()->name, "Fix the tray icon");
    EXPECT_EQ(m.inspectorRow()->requests, 2) << "the figures in the scope";
    EXPECT_EQ(m.inspectorRow()->tokens, 3000);
    EXPECT_EQ(m.busyPath(), std::nullopt) << "whichever load ends first clears it";

    // A load that fails opens the sheet all the same.
    finishResult(*fixture.engine, std::nullopt);
    ASSERT_TRUE(m.inspectorRow());
    EXPECT_EQ(m.inspectorRow()->id, "/logs/c.jsonl");
    // Closing the sheet clears the inspector row.
    m.closeSessionSheet();
    EXPECT_FALSE(m.inspectorRow());
}

}  // namespace
