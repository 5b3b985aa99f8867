// The Projects page and the project detail: the grid of project cards; the detail of one
// project for the current cycle, for all time and for a cycle it has no session in, opened
// from the dashboard's Today and while no cycle is known (this week); the detail of a
// project of one session, with a long name and a long model name; the session sheet
// opened from the detail; and the keyboard on a card, on the detail's second session and
// on the sheet's second request, as the screen shows them after the keys; and the grid
// and a project's detail where projects, models and sessions have odd names.
#include "VellumtideApp/AppShell.hpp"
#include <QListView>
#include <QTableView>
#include <QTest>

#include "VellumtideApp/dashboard/ProjectsPage.hpp"
#include "VellumtideApp/dashboard/RequestTableView.hpp"
#include "VellumtideApp/dashboard/SessionDetailSheet.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "app/Derivations.hpp"
#include "app/StateFixture.hpp"
#include "gallery/DashboardData.hpp"
#include "gallery/Gallery.hpp"
#include "gallery/OddNames.hpp"

namespace vt::gallery {

namespace {

constexpr int kDetailWidth = 660;
constexpr int kDetailHeight = 640;
constexpr int kSheetWidth = 860;
constexpr const char* kProject = "vellumtide";

// More of the project's work: on each of the three days before, and two and three weeks
// ago, so that its chart has several columns in the cycle and over all time.
std::vector<SessionResult> earlierWork(Date now) {
    const SessionLook looks[] = {
        {kProject, ToolKind::codex, "gpt-5-codex", "Tail the rollout logs while they grow", 8'600'000, 26},
        {kProject, ToolKind::claudeCode, "claude-sonnet-4", "Write the parse cache's schema", 5'900'000, 49},
        {kProject, ToolKind::codex, "gpt-5-mini", nullptr, 3'100'000, 73, true},
        {kProject, ToolKind::codex, "gpt-5-codex", "Sketch the tray icon's gauge", 11'400'000, 15 * 24},
        {kProject, ToolKind::claudeCode, "claude-opus-4", "Plan the dashboard's pages", 7'200'000, 22 * 24},
    };
    std::vector<SessionResult> sessions;
    for (std::size_t i = 0; i < std::size(looks); ++i) sessions.push_back(session(looks[i], 100 + i, now));
    return sessions;
}

class ProjectStage : public Stage {
public:
    enum class State {
        grid, cycle, today, thisWeek, allTime, empty, oneSession, sheet, gridKeyboard, detailKeyboard, sheetKeyboard,
        oddGrid, oddDetail
    };

    explicit ProjectStage(State shown) : shown_(shown) {
        const Date now = fixture_.now;
        AppState& state = fixture_.start();
        DashboardEnvironment environment;
        environment.runner = test::runAtOnce();
        environment.projectRunner = test::runAtOnce();
        environment.clock = [now] { return now; };
        environment.prices = &fixture_.defaults;
        window_.emplace(state, updater_, std::move(environment), router_);
        window_->resize(AppShell::dashboardWidth, AppShell::dashboardHeight);
        const bool odd = shown == State::oddGrid || shown == State::oddDetail;
        const Engine::Snapshot scanned =
            snapshot(now, true, 0, odd ? oddlyNamedSessions(now) : earlierWork(now), shown != State::thisWeek);
        fixture_.publish(scanned);
        DashboardModel& model = window_->model();
        model.setSection(DashboardSection::projects);
        window_->show();
        test::drainEvents();
        if (shown == State::grid || shown == State::oddGrid) return;
        if (shown == State::gridKeyboard) {
            tabTo(*window_, *page().cards()[1]);
            return;
        }

        // The card opens the detail scoped as the dashboard is. The empty one shows a
        // project of Claude Code only, derived again after the popover chose Codex alone.
        if (shown == State::today) model.setQuickScope("today");
        const char* project = shown == State::empty        ? "atlas-api"
                              : shown == State::oneSession ? "quill-editor-with-a-long-name"
                              : shown == State::oddDetail  ? kOddNames[1]
                                                           : kProject;
        model.openProject(ProjectSummary{project, 0, 0, 0});
        test::drainEvents();
        ProjectDetailView& detail = *page().detail();
        detail.resize(kDetailWidth, kDetailHeight);
        if (shown == State::allTime) detail.model().setScopeAllTime(true);
        if (shown == State::oddDetail) detail.model().setBreakdown(Breakdown::model);
        if (shown == State::empty) {
            state.setToolFilter(ToolKind::codex);
            detail.model().setSortByRecent(false);
        }
        if (shown == State::detailKeyboard) keyboardOnSecondRow(detail, *detail.sessionList());
        if (shown == State::sheet || shown == State::sheetKeyboard) {
            const SessionRef first = detail.model().derived()->rows.front();
            detail.model().openSession(first);
            // The scans queued before the load find the same logs.
            while (fixture_.engine->waiting.front().scan) fixture_.publish(scanned);
            test::finishResult(*fixture_.engine, *first);
            detail.sessionSheet()->resize(kSheetWidth, 620);
        }
        if (shown == State::sheetKeyboard)
            keyboardOnSecondRow(*detail.sessionSheet(), *detail.sessionSheet()->table().table());
        test::drainEvents();
    }

