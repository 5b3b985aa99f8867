// The dashboard in its states: loading; nothing scanned yet; no usage in the scope; the
// Sessions page narrowed to the sessions of an insight; the keyboard's focus on the
// toolbar's Export button and on the table's third row, moved there by the arrow keys; the
// session sheet with one request type chosen; the sidebar's notice of a usage history set
// aside at start, and that notice with one of a usage history the disk then had no room
// for; the sidebar's notices of log folders and a log that cannot be read, beside the
// Overview; sessions whose projects, models and names hold markup, an override, two spaces,
// a line break, a tab and Hebrew letters; and a search typed on the Sessions page: told over the Overview, over the Projects
// page with the keyboard on its Clear Search button, and, where a long pasted paragraph
// matches nothing, by the Sessions page's own field and by the empty state of the other
// pages.
#include <sqlite3.h>

#include <QTableView>
#include <QTest>
#include <fstream>
#include <tuple>

#include "VellumtideApp/AppShell.hpp"
#include "VellumtideApp/dashboard/DashboardView.hpp"
#include "VellumtideApp/dashboard/RequestTableView.hpp"
#include "VellumtideApp/state/UpdaterViewModel.hpp"
#include "app/Derivations.hpp"
#include "app/StateFixture.hpp"
#include "core/DiskFaults.hpp"
#include "gallery/DashboardData.hpp"
#include "gallery/Gallery.hpp"
#include "gallery/OddNames.hpp"
#include "gallery/UnreadableLogs.hpp"

namespace vt::gallery {

namespace {

constexpr int kSheetWidth = 860;

class DashboardStage : public Stage {
public:
    enum class State {
        loading,
        nothingScanned,
        noUsage,
        sessions,
        keyboardFocus,
        keyboardOnRow,
        sheet,
        historySetAside,
        historyNotWritten,
        unreadableLogs,
        oddlyNamedUnreadableLogs,
        oddlyNamedSessions,
        searchOverview,
        searchProjects,
        searchNothingHere,
        searchNothing
    };

    explicit DashboardStage(State shown) {
        const Date now = fixture_.now;
        if (shown == State::historySetAside || shown == State::historyNotWritten)
            std::ofstream(fixture_.support / SnapshotStore::fileName) << std::string(4096, 'x');
        if (shown == State::historyNotWritten) diskFaults_.emplace();
        AppState& state = fixture_.start();
        if (diskFaults_) diskFaults_->failCommits(SQLITE_FULL);  // once the new history has its tables
        DashboardEnvironment environment;
        environment.runner = shown == State::loading ? held_.runner() : test::runAtOnce();
        environment.clock = [now] { return now; };
        environment.prices = &fixture_.defaults;
        environment.dialogs = &dialogs_;
        window_.emplace(state, updater_, std::move(environment), router_);
        window_->resize(AppShell::dashboardWidth, AppShell::dashboardHeight);
        DashboardModel& model = window_->model();
        // No usage in the scope: every session ended before the current cycle began.
        if (shown != State::loading) {
            const auto data = snapshotData(now, shown != State::nothingScanned, shown == State::noUsage ? 10 : 0,
                                           shown == State::oddlyNamedSessions ? gallery::oddlyNamedSessions(now)
                                                                              : std::vector<SessionResult>{});
            if (shown == State::unreadableLogs) withUnreadableLogs(*data);
            if (shown == State::oddlyNamedUnreadableLogs) withOddlyNamedUnreadableLogs(*data);
            fixture_.publish(Engine::Snapshot(data));
        }
        // The quick pass at start writes no daily row; the full pass after it does.
        if (shown == State::historyNotWritten) fixture_.publish(snapshot(now, true, 0));
        const bool unreadable = shown == State::unreadableLogs || shown == State::oddlyNamedUnreadableLogs;
        model.setSection(unreadable ? DashboardSection::overview : DashboardSection::sessions);
        model.setActive(true);
        test::drainEvents();
        if (shown == State::sessions && model.derived() && !model.derived()->insights.empty()) {
            const Insight& insight = model.derived()->insights.front();
            model.setSessionPathFilter(
                SessionPathFilter{insight.title, {insight.sessions.begin(), insight.sessions.end()}});
        }
        if (shown == State::keyboardFocus)
            tabTo(*window_, *window_->findChild<QWidget*>(QStringLiteral("exportMenu")));
        if (shown == State::keyboardOnRow) {
            QTableView& table = *window_->findChild<QTableView*>(QStringLiteral("sessionsTable"));
            tabTo(*window_, table);
            QTest::keyClick(&table, Qt::Key_Down);
            QTest::keyClick(&table, Qt::Key_Down);
        }
        searchFor(shown, model);
        if (shown == State::searchProjects)
            tabTo(*window_, *window_->findChild<QWidget*>(QStringLiteral("clearSearch")));
        if (shown == State::sheet) {
            model.setSelectedID(model.derived()->rows.front()->path);
            window_->sessionSheet()->table().setTypeFilter("Shell");
            window_->sessionSheet()->resize(kSheetWidth, 620);
        }
    }

