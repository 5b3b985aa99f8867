// The dashboard's model: the memo key and the derivation that follows it (stale results
// dropped, old figures kept while a new one runs), the scope bindings, the sessions
// table's rows, the exports, the hand-off from the popover, the session presentation
// and the menu commands' callbacks.
#include "VellumtideApp/dashboard/DashboardModel.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "VellumtideApp/dashboard/DashboardCommandRouter.hpp"
#include "VellumtideApp/state/AppState.hpp"
#include "VellumtideCore/VTDate.hpp"
#include "app/DashboardFixture.hpp"
#include "app/Derivations.hpp"
#include "app/StateFixture.hpp"
#include "app/WindowTestEnvironment.hpp"

using namespace vt;
using namespace vt::test;

namespace {

// One zone and one locale for every date text below.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// The current cycle is the one that began one cycle length before the fixture's reset time; it is
// the key the memo key and the cycle menu use when no other cycle is chosen.
const std::string kCurrentCycle = Aggregates::cycleKey(kReset - Aggregates::cycleLength);

// Four sessions: two Codex and one Claude Code in the current cycle, and one Codex
// session of three weeks ago.
std::vector<SessionResult> fourSessions() {
    // Session d has one request three weeks back and one two hours back, so in the current cycle
    // it counts 700 tokens and over all time 1200; it has no model, so it shows a dash.
    return {
        session("/logs/a.jsonl", ToolKind::codex, "vellumtide", {{kNow - 3 * kHour, 1000}, {kNow - 2 * kHour, 2000}},
                "gpt-5", "Fix the tray icon"),
        session("/logs/b.jsonl", ToolKind::codex, "harbor", {{kNow - 5 * kHour, 9000}}, "gpt-5", "Chart flicker"),
        session("/logs/c.jsonl", ToolKind::claudeCode, "atlas", {{kNow - 1 * kHour, 4000}}, "claude-sonnet-4",
                "Tray menu order"),
        session("/logs/d.jsonl", ToolKind::codex, "vellumtide", {{kNow - 21 * kDay, 500}, {kNow - 2 * kHour, 700}},
                std::nullopt, "Old tray work"),
    };
}

class Dashboard : public ::testing::Test {
protected:
    void SetUp() override {
        // The state's clock is fixed before it starts, so everything it derives is measured from
        // kNow.
        fixture.now = Date{kNow};
        fixture.start();
    }

    // The model, deriving at once unless the test holds the derivations.
    DashboardModel& make(bool hold = false) {
        // hold selects the Held runner, which queues each derivation until the test finishes it by
        // index; otherwise each derivation runs at once. Clock, prices and dialogs are fixed as
        // well, so nothing depends on the real time or real files.
        DashboardEnvironment environment;
        environment.runner = hold ? held.runner() : runAtOnce();
        environment.clock = [] { return Date{kNow}; };
        environment.prices = &fixture.defaults;
        environment.dialogs = &dialogs;
        // Replaces any earlier model, so a test gets a fresh one each time it calls make.
        model = std::make_unique<DashboardModel>(*fixture.state, std::move(environment));
        return *model;
    }

    // Publishes the snapshot as the result of a scan; a rescan is started when none waits.
    void publish(const Engine::Snapshot& snapshot) {
        if (fixture.engine->waiting.empty()) fixture.state->refresh();
        // drainEvents delivers the queued notifications, so the model has seen the publication
        // when publish returns.
        fixture.publish(snapshot);
        drainEvents();
    }

    std::vector<std::string> rowPaths() const {
        std::vector<std::string> paths;
        // The derived rows' paths in their derived order; a derivation must already exist.
        for (const SessionRef& row : model->derived()->rows) paths.push_back(row->path);
        return paths;
    }