    QWidget& widget() override {
        if (shown_ == State::grid || shown_ == State::gridKeyboard || shown_ == State::oddGrid) return *window_;
        ProjectDetailView& detail = *page().detail();
        if (shown_ == State::sheet || shown_ == State::sheetKeyboard) return *detail.sessionSheet();
        return detail;
    }

    bool asShown() const override {
        return shown_ == State::gridKeyboard || shown_ == State::detailKeyboard || shown_ == State::sheetKeyboard;
    }

private:
    // Tabs to `rows` in `window` and, once the window has settled, moves its ring one row
    // down: what the key repaints is the last thing painted.
    static void keyboardOnSecondRow(QWidget& window, QAbstractItemView& rows) {
        tabTo(window, rows);
        test::drainEvents();
        QTest::keyClick(&rows, Qt::Key_Down);
    }

    ProjectsPage& page() { return static_cast<ProjectsPage&>(window_->page(DashboardSection::projects)); }

    State shown_;
    test::StateFixture fixture_;
    UpdaterViewModel updater_{false, {}, false};
    DashboardCommandRouter router_;
    std::optional<DashboardView> window_;
};

Screen projects(const char* name, ProjectStage::State state, int width) {
    return {name, width, [state] { return std::make_unique<ProjectStage>(state); }};
}

const Registration grid(projects("dashboard-projects", ProjectStage::State::grid, AppShell::dashboardWidth));
const Registration oddGrid(projects("dashboard-projects-odd-names", ProjectStage::State::oddGrid, AppShell::dashboardWidth));
const Registration oddDetail(projects("project-detail-odd-name", ProjectStage::State::oddDetail, kDetailWidth));
const Registration cycle(projects("project-detail-cycle", ProjectStage::State::cycle, kDetailWidth));
const Registration today(projects("project-detail-today", ProjectStage::State::today, kDetailWidth));
const Registration thisWeek(projects("project-detail-this-week", ProjectStage::State::thisWeek, kDetailWidth));
const Registration allTime(projects("project-detail-all-time", ProjectStage::State::allTime, kDetailWidth));
const Registration empty(projects("project-detail-empty", ProjectStage::State::empty, kDetailWidth));
const Registration oneSession(projects("project-detail-one-session", ProjectStage::State::oneSession, kDetailWidth));
const Registration sheet(projects("project-session-sheet", ProjectStage::State::sheet, kSheetWidth));
const Registration gridKeyboard(projects("dashboard-projects-keyboard-focus", ProjectStage::State::gridKeyboard,
                                         AppShell::dashboardWidth));
const Registration detailKeyboard(projects("project-detail-keyboard-focus", ProjectStage::State::detailKeyboard,
                                           kDetailWidth));
const Registration sheetKeyboard(projects("project-session-sheet-keyboard-focus", ProjectStage::State::sheetKeyboard,
                                          kSheetWidth));

}  // namespace

}  // namespace vt::gallery