    QWidget& widget() override {
        if (window_->sessionSheet()) return *window_->sessionSheet();
        return *window_;
    }

private:
    // The search of the states that show one, and the page it is seen from.
    static void searchFor(State shown, DashboardModel& model) {
        const std::string nothing =
            "Refactor the scan engine's cache writes\n\nKeep the old rows readable until the next release, then drop "
            "the shim that reads them and the tests that pin its output";
        const std::tuple<State, std::string, DashboardSection> searches[] = {
            {State::searchOverview, "the", DashboardSection::overview},
            {State::searchProjects, "the", DashboardSection::projects},
            {State::searchNothingHere, nothing, DashboardSection::sessions},
            {State::searchNothing, nothing, DashboardSection::overview},
        };
        for (const auto& [state, search, section] : searches)
            if (state == shown) {
                model.setSearchQuery(search);
                model.setSection(section);
                test::drainEvents();
            }
    }

    std::optional<test::DiskFaults> diskFaults_;  // outlives the history that uses it
    test::StateFixture fixture_;
    UpdaterViewModel updater_{false, {}, false};
    DashboardCommandRouter router_;
    test::FakeFileDialogs dialogs_;
    test::Held held_;
    std::optional<DashboardView> window_;
};

Screen dashboard(const char* name, DashboardStage::State state, int width = AppShell::dashboardWidth) {
    return {name, width, [state] { return std::make_unique<DashboardStage>(state); }};
}

const Registration loading(dashboard("dashboard-loading", DashboardStage::State::loading));
const Registration nothingScanned(dashboard("dashboard-nothing-scanned", DashboardStage::State::nothingScanned));
const Registration noUsage(dashboard("dashboard-no-usage", DashboardStage::State::noUsage));
const Registration sessions(dashboard("dashboard-sessions", DashboardStage::State::sessions));
const Registration keyboardFocus(dashboard("dashboard-keyboard-focus", DashboardStage::State::keyboardFocus));
const Registration keyboardOnRow(dashboard("dashboard-sessions-keyboard-focus", DashboardStage::State::keyboardOnRow));
const Registration sheet(dashboard("session-sheet", DashboardStage::State::sheet, kSheetWidth));
const Registration historySetAside(dashboard("dashboard-history-set-aside", DashboardStage::State::historySetAside));
const Registration historyNotWritten(dashboard("dashboard-history-not-written", DashboardStage::State::historyNotWritten));
const Registration unreadableLogs(dashboard("dashboard-unreadable-logs", DashboardStage::State::unreadableLogs));
const Registration oddlyNamedUnreadableLogs(dashboard("dashboard-unreadable-odd-names",
                                                      DashboardStage::State::oddlyNamedUnreadableLogs));
const Registration oddlyNamedSessions(dashboard("dashboard-sessions-odd-names", DashboardStage::State::oddlyNamedSessions));
const Registration searchOverview(dashboard("dashboard-search-overview", DashboardStage::State::searchOverview));
const Registration searchProjects(dashboard("dashboard-search-projects", DashboardStage::State::searchProjects));
const Registration searchNothingHere(
    dashboard("dashboard-search-nothing-sessions", DashboardStage::State::searchNothingHere));
const Registration searchNothing(dashboard("dashboard-search-nothing", DashboardStage::State::searchNothing));

}  // namespace

}  // namespace vt::gallery