    StateFixture fixture;
    Held held;
    FakeFileDialogs dialogs;
    std::unique_ptr<DashboardModel> model;
};

// ---------------------------------------------------------------------------------------
// The memo key

TEST(MemoKey, SixComponentsJoinedByBars) {
    // The key is six fields joined by bars: snapshot time, tool, scope (all, the chosen cycle, the
    // current cycle or "-"), the all-time flag, the search and the page; the time keeps ".0" for
    // whole seconds and the shortest form otherwise.
    const struct {
        const char* name;
        std::optional<Date> time;
        std::optional<ToolKind> tool;
        bool allTime;
        std::optional<std::string> selected, current;
        std::string search;
        DashboardSection section;
        std::string key;
    } cases[] = {
        {"no snapshot, no cycle", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, "",
         DashboardSection::overview, "0.0|all|-|false||Overview"},
        {"a whole second keeps its point", Date{1781795045}, ToolKind::codex, false, std::nullopt, "1781363045", "",
         DashboardSection::sessions, "1781795045.0|codex|1781363045|false||Sessions"},
        {"fractions in their shortest form", Date{1781795045.25}, ToolKind::claudeCode, false, "today", "1781363045",
         "", DashboardSection::projects, "1781795045.25|claude|today|false||Projects"},
        {"all time wins over a chosen cycle", Date{0.5}, std::nullopt, true, "1780000000", "1781363045", "",
         DashboardSection::insights, "0.5|all|all|true||Insights"},
        {"search exactly as typed", Date{10}, std::nullopt, false, std::nullopt, std::nullopt, "Tray | Icon",
         DashboardSection::sessions, "10.0|all|-|false|Tray | Icon|Sessions"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DashboardRules::memoKey(c.time, c.tool, c.allTime, c.selected, c.current, c.search, c.section), c.key)
            << c.name;
    // A time as large as 1e16 is written in exponent form.
    EXPECT_EQ(DashboardRules::snapshotTimeText(1e16), "1e+16");
}

TEST_F(Dashboard, KeyFollowsSnapshotToolScopeSearchAndPage) {
    DashboardModel& m = make();
    // Before any snapshot the time is 0.0, the tool all and the scope "-".
    EXPECT_EQ(m.memoKey(), "0.0|all|-|false||Overview");
    publish(dashboardSnapshot(fourSessions()));
    EXPECT_EQ(m.memoKey(), "1781795045.0|all|" + kCurrentCycle + "|false||Overview");
    // Tool, search, page and scope each change one field; "today" takes the scope's place.
    fixture.state->setToolFilter(ToolKind::claudeCode);
    m.setSearchQuery("Tray");
    m.setSection(DashboardSection::sessions);
    m.setQuickScope("today");
    EXPECT_EQ(m.memoKey(), "1781795045.0|claude|today|false|Tray|Sessions");
}

// ---------------------------------------------------------------------------------------
// The derivation

TEST_F(Dashboard, DerivesOnlyWhileShownAndOncePerKey) {
    DashboardModel& m = make(true);
    publish(dashboardSnapshot(fourSessions()));
    m.setSearchQuery("tray");
    // The search changed the key, but no derivation starts while the window is inactive.
    EXPECT_EQ(held.started(), 0u) << "nothing derives while the window is hidden";
    m.setActive(true);
    ASSERT_EQ(held.started(), 1u);
    // Until the first derivation finishes there are no figures to show, so the page is replaced by
    // the loading state.
    EXPECT_EQ(m.detail(), DashboardModel::Detail::loading);
    held.finish(0);
    drainEvents();
    EXPECT_EQ(m.detail(), DashboardModel::Detail::page);
    EXPECT_EQ(m.derivedKey(), m.memoKey());
    // Setting the same search again leaves the key as it is, and showing the window again reuses
    // the figures already made for it.
    m.setSearchQuery("tray");  // no change of the key
    m.setActive(false);
    m.setActive(true);  // shown again with the figures of the current key
    EXPECT_EQ(held.started(), 1u);
}

TEST_F(Dashboard, StaleResultIsDroppedAndOldFiguresStayMeanwhile) {
    DashboardModel& m = make(true);
    publish(dashboardSnapshot(fourSessions()));
    m.setActive(true);
    held.finish(0);
    drainEvents();
    const auto first = m.derived();
    ASSERT_EQ(rowPaths().size(), 4u);

    // Each key change starts its own derivation even while others are pending, so four have
    // started by now: the first one plus A, B and C.
    m.setSearchQuery("f");      // derivation A
    m.setSearchQuery("fix");    // derivation B
    m.setSection(DashboardSection::sessions);  // derivation C: the same figures for another page
    ASSERT_EQ(held.started(), 4u);
    EXPECT_EQ(m.derived(), first) << "the previous figures stay while the new ones are pending";
    EXPECT_EQ(m.detail(), DashboardModel::Detail::page);

    // C, started last, finishes first; only session a matches this search, and its rows now show.
    held.finish(3);
    drainEvents();
    const auto latest = m.derived();
    EXPECT_EQ(rowPaths(), std::vector<std::string>{"/logs/a.jsonl"});
    // A and B finish late; their keys are no longer current, so their results are dropped and the
    // figures stay those of C.
    held.finish(1);  // A, then B, arrive late
    held.finish(2);
    drainEvents();
    EXPECT_EQ(m.derived(), latest);
}

// Hidden, the figures wait for the window, unless a publish no longer shows a session they
// were made from: they then let go of it, and of the snapshot it came in.
TEST_F(Dashboard, HiddenFiguresLetGoOfTheSessionsOfDeletedLogs) {
    DashboardModel& m = make();
    std::vector<SessionResult> sessions = fourSessions();
    publish(dashboardSnapshot(sessions));
    m.setActive(true);
    drainEvents();
    // Sessions keep the given order, so index 1 is session b; the weak pointer shows whether
    // anything still holds it.
    const std::weak_ptr<const SessionResult> deleted = fixture.state->publication().snapshot->sessions().refs()[1];
    ASSERT_EQ(deleted.lock()->path, "/logs/b.jsonl");
    m.setActive(false);
    const std::string hiddenKey = m.derivedKey();

    // A later time changes the key, but the same sessions are published while hidden, so the old
    // figures stay and still hold session b.
    publish(dashboardSnapshot(sessions, kNow + 60));
    EXPECT_EQ(m.derivedKey(), hiddenKey) << "the same sessions: nothing derives while hidden";
    EXPECT_FALSE(deleted.expired());

    sessions.erase(sessions.begin() + 1);
    // Session b is gone from this publication, so the model derives even while hidden and lets go
    // of b.
    publish(dashboardSnapshot(sessions, kNow + 120));
    EXPECT_EQ(m.derivedKey(), m.memoKey());
    const std::vector<std::string> paths = rowPaths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/logs/b.jsonl"), 0);
    EXPECT_TRUE(deleted.expired());
}

TEST_F(Dashboard, ScopeToolAndSearchReachTheDerivation) {
    DashboardModel& m = make();
    m.setActive(true);
    drainEvents();
    // With no snapshot the figures are empty rather than stuck in loading.
    EXPECT_TRUE(m.derived()->isEmpty) << "no snapshot: empty figures, not an endless loading";
    publish(dashboardSnapshot(fourSessions()));
    // This matches the scoped token counts falling: 9000, 4000, 3000, 700.
    EXPECT_EQ(rowPaths(), (std::vector<std::string>{"/logs/b.jsonl", "/logs/c.jsonl", "/logs/a.jsonl",
                                                    "/logs/d.jsonl"}));
    fixture.state->setToolFilter(ToolKind::codex);
    m.setSearchQuery("TRAY");  // lower-cased for the derivation
    drainEvents();
    // Only Codex sessions whose text holds the search remain; b's message has no "tray" in it.
    EXPECT_EQ(rowPaths(), (std::vector<std::string>{"/logs/a.jsonl", "/logs/d.jsonl"}));
    // Only d's request of two hours ago lies inside the cycle; the one of three weeks ago is left
    // out.
    EXPECT_EQ(m.derived()->rowTokens.at("/logs/d.jsonl"), 700) << "only the request inside the cycle";
    m.setAllTime(true);
    drainEvents();
    // All time adds the old request: 500 + 700 = 1200.
    EXPECT_EQ(m.derived()->rowTokens.at("/logs/d.jsonl"), 1200);
}

// ---------------------------------------------------------------------------------------
// Scope bindings

TEST(Scope, CycleMenuOrdersKeysAsNumbers) {
    Aggregates aggregates;
    // Compared as text, "999999999" would be placed before the ten-digit keys; as numbers it is
    // the oldest.
    for (const char* key : {"999999999", "1781363045", "1000000000", "1780758245"}) aggregates.cycles[key] = {};
    std::vector<std::string> keys;
    for (const auto& option : DashboardRules::cycleOptions(aggregates)) keys.push_back(option.key);
    // Options run newest first.
    EXPECT_EQ(keys, (std::vector<std::string>{"1781363045", "1780758245", "1000000000", "999999999"}));
    // The label is the key's time as a short month and day, in the environment's zone.
    EXPECT_EQ(DashboardRules::cycleOptions(aggregates).front().label, QStringLiteral("Jun 13"));
    // No cycles give no options.
    EXPECT_TRUE(DashboardRules::cycleOptions(Aggregates()).empty());
}

TEST(Scope, Subtitle) {
    // All time wins over any cycle; "today" is named as such; a cycle key is shown as a date; with
    // nothing chosen, the current cycle's key is used; with neither, only the prefix remains.
    EXPECT_EQ(DashboardRules::subtitle(true, "today", "1781363045"), QStringLiteral("All time"));
    EXPECT_EQ(DashboardRules::subtitle(false, "today", "1781363045"), QStringLiteral("Cycle of today"));
    EXPECT_EQ(DashboardRules::subtitle(false, "1780758245", "1781363045"), QStringLiteral("Cycle of Jun 6"));
    EXPECT_EQ(DashboardRules::subtitle(false, std::nullopt, "1781363045"), QStringLiteral("Cycle of Jun 13"));
    EXPECT_EQ(DashboardRules::subtitle(false, std::nullopt, std::nullopt), QStringLiteral("Cycle of "));
}

TEST_F(Dashboard, RangePickerCycleMenuAndAllTime) {
    DashboardModel& m = make();
    // No snapshot gives no current cycle, so the binding is empty and matches no option.
    EXPECT_EQ(m.cycleBinding(), "") << "no snapshot: the menu matches no option";
    publish(dashboardSnapshot(fourSessions()));
    EXPECT_EQ(m.cycleBinding(), kCurrentCycle);

    // A key four cycle lengths before the reset, three cycles before the current one.
    const std::string past = Aggregates::cycleKey(kReset - 4 * Aggregates::cycleLength);
    m.setCycle(past);
    EXPECT_EQ(m.quickScope(), "cycle") << "a past cycle shows Current cycle in the Range picker";
    EXPECT_EQ(m.cycleBinding(), past);
    m.setQuickScope("today");
    EXPECT_EQ(m.selectedCycle(), "today");
    EXPECT_FALSE(m.showsCycleMenu());
    m.setQuickScope("cycle");
    // Back to "cycle" clears the choice, and the binding falls back to the current cycle.
    EXPECT_EQ(m.selectedCycle(), std::nullopt);
    EXPECT_EQ(m.cycleBinding(), kCurrentCycle);

    m.setAllTime(true);
    EXPECT_FALSE(m.showsCycleMenu());
    // The quick scope is kept while All time is on and shows once it is off.
    m.setQuickScope("today");  // takes effect once All time is off again
    EXPECT_TRUE(m.allTime());
    EXPECT_EQ(m.subtitle(), QStringLiteral("All time"));
    m.setAllTime(false);
    EXPECT_EQ(m.subtitle(), QStringLiteral("Cycle of today"));
}

TEST_F(Dashboard, WindowTitleCarriesTheSubtitleOnlyOverAPage) {
    DashboardModel& m = make();
    m.setActive(true);
    drainEvents();
    // With no snapshot the title is the app name alone.
    EXPECT_EQ(m.windowTitle(), QStringLiteral("Vellumtide")) << "empty state";
    publish(dashboardSnapshot(fourSessions()));
    EXPECT_EQ(m.windowTitle(), QStringLiteral("Vellumtide \u2014 Cycle of Jun 13"));
}

// ---------------------------------------------------------------------------------------
// The search told on the pages it narrows

TEST(SearchNotice, EveryPageButTheSessionsPageNamesTheSearch) {
    // Every page but Sessions names a non-empty search; Sessions shows it in its own field.
    const QString said = QStringLiteral("Only sessions matching \u201Ctray\u201D");
    const struct {
        DashboardSection section;
        std::string search;
        std::optional<QString> notice;
    } cases[] = {
        {DashboardSection::overview, "tray", said},
        {DashboardSection::projects, "tray", said},
        {DashboardSection::insights, "tray", said},
        {DashboardSection::sessions, "tray", std::nullopt},  // its own field shows the search
        {DashboardSection::overview, "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DashboardRules::searchNotice(c.section, c.search), c.notice) << DashboardSections::rawValue(c.section);
}

TEST(SearchNotice, TheSearchIsQuotedOnOneLineAsTyped) {
    // Up to 200 characters are kept whole; a longer search is cut to 199 plus an ellipsis, and
    // runs of spaces, tabs and newlines become one space.
    const std::string longest(200, 'x');
    const struct {
        const char* name;
        std::string search;
        QString quoted;
    } cases[] = {
        {"as typed, case kept", "Tray", QStringLiteral("\u201CTray\u201D")},
        {"markup is text", "<b>fix</b> &amp;", QStringLiteral("\u201C<b>fix</b> &amp;\u201D")},
        {"a pasted paragraph on one line", "fix\n\n  the\ttray\n",
         QStringLiteral("\u201Cfix the tray\u201D")},
        {"200 characters whole", longest, QChar(0x201C) + QString::fromStdString(longest) + QChar(0x201D)},
        {"longer ones cut", std::string(5000, 'y'),
         QChar(0x201C) + QString(199, QChar('y')) + QChar(0x2026) + QChar(0x201D)},
        // An emoji is two UTF-16 units; the cut never splits one.
        {"never half a character", std::string(198, 'z') + "\U0001F600tail",
         QChar(0x201C) + QString(198, QChar('z')) + QChar(0x2026) + QChar(0x201D)},
    };
    // The emoji case: 198 letters plus the emoji's two units reach 200, so a cut at 199 would
    // split it; the whole emoji is dropped and the ellipsis follows the letters.
    for (const auto& c : cases) EXPECT_EQ(DashboardRules::quotedSearch(c.search), c.quoted) << c.name;
}

TEST(EmptyState, NamesTheSearchWhenThereIsOne) {
    // The first argument says whether any session exists; false means nothing was scanned.
    const DashboardRules::EmptyState nothing = DashboardRules::emptyState(false, "tray");
    EXPECT_EQ(nothing.title, QStringLiteral("Nothing scanned yet"));
    EXPECT_TRUE(nothing.offersRescan);
    EXPECT_FALSE(nothing.offersClearSearch) << "no session at all: clearing the search would show none either";

    const DashboardRules::EmptyState scope = DashboardRules::emptyState(true, "");
    EXPECT_EQ(scope.title, QStringLiteral("No usage in this scope"));
    EXPECT_EQ(scope.text,
              QStringLiteral("No sessions fall inside the current scope. Widen the scope or pick another cycle."));
    // An empty scope without a search offers neither action.
    EXPECT_FALSE(scope.offersRescan || scope.offersClearSearch);

    const DashboardRules::EmptyState search = DashboardRules::emptyState(true, "tray");
    EXPECT_EQ(search.title, QStringLiteral("No sessions match \u201Ctray\u201D"));
    EXPECT_EQ(search.text, QStringLiteral("No session in the current scope matches the search. Clear the search, or "
                                          "widen the scope or pick another cycle."));
    EXPECT_TRUE(search.offersClearSearch);
    EXPECT_FALSE(search.offersRescan);
}

// The notice and the empty state tell the search the figures on screen were narrowed by,
// not one whose figures are still being derived; the Sessions page stays while its own
// search matches nothing.
TEST_F(Dashboard, TheSearchToldIsThatOfTheFiguresShown) {
    DashboardModel& m = make(true);
    publish(dashboardSnapshot(fourSessions()));
    m.setActive(true);
    held.finish(0);
    drainEvents();
    m.setSearchQuery("tray");
    // The search is set but its figures are pending, so the notice still follows the figures on
    // screen.
    EXPECT_EQ(m.searchNotice(), std::nullopt) << "the figures on screen are not narrowed yet";
    held.finish(1);
    drainEvents();
    EXPECT_EQ(m.derivedSearch(), "tray");
    EXPECT_EQ(m.searchNotice(), QStringLiteral("Only sessions matching \u201Ctray\u201D"));

    m.clearSearch();
    // Clearing the search keeps the notice until the figures without a search have been derived.
    EXPECT_TRUE(m.searchNotice()) << "until the figures of the whole scope arrive";
    held.finish(2);
    drainEvents();
    EXPECT_EQ(m.searchNotice(), std::nullopt);

    // Nothing matches: the Sessions page stays with its field, every other page is empty.
    m.setSection(DashboardSection::sessions);
    m.setSearchQuery("no such words");
    // The last started derivation is the one for the current key.
    held.finish(held.started() - 1);
    drainEvents();
    ASSERT_TRUE(m.derived()->isEmpty);
    // The Sessions page stays up with its search field even though the figures are empty.
    EXPECT_EQ(m.detail(), DashboardModel::Detail::page);
    EXPECT_EQ(m.searchNotice(), std::nullopt);
    m.setSection(DashboardSection::overview);
    // Any other page gives way to the empty state, which names the search.
    EXPECT_EQ(m.detail(), DashboardModel::Detail::empty);
    EXPECT_EQ(m.emptyState().title, QStringLiteral("No sessions match \u201Cno such words\u201D"));

    // An empty scope without a search: the Sessions page gives way too.
    m.setSection(DashboardSection::sessions);
    m.clearSearch();
    // A cycle far enough back to hold none of the four sessions, as the assertion below confirms.
    m.setCycle(Aggregates::cycleKey(kReset - 8 * Aggregates::cycleLength));
    held.finish(held.started() - 1);
    drainEvents();
    ASSERT_TRUE(m.derived()->isEmpty);
    // Without a search the Sessions page also gives way to the empty state.
    EXPECT_EQ(m.detail(), DashboardModel::Detail::empty);
    EXPECT_EQ(m.emptyState().title, QStringLiteral("No usage in this scope"));
}

// ---------------------------------------------------------------------------------------
// The sessions table

TEST_F(Dashboard, TableRowsFilterAndCount) {
    DashboardModel& m = make();
    // Session b gets a thread name, which is then shown instead of its first message.
    publish(dashboardSnapshot(fourSessions(), kNow, {{"/logs/b.jsonl", "Flicker hunt"}}));
    m.setActive(true);
    drainEvents();
    const DashboardDerived& derived = *m.derived();

    std::vector<SessionRow> rows = m.tableRows();
    ASSERT_EQ(rows.size(), 4u);
    // Row 0 is b and row 3 is d, in the derived order.
    EXPECT_EQ(rows[0].name, "Flicker hunt") << "the thread name wins over the first message";
    EXPECT_EQ(rows[3].model, "\u2014");
    EXPECT_EQ(rows[3].requests, 1) << "requests inside the scope";
    // d's figures are those inside the scope: one request, 700 tokens.
    EXPECT_EQ(rows[3].tokens, 700);
    EXPECT_EQ(DashboardRules::sessionCount(rows.size(), derived.rows.size()), QStringLiteral("4 sessions"));

    // The path filter keeps the rows whose paths it lists; a listed path with no row adds nothing.
    m.setSessionPathFilter(SessionPathFilter{"Cache rebuilds", {"/logs/a.jsonl", "/logs/elsewhere.jsonl"}});
    rows = m.tableRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(DashboardRules::sessionCount(rows.size(), derived.rows.size()), QStringLiteral("1 of 4 sessions"));
    m.setSessionPathFilter(SessionPathFilter{"Nothing", {}});
    EXPECT_TRUE(m.tableRows().empty());
    EXPECT_EQ(DashboardRules::sessionCount(0, 4), QStringLiteral("0 of 4 sessions"));
    // A scope of one session says so in the singular.
    EXPECT_EQ(DashboardRules::sessionCount(1, 1), QStringLiteral("1 session"));
    EXPECT_EQ(DashboardRules::sessionCount(0, 1), QStringLiteral("0 of 1 session"));

    // A row without scoped figures falls back to the whole session's.
    DashboardDerived bare = derived;
    bare.rowTokens.clear();
    bare.rowReqs.clear();
    // With the scoped maps empty, d falls back to its whole session: 2 requests and 500 + 700 =
    // 1200 tokens.
    const auto whole = DashboardRules::tableRows(bare, std::nullopt, {}, {});
    EXPECT_EQ(whole[3].tokens, 1200);
    EXPECT_EQ(whole[3].requests, 2);
}

TEST(SessionTable, SortOrderFollowsHeaderClicks) {
    // A clicked column that is not first moves to the front ascending, the rest keep their order;
    // clicking the first column again flips its direction.
    SortOrder<SessionColumn> order = {{SessionColumn::tokens, false}};
    order = afterClick(order, SessionColumn::project);
    EXPECT_EQ(order, (SortOrder<SessionColumn>{{SessionColumn::project, true}, {SessionColumn::tokens, false}}));
    order = afterClick(order, SessionColumn::project);
    EXPECT_EQ(order.front(), (SortKey<SessionColumn>{SessionColumn::project, false}));
    order = afterClick(order, SessionColumn::tokens);
    EXPECT_EQ(order, (SortOrder<SessionColumn>{{SessionColumn::tokens, true}, {SessionColumn::project, false}}));

    // Projects compare as a person reads them; ties keep the tokens order after them.
    auto row = [](const char* project, int64_t tokens, std::optional<double> last) {
        auto s = std::make_shared<const SessionResult>(
            session(std::string("/") + project, ToolKind::codex, project, {{last, tokens}}));
        return SessionRows::make(s, project, 1, tokens);
    };
    // Projects sort without regard to case and with numbers read as numbers, so "Item 9" comes
    // before "item 10" and both after "alpha".
    std::vector<SessionRow> rows = {row("item 10", 5, kNow), row("Item 9", 7, std::nullopt), row("alpha", 1, kNow - 9)};
    SessionRows::sort(rows, {{SessionColumn::project, true}});
    EXPECT_EQ(rows[0].project, "alpha");
    EXPECT_EQ(rows[1].project, "Item 9");
    SessionRows::sort(rows, {{SessionColumn::lastActive, false}});
    EXPECT_EQ(rows.back().project, "Item 9") << "an undated row comes last when dates descend";
    // The cost column cannot be sorted on.
    EXPECT_FALSE(SessionRows::sortable(SessionColumn::cost));
}

// ---------------------------------------------------------------------------------------
// Exports

TEST(Export, JsonWritesWholeSessionsWithSortedKeys) {
    SessionResult dated = session("/logs/a.jsonl", ToolKind::codex, "vellumtide",
                                  {{kNow - 7200, 1000}, {kNow - 21 * kDay, 3000}}, "gpt-5", "Fix the tray");
    dated.started = Date{kNow - 21 * kDay};
    SessionResult bare = session("/logs/b.jsonl", ToolKind::claudeCode, "atlas", {{std::nullopt, 10}});
    DashboardDerived derived;
    derived.rows = {std::make_shared<const SessionResult>(dated), std::make_shared<const SessionResult>(bare)};
    // The scope's 1 request for a is ignored: the export counts both of a's requests.
    derived.rowReqs = {{"/logs/a.jsonl", 1}};  // the scope's figures are not exported

    // The half second shows in generated_at; dated times keep ".0" while a missing time is written
    // as 0. The fixture splits 4000 tokens into 3200 input, 2000 cached and 400 output, and 10
    // into 8, 5 and 1; a missing model or message is an empty string and the name falls back to
    // the project.
    const std::optional<std::string> json = DashboardRules::exportJSON(derived, false, Date{kNow + 0.5}, {}, {});
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, R"({
    "all_time": false,
    "generated_at": 1781795045.5,
    "sessions": [
        {
            "first_message": "Fix the tray",
            "last_active": 1781787845.0,
            "model": "gpt-5",
            "name": "Fix the tray",
            "project": "vellumtide",
            "requests": 2,
            "started": 1779980645.0,
            "tool": "codex",
            "totals": {
                "cache_write_input_tokens": 0,
                "cached_input_tokens": 2000,
                "input_tokens": 3200,
                "output_tokens": 400,
                "reasoning_output_tokens": 0,
                "total_tokens": 4000
            }
        },
        {
            "first_message": "",
            "last_active": 0,
            "model": "",
            "name": "atlas",
            "project": "atlas",
            "requests": 1,
            "started": 0,
            "tool": "claude",
            "totals": {
                "cache_write_input_tokens": 0,
                "cached_input_tokens": 5,
                "input_tokens": 8,
                "output_tokens": 1,
                "reasoning_output_tokens": 0,
                "total_tokens": 10
            }
        }
    ]
})");
    SessionResult broken = bare;
    // A lone 0xff byte is never valid UTF-8.
    broken.project = "\xff";
    derived.rows = {std::make_shared<const SessionResult>(broken)};
    EXPECT_EQ(DashboardRules::exportJSON(derived, true, Date{kNow}, {}, {}), std::nullopt)
        << "a text that is not UTF-8 stops the export before the dialog";
}

TEST_F(Dashboard, ExportsWriteTheDerivedRowsWhereTheUserChose) {
    DashboardModel& m = make();
    m.exportCSV();
    // No figures exist yet, so no dialog is even offered.
    EXPECT_TRUE(dialogs.proposedNames.empty()) << "no figures: nothing to export";

    publish(dashboardSnapshot(fourSessions()));
    m.setActive(true);
    fixture.state->setToolFilter(ToolKind::codex);
    m.setSearchQuery("tray");
    // The path filter narrows the table but not the export, which follows only the tool and the
    // search.
    m.setSessionPathFilter(SessionPathFilter{"Only b", {"/logs/b.jsonl"}});  // not applied to exports
    drainEvents();

    QTemporaryDir folder;
    dialogs.answer = folder.filePath(QStringLiteral("out.csv"));
    m.exportCSV();
    QFile csv(*dialogs.answer);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const std::string written = csv.readAll().toStdString();
    EXPECT_EQ(written, CSVExport::sessionsCSV(m.derived()->rows, m.derived()->rowTokens, m.derived()->rowReqs, {}, {}));
    EXPECT_NE(written.find("Fix the tray icon"), std::string::npos);
    EXPECT_NE(written.find("Old tray work"), std::string::npos);
    // b and c are left out: c by the tool filter, b because the search misses it.
    EXPECT_EQ(written.find("Chart flicker"), std::string::npos);
    EXPECT_EQ(written.find("Tray menu order"), std::string::npos);
    EXPECT_EQ(dialogs.proposedNames.back(), QStringLiteral("vellumtide-sessions.csv"));
    EXPECT_EQ(dialogs.filters.back(), QStringLiteral("CSV (*.csv)"));

    dialogs.answer = folder.filePath(QStringLiteral("out.json"));
    m.exportJSON();
    QFile json(*dialogs.answer);
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    EXPECT_EQ(json.readAll().toStdString(),
              *DashboardRules::exportJSON(*m.derived(), false, Date{kNow}, m.snapIDs(), m.snapNames()));
    EXPECT_EQ(dialogs.proposedNames.back(), QStringLiteral("vellumtide-export.json"));

    // A cancelled dialog writes nothing, so only the two earlier files are in the folder.
    dialogs.answer.reset();  // cancelled
    m.exportJSON();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 2);
}

// ---------------------------------------------------------------------------------------
// The popover's hand-off

TEST_F(Dashboard, HandOffAppliesTheProjectWithItsScopeOnce) {
    // Each case sets All time and the quick scope, hands over project vellumtide with a key, then
    // checks the scope and project the model chose.
    const struct {
        const char* name;
        bool allTime;
        std::optional<std::string> selected;
        std::optional<std::string> key;
        bool isCycle;
        bool expectAllTime;
        std::optional<std::string> expectSelected, expectCycleKey, expectWeekKey;
    } cases[] = {
        {"cycle key under all time", true, std::nullopt, "1780758245", true, false, "1780758245", "1780758245",
         std::nullopt},
        {"week key leaves the dashboard's cycle", true, "today", "2026-W25", false, false, "today", std::nullopt,
         "2026-W25"},
        {"no key under all time", true, std::nullopt, std::nullopt, false, true, std::nullopt, std::nullopt,
         std::nullopt},
        {"an empty key in the Today scope", false, "today", "", true, false, "today", "today", std::nullopt},
        {"no key in the current cycle", false, std::nullopt, std::nullopt, false, false, std::nullopt, kCurrentCycle,
         std::nullopt},
    };
    DashboardModel& m = make();
    publish(dashboardSnapshot(fourSessions()));
    for (const auto& c : cases) {
        m.setAllTime(c.allTime);
        if (c.selected == "today") m.setQuickScope("today");
        else m.setQuickScope("cycle");
        // A cycle key turns All time off and selects that cycle; a week key turns it off but keeps
        // the dashboard's cycle; no key keeps All time; an empty key in Today keeps Today.
        fixture.state->handOffProject({"vellumtide", c.key, c.isCycle});
        drainEvents();
        EXPECT_EQ(m.section(), DashboardSection::projects) << c.name;
        EXPECT_EQ(m.allTime(), c.expectAllTime) << c.name;
        EXPECT_EQ(m.selectedCycle(), c.expectSelected) << c.name;
        EXPECT_EQ(m.projectCycleKey(), c.expectCycleKey) << c.name;
        EXPECT_EQ(m.projectWeekKey(), c.expectWeekKey) << c.name;
        EXPECT_EQ(m.selectedProject(), (ProjectSummary{"vellumtide", 0, 0, 0})) << c.name;
        // The model takes the hand-off from the state, so it is gone afterwards.
        EXPECT_EQ(fixture.state->takeProjectHandOff(), std::nullopt) << c.name << ": taken once";
        // The dashboard showing again does not apply it a second time.
        m.setSection(DashboardSection::overview);
        m.applyPendingHandOff();
        EXPECT_EQ(m.section(), DashboardSection::overview) << c.name;
    }
}

// ---------------------------------------------------------------------------------------
// Presenting a session

TEST_F(Dashboard, PresentingASessionOfTheTableOrOnlyOfTheSnapshot) {
    DashboardModel& m = make();
    publish(dashboardSnapshot(fourSessions()));
    fixture.state->setToolFilter(ToolKind::claudeCode);
    m.setActive(true);
    drainEvents();
    // Counts every change of the open row.
    QSignalSpy opened(&m, &DashboardModel::selectedRowChanged);

    m.setSelectedID("/logs/c.jsonl");
    ASSERT_TRUE(m.selectedRow());
    EXPECT_EQ(m.selectedRow()->tokens, 4000);
    m.closeSessionSheet();
    m.setSelectedID("/logs/c.jsonl");
    // The count of 2 is the opening and the close; setting the same ID again emits nothing and
    // leaves no row open.
    EXPECT_EQ(opened.count(), 2) << "the same selection again opens nothing";
    EXPECT_FALSE(m.selectedRow());

    // A Codex session is not among the rows under the Claude Code filter: the sheet shows
    // it with the whole session's figures.
    m.setSelectedID("/logs/d.jsonl");
    ASSERT_TRUE(m.selectedRow());
    EXPECT_EQ(m.selectedRow()->requests, 2);
    EXPECT_EQ(m.selectedRow()->tokens, 1200);
    EXPECT_EQ(m.selectedRow()->name, "Old tray work");
    EXPECT_EQ(m.selectedRow()->model, "\u2014");

    m.closeSessionSheet();
    // A path in no snapshot opens nothing.
    m.setSelectedID("/logs/nowhere.jsonl");
    EXPECT_FALSE(m.selectedRow());
}

// ---------------------------------------------------------------------------------------
// Menu commands

TEST_F(Dashboard, RouterCallbacksActOnTheDashboard) {
    DashboardCommandRouter router;
    DashboardModel& m = make();
    m.installCommandRouter(router);
    QSignalSpy focus(&m, &DashboardModel::searchFocusRequested);

    // Only a name that matches a page switches to it; "Settings" matches none and leaves Projects.
    router.onSelectSectionName("Projects");
    EXPECT_EQ(m.section(), DashboardSection::projects);
    router.onSelectSectionName("projects");
    router.onSelectSectionName("Settings");
    EXPECT_EQ(m.section(), DashboardSection::projects) << "a name that is no page does nothing";
    // Focusing the search also switches to the Sessions page, where the field lives.
    router.onFocusSearch();
    EXPECT_EQ(m.section(), DashboardSection::sessions);
    EXPECT_EQ(focus.count(), 1);
    router.onShowWhatsNew();
    EXPECT_TRUE(m.showWhatsNew());

    // After the model is destroyed, the router's callbacks must reach nothing; the test passes if
    // these calls return quietly.
    model.reset();
    router.onSelectSectionName("Overview");  // the dashboard is gone: nothing happens
    router.onFocusSearch();
}

}  // namespace
