// The Projects page: the project summaries of the dashboard's figures, the keys the
// detail opens with, the grid's columns, the cards and the keyboard on them, and the
// detail they open (also from the popover's hand-off).
#include "VellumtideApp/dashboard/ProjectsPage.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include "VellumtideApp/state/AppState.hpp"
#include "app/DashboardWindowFixture.hpp"
#include "app/Palettes.hpp"
#include "app/TabChain.hpp"
#include "app/WindowTestEnvironment.hpp"

using namespace vt;
using namespace vt::test;

namespace {

// Registers the window environment with GoogleTest, which owns it from then on; the pointer is
// kept only so that registration runs while static objects are set up, before any test starts.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// The cycle one cycle length before kReset, which the tests treat as the current cycle; kPastCycle
// below lies three lengths before kReset, so two whole cycles earlier.
const std::string kCurrentCycle = Aggregates::cycleKey(kReset - Aggregates::cycleLength);
const std::string kPastCycle = Aggregates::cycleKey(kReset - 3 * Aggregates::cycleLength);

// Three projects in the current cycle: harbor 9000, vellumtide 3000 + 700 + 500 (in
// three sessions), atlas 4000; and zeta, whose one session has no dated request.
std::vector<SessionResult> sessions() {
    // Only d's request 21 days old falls outside the current cycle, so the cycle counts vellumtide
    // as 4200 tokens, 4 requests and 3 sessions. zeta's request has no date, so only a scope that
    // counts whole sessions shows it.
    return {
        session("/logs/a.jsonl", ToolKind::codex, "vellumtide", {{kNow - 3 * kHour, 1000}, {kNow - 2 * kHour, 2000}},
                "gpt-5", "Fix the tray icon"),
        session("/logs/b.jsonl", ToolKind::codex, "harbor", {{kNow - 5 * kHour, 9000}}, "gpt-5", "Chart flicker"),
        session("/logs/c.jsonl", ToolKind::claudeCode, "atlas", {{kNow - 1 * kHour, 4000}}, "claude-sonnet-4",
                "Tray menu order"),
        session("/logs/d.jsonl", ToolKind::codex, "vellumtide", {{kNow - 21 * kDay, 500}, {kNow - 2 * kHour, 700}},
                std::nullopt, "Old tray work"),
        session("/logs/e.jsonl", ToolKind::codex, "vellumtide", {{kNow - 6 * kHour, 500}}, "gpt-5", "Tray tooltip"),
        session("/logs/u.jsonl", ToolKind::claudeCode, "zeta", {{std::nullopt, 300}}, std::nullopt, "Undated"),
    };
}

// Rows hold shared pointers to const sessions, so each test session is wrapped once here.
SessionRef shared(SessionResult session) { return std::make_shared<const SessionResult>(std::move(session)); }

// ---------------------------------------------------------------------------------------
// Rules

TEST(ProjectSummaries, ScopedFiguresOnlyWithEverySessionCounted) {
    DashboardDerived derived;
    // Scoped figures are looked up by each row's path. vellumtide sums /a (300 tokens, 2 requests)
    // and /c (no tokens, 1 request) to 300, 3 and 2 sessions.
    derived.rows = {shared(session("/a", ToolKind::codex, "vellumtide", {})),
                    shared(session("/b", ToolKind::codex, "harbor", {})),
                    shared(session("/c", ToolKind::codex, "vellumtide", {{kNow, 99'999}})),
                    shared(session("/d", ToolKind::codex, "quiet", {{kNow, 5}})),
                    shared(session("/e", ToolKind::codex, "tied", {}))};
    // /c's own 99'999 tokens never reach a summary, because only this map supplies tokens.
    derived.rowTokens = {{"/a", 300}, {"/b", 900}, {"/e", 900}};
    derived.rowReqs = {{"/a", 2}, {"/b", 4}, {"/c", 1}, {"/e", 1}};
    // /c has no scoped tokens and /d no scoped entry at all: nothing falls back to the
    // session's own totals, yet each still counts as a session.
    EXPECT_EQ(DashboardRules::projectSummaries(derived), (std::vector<ProjectSummary>{
                                                             {"harbor", 900, 4, 1},
                                                             {"tied", 900, 1, 1},
                                                             {"vellumtide", 300, 3, 2},
                                                             {"quiet", 0, 0, 1},
                                                         }))
        << "the most tokens first; equal tokens in the order their first row came";
    // No rows give no summaries, not one empty entry.
    EXPECT_TRUE(DashboardRules::projectSummaries(DashboardDerived{}).empty());
}

TEST(AdaptiveGrid, ColumnsOfAtLeastTheMinimumTwelveApart) {
    const struct {
        int width, columns;
    } cases[] = {{-5, 1}, {0, 1}, {299, 1}, {300, 1}, {611, 1}, {612, 2}, {923, 2}, {924, 3}, {1248, 4}};
    // The cases fit n cards of 300 plus n−1 gaps of 12. So 612 = 2·300 + 12 gives 2 columns, while
    // 611 gives 1. A zero or negative width still gives one column.
    for (const auto& c : cases) EXPECT_EQ(AdaptiveGrid::columns(c.width, 300, 12), c.columns) << c.width;
}

TEST(ProjectCard, BorderAndScaleFollowTheHover) {
    ProjectCard card(ProjectSummary{"vellumtide", 1500, 12, 3});
    const QPalette light = lightPalette();
    // At rest the border is a plain colour at about 12% opacity. On hover it becomes a two-stop
    // gradient whose first stop is the first accent colour at 60%.
    const QBrush resting = ProjectCard::borderStyle(false, light);
    EXPECT_EQ(resting.style(), Qt::SolidPattern);
    EXPECT_NEAR(resting.color().alphaF(), 0.12, 0.01);
    const QBrush hovered = ProjectCard::borderStyle(true, light);
    ASSERT_EQ(hovered.style(), Qt::LinearGradientPattern);
    const QGradientStops stops = hovered.gradient()->stops();
    ASSERT_EQ(stops.size(), 2);
    EXPECT_EQ(stops.front().second.rgb(), DesignSystem::accentGradient()[0].rgb());
    EXPECT_NEAR(stops.front().second.alphaF(), 0.6, 0.01);

    // Local, scene and global positions all sit inside the card, so the card sees a real enter.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&card, &enter);
    EXPECT_TRUE(card.hovering());
    EXPECT_DOUBLE_EQ(card.scale(), 1.015);
    // A plain Leave event is enough to end the hover and bring the scale back to exactly 1.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&card, &leave);
    EXPECT_FALSE(card.hovering());
    EXPECT_DOUBLE_EQ(card.scale(), 1);
}

// ---------------------------------------------------------------------------------------
// The page in the dashboard

class ProjectsPageTest : public DashboardWindowTest {
protected:
    // The window on the Projects page of the sessions above.
    DashboardView& openOnProjects() {
        // The snapshot has to be published before switching sections, so the page builds its cards
        // from these sessions. The drain lets the queued rebuild run.
        open();
        publish(dashboardSnapshot(sessions()));
        window->model().setSection(DashboardSection::projects);
        drainEvents();
        return *window;
    }

    // The projects section's page is assumed to be a ProjectsPage, so the cast is unchecked.
    ProjectsPage& page() { return static_cast<ProjectsPage&>(window->page(DashboardSection::projects)); }

    // Collects the cards' summaries in the order the page holds them, which is the order the tests
    // compare against.
    std::vector<ProjectSummary> shownCards() {
        std::vector<ProjectSummary> shown;
        for (const ProjectCard* card : page().cards()) shown.push_back(card->summary());
        return shown;
    }
};

TEST_F(ProjectsPageTest, OpenProjectScopesTheDetailAsTheDashboardIs) {
    const struct {
        const char* name;
        bool withSnapshot;
        bool allTime;
        std::optional<std::string> chosen;  // "today", a cycle key, or none for the current cycle
        std::optional<std::string> cycleKey;
    } cases[] = {
        {"no snapshot", false, false, std::nullopt, std::nullopt},
        {"all time", true, true, kPastCycle, std::nullopt},
        {"today", true, false, "today", "today"},
        {"a chosen cycle", true, false, kPastCycle, kPastCycle},
        {"the current cycle", true, false, std::nullopt, kCurrentCycle},
    };
    // The fixture's state outlives each case, so the snapshot published by the first case that
    // wants one stays for the rest. The "no snapshot" case must therefore come first.
    for (const auto& c : cases) {
        DashboardEnvironment environment;
        environment.runner = runAtOnce();
        environment.clock = [] { return Date{kNow}; };
        DashboardModel model(*fixture.state, std::move(environment));
        if (c.withSnapshot && !fixture.state->publication().snapshot) publish(dashboardSnapshot(sessions()));
        model.setAllTime(c.allTime);
        if (c.chosen == "today") model.setQuickScope("today");
        else if (c.chosen) model.setCycle(*c.chosen);
        // The keys are set to stale values first, so each case shows that openProject replaces the
        // cycle key and clears the week key rather than keeping old ones.
        model.setProjectKeys("stale", "2026-W01");

        model.openProject(ProjectSummary{"vellumtide", 3, 2, 1});
        EXPECT_EQ(model.projectCycleKey(), c.cycleKey) << c.name;
        EXPECT_EQ(model.projectWeekKey(), std::nullopt) << c.name;
        EXPECT_EQ(model.selectedProject(), (ProjectSummary{"vellumtide", 3, 2, 1})) << c.name;
    }
}

TEST_F(ProjectsPageTest, CardsShowTheScopedProjectsLargestFirstAndReflow) {
    openOnProjects();
    EXPECT_EQ(shownCards(), (std::vector<ProjectSummary>{
                                {"harbor", 9000, 1, 1}, {"vellumtide", 4200, 4, 3}, {"atlas", 4000, 1, 1}}))
        << "zeta has no request in the cycle";
    // By the rule tested above, any width from 612 to 923 gives two columns.
    EXPECT_EQ(page().grid().columnCount(), 2) << "the page is about 880 wide";

    window->resize(1400, 720);
    drainEvents();
    EXPECT_EQ(page().grid().columnCount(), 3);

    window->model().setAllTime(true);
    drainEvents();
    ASSERT_EQ(page().cards().size(), 4u);
    // zeta comes last because it has the fewest tokens, 300.
    EXPECT_EQ(page().cards().back()->summary(), (ProjectSummary{"zeta", 300, 1, 1})) << "all time counts whole sessions";
}

TEST_F(ProjectsPageTest, ACardOpensTheDetailWhichKeepsItsStateUntilClosed) {
    openOnProjects();
    window->model().setQuickScope("today");
    drainEvents();
    // Under today's scope vellumtide is still second, after harbor's 9000.
    ProjectCard* vellumtide = page().cards()[1];
    QTest::mouseClick(vellumtide, Qt::LeftButton);
    drainEvents();
    ProjectDetailView* detail = page().detail();
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->isVisible());
    EXPECT_EQ(detail->model().project(), "vellumtide");
    EXPECT_EQ(detail->model().cycleKey(), "today");
    EXPECT_EQ(detail->model().weekKey(), std::nullopt);
    EXPECT_EQ(detail->listedSessions(),
              (QStringList{QStringLiteral("Fix the tray icon"), QStringLiteral("Old tray work"),
                           QStringLiteral("Tray tooltip")}));

    // The same project again keeps the detail and its choices.
    detail->model().setBreakdown(Breakdown::model);
    drainEvents();
    // Only the name is compared for "the same project". The zero figures do not make the page
    // replace the detail, so the choice of breakdown survives.
    window->model().openProject(ProjectSummary{"vellumtide", 0, 0, 0});
    drainEvents();
    EXPECT_EQ(page().detail(), detail);
    EXPECT_EQ(detail->model().breakdown(), Breakdown::model);

    // Closing it clears the choice.
    detail->findChild<QAbstractButton*>(QStringLiteral("doneButton"))->click();
    drainEvents();
    EXPECT_EQ(window->model().selectedProject(), std::nullopt);
    EXPECT_FALSE(page().detail());
}

// Opened from the dashboard's Today, or while no cycle is known, the detail's first scope
// counts what it names, the local day or the current ISO week, in every figure: the totals,
// the chart's days and the session list; "All time" adds the project's older work.
TEST_F(ProjectsPageTest, TheDetailsFirstScopeCountsTheDayOrTheWeekItNames) {
    // vellumtide: 4200 today (a, d, e), 800 on Tuesday of this week (w) and 500 three weeks
    // ago (d).
    std::vector<SessionResult> work = sessions();
    work.push_back(
        session("/logs/w.jsonl", ToolKind::codex, "vellumtide", {{kNow - 2 * kDay, 800}}, "gpt-5", "Tray colours"));
    // All time adds w's 800 and d's 500 from three weeks ago to today's 4200, giving 5500. That is
    // 4 sessions (a, d, e, w) and 6 requests (2 + 2 + 1 + 1).
    const QStringList allTime = {QStringLiteral("5.5K"), QStringLiteral("4"), QStringLiteral("6")};
    const struct {
        const char* name;
        std::optional<double> cycleAnchor;  // none: no limit reading, so no cycle is known
        bool today;
        QString label;
        QStringList figures;  // tokens, sessions, requests
        std::vector<std::string> days;
        QStringList listed;
    } cases[] = {
        {"from Today", kReset, true, QStringLiteral("today"),
         {QStringLiteral("4.2K"), QStringLiteral("3"), QStringLiteral("4")},
         {"2026-06-18"},
         {QStringLiteral("Fix the tray icon"), QStringLiteral("Old tray work"), QStringLiteral("Tray tooltip")}},
        {"no cycle known", std::nullopt, false, QStringLiteral("This week"),
         {QStringLiteral("5.0K"), QStringLiteral("4"), QStringLiteral("5")},
         {"2026-06-16", "2026-06-18"},
         {QStringLiteral("Fix the tray icon"), QStringLiteral("Old tray work"), QStringLiteral("Tray tooltip"),
          QStringLiteral("Tray colours")}},
    };
    open();
    // Each publication gets a generation time 60 seconds after the previous one, so the second
    // snapshot is newer than the first.
    double generated = kNow;
    for (const auto& c : cases) {
        // With no cycle anchor there is no limit reading, so the detail falls back to the current
        // week. That week holds 4200 + 800 = 5000 tokens and 5 requests, because d's older request
        // falls outside it.
        publish(dashboardSnapshot(work, generated += 60, {}, c.cycleAnchor));
        window->model().setQuickScope(c.today ? "today" : "cycle");
        window->model().setSection(DashboardSection::projects);
        drainEvents();
        window->model().openProject(ProjectSummary{"vellumtide", 0, 0, 0});
        drainEvents();
        ProjectDetailView* detail = page().detail();
        ASSERT_TRUE(detail) << c.name;
        const auto figures = [&] {
            QStringList values;
            for (const ElidedLabel* value : detail->findChildren<ElidedLabel*>(QStringLiteral("statValue")))
                values.append(value->text());
            return values;
        };
        const auto days = [&] {
            std::vector<std::string> keys;
            for (const DayStack& stack : detail->model().derived()->stacks) keys.push_back(stack.key);
            return keys;
        };
        auto* scope = detail->findChild<SegmentedControl*>(QStringLiteral("scopePicker"));
        EXPECT_EQ(scope->segment(0)->text(), c.label) << c.name;
        EXPECT_EQ(figures(), c.figures) << c.name;
        EXPECT_EQ(days(), c.days) << c.name;
        EXPECT_EQ(detail->listedSessions(), c.listed) << c.name;

        // Segment 1 is All time; its chart groups by ISO week instead of by day.
        QTest::mouseClick(scope->segment(1), Qt::LeftButton);
        drainEvents();
        EXPECT_EQ(figures(), allTime) << c.name;
        EXPECT_EQ(days(), (std::vector<std::string>{"2026-W22", "2026-W25"})) << c.name;
        // Closing here means the next case opens a fresh detail with its own first scope.
        detail->findChild<QAbstractButton*>(QStringLiteral("doneButton"))->click();
        drainEvents();
    }
}

// Tab reaches the cards one by one in reading order, each drawing the focus ring, and
// Space opens the card the ring marks.
TEST_F(ProjectsPageTest, TabReachesEveryCardWhichShowsTheKeyboardAndSpaceOpensIt) {
    openOnProjects();
    std::vector<QWidget*> stops;
    for (QWidget* stop : tabStops(*window))
        if (page().isAncestorOf(stop)) stops.push_back(stop);
    const std::vector<ProjectCard*> cards = page().cards();
    // The cards must be the page's only tab stops, in the same order as the page lists them.
    EXPECT_EQ(stops, std::vector<QWidget*>(cards.begin(), cards.end()));
    expectStopsInReadingOrder(stops, *window, "Projects");
    expectStopsShowFocus(stops, "Projects");

    // tabTo reports whether Tab ever put the focus on that card; without it the Space press would
    // go elsewhere.
    ASSERT_TRUE(tabTo(*window, *cards[1]));
    QTest::keyClick(cards[1], Qt::Key_Space);
    drainEvents();
    ASSERT_TRUE(page().detail());
    EXPECT_EQ(page().detail()->model().project(), "vellumtide");
}

TEST_F(ProjectsPageTest, ThePopoversHandOffOpensTheDetailOfItsProject) {
    openOnProjects();
    window->model().setSection(DashboardSection::overview);
    window->model().setAllTime(true);
    drainEvents();
    // The hand-off switches the window to the Projects section. The detail then takes the week key
    // it carries and no cycle key, even though the dashboard is set to all time.
    fixture.state->handOffProject({"atlas", "2026-W25", false});
    drainEvents();
    EXPECT_EQ(window->model().section(), DashboardSection::projects);
    ProjectDetailView* detail = page().detail();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->model().project(), "atlas");
    EXPECT_EQ(detail->model().cycleKey(), std::nullopt);
    EXPECT_EQ(detail->model().weekKey(), "2026-W25");
    EXPECT_EQ(detail->listedSessions(), QStringList{QStringLiteral("Tray menu order")});

    // Another project from the popover replaces the detail.
    fixture.state->handOffProject({"harbor", std::nullopt, false});
    drainEvents();
    ASSERT_TRUE(page().detail());
    EXPECT_NE(page().detail(), detail);
    EXPECT_EQ(page().detail()->model().project(), "harbor");
}

TEST_F(ProjectsPageTest, AHandOffWaitsForThePageToShow) {
    // The window is hidden when the popover hands a project over: the detail opens with it.
    DashboardView& view = openOnProjects();
    view.hide();
    drainEvents();
    // While the window is hidden, the hand-off is held and no detail is built.
    fixture.state->handOffProject({"harbor", kCurrentCycle, true});
    drainEvents();
    EXPECT_FALSE(page().detail()) << "no detail without its window";
    view.show();
    // Waiting for the window to be exposed lets the held hand-off run. The drain then lets the
    // detail it queues be built, still with the cycle key it was handed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    drainEvents();
    ASSERT_TRUE(page().detail());
    EXPECT_EQ(page().detail()->model().project(), "harbor");
    EXPECT_EQ(page().detail()->model().cycleKey(), kCurrentCycle);
}

}  // namespace
