// What the dashboard window shows, worked out without any widget: the page, the scope
// (today, the current or a chosen cycle, all time) with the sidebar's bindings and the
// window subtitle, the figures of the scope derived off the main thread, the sessions
// table's rows, sort order, search and insight filter, the session the sheet shows, the
// menu commands' callbacks, the popover's hand-off and the two exports.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>

#include "VellumtideApp/dashboard/SortOrder.hpp"
#include "VellumtideApp/state/Background.hpp"
#include "VellumtideCore/Analytics.hpp"
#include "VellumtideCore/Engine.hpp"
#include "VellumtideCore/Model.hpp"

namespace vt {

class AppState;
class UserDefaults;
struct DashboardCommandRouter;

// The dashboard's four pages, in sidebar order.
enum class DashboardSection { overview, sessions, projects, insights };
inline constexpr std::array<DashboardSection, 4> kAllSections = {
    DashboardSection::overview, DashboardSection::sessions, DashboardSection::projects, DashboardSection::insights};

namespace DashboardSections {
std::string_view rawValue(DashboardSection section);  // "Overview", "Sessions", …
// The page of that exact name; none for any other text.
std::optional<DashboardSection> fromRaw(std::string_view raw);
std::string_view symbol(DashboardSection section);
}  // namespace DashboardSections

// The instant that stands for a missing date, 0001-01-01 00:00 UTC: it sorts before any
// real one.
inline constexpr Date kDistantPast{-62135596800.0};

// One row of a session table. The figures are those the table counts: inside the scope
// on the Sessions page, the whole session where a session is opened from elsewhere.
struct SessionRow {
    std::string id;       // the session's file path
    std::string name;     // as the windows show it (SessionNaming::shownName)
    std::string project;  // as the logs name it; shown through DesignSystem::nameText
    std::string model;    // "—" when the session names none; shown as the project is
    std::string kind;   // the session-kind label
    int64_t requests = 0;
    int64_t tokens = 0;
    Date lastActiveDate = kDistantPast;
    SessionRef session;
};

// One project of the dashboard's figures.
struct ProjectSummary {
    std::string name;
    int64_t tokens = 0;
    int64_t requests = 0;
    int64_t sessions = 0;
    bool operator==(const ProjectSummary&) const = default;
};

// The insight whose sessions alone the sessions table lists.
struct SessionPathFilter {
    std::string title;
    std::set<std::string> paths;
    bool operator==(const SessionPathFilter&) const = default;
};

// The columns of the sessions table, in order.
enum class SessionColumn { session, project, model, requests, tokens, cost, lastActive };

namespace SessionRows {
// A row of `session` with the figures the table counts.
SessionRow make(SessionRef session, std::string name, int64_t requests, int64_t tokens);
// A row with the whole session's figures.
SessionRow whole(SessionRef session, const StringMap& ids, const StringMap& names);
// Which columns a header click sorts: all but the cost.
bool sortable(SessionColumn column);
// How two rows compare in a column, as `sortRows` takes it.
int compare(SessionColumn column, const SessionRow& a, const SessionRow& b, const QCollator& collator);
void sort(std::vector<SessionRow>& rows, const SortOrder<SessionColumn>& order);
}  // namespace SessionRows

// The sidebar's scope, the memo key and the table rows, as pure functions.
namespace DashboardRules {

// A snapshot time as the memo key writes it: the shortest decimal that reads back to the
// same value, with a point and at least one digit after it ("1718000000.0").
std::string snapshotTimeText(double seconds);
// The six components of the memo key joined by "|": snapshot time ("0.0" without one),
// tool ("all", "codex", "claude"), scope ("all" under all time, else the chosen key,
// else the current cycle's, else "-"), the all-time flag, the search as typed, the page.
std::string memoKey(std::optional<Date> snapshotTime, std::optional<ToolKind> tool, bool allTime,
                    const std::optional<std::string>& selectedCycle, const std::optional<std::string>& currentCycle,
                    const std::string& search, DashboardSection section);

// Whether `before` shows a session that `after` does not (its log was deleted, say).
bool showsSessionsGoneFrom(const Engine::Snapshot& before, const Engine::Snapshot& after);

// The "Range" picker's value: "today" for the today scope, else "cycle".
std::string quickScope(const std::optional<std::string>& selectedCycle);
// The scope a choice of the "Range" picker sets: "today" for today, none (the current
// cycle) for anything else.
std::optional<std::string> selectedCycleForQuickScope(std::string_view value);

struct CycleOption {
    std::string key;
    QString label;
    bool operator==(const CycleOption&) const = default;
};
// The cycles of the aggregates, newest first by the number of their keys.
std::vector<CycleOption> cycleOptions(const Aggregates& aggregates);

// "All time", else "Cycle of " and the label of the chosen or current cycle.
QString subtitle(bool allTime, const std::optional<std::string>& selectedCycle,
                 const std::optional<std::string>& currentCycle);

// The sessions table: the derived rows in order, only those of the insight filter when
// one is set, each with its figures inside the scope.
std::vector<SessionRow> tableRows(const DashboardDerived& derived, const std::optional<SessionPathFilter>& filter,
                                  const StringMap& ids, const StringMap& names);
// "12 sessions" when the table lists every derived row, else "3 of 12 sessions".
QString sessionCount(std::size_t listed, std::size_t derived);

// The search as the notices quote it: on one line, in curly quotes, and cut with "…"
// past 200 characters, however much was pasted.
QString quotedSearch(const std::string& search);
// The notice over a page that the sessions search narrows: every page but the Sessions
// page, whose own field shows the search; none without a search.
std::optional<QString> searchNotice(DashboardSection section, const std::string& search);

// What the page area says while the figures hold no session, and the buttons it offers.
struct EmptyState {
    QString title;
    QString text;
    bool offersRescan = false;
    bool offersClearSearch = false;
    bool operator==(const EmptyState&) const = default;
};
// Nothing scanned yet; else, with a search, that nothing in the scope matches it; else
// that the scope holds no session.
EmptyState emptyState(bool anySessions, const std::string& search);

// One summary per project of the derived rows, the most tokens first: each row adds its
// scoped tokens and requests (nothing when it has none) and one session. Projects with
// equal tokens keep the order in which their first row comes.
std::vector<ProjectSummary> projectSummaries(const DashboardDerived& derived);

// The JSON export of the derived rows: whole-session figures, keys sorted, indented.
// None when the text cannot be written (a text that is not UTF-8).
std::optional<std::string> exportJSON(const DashboardDerived& derived, bool allTime, Date generatedAt,
                                      const StringMap& ids, const StringMap& names);

}  // namespace DashboardRules

// Where an export goes. The application asks the user in a save dialog; tests answer
// themselves.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen file, or none when the user cancelled. `filter` is like "CSV (*.csv)".
    virtual std::optional<QString> saveFileName(const QString& proposedName, const QString& filter) = 0;
};

// What the dashboard takes from outside; the defaults are the running application's.
struct DashboardEnvironment {
    Background::Runner runner;         // where derivations run; none: Qt's thread pool
    Background::Runner projectRunner;  // the project detail's; none: Qt's thread pool
    std::function<Date()> clock = Date::now;
    const UserDefaults* prices = nullptr;  // none: the application state's (model prices)
    FileDialogs* dialogs = nullptr;        // none: the exports ask nobody and write nothing
};

class DashboardModel : public QObject {
    Q_OBJECT

public:
    // What the page area shows: the loading indicator before the first figures (also
    // while the first scan runs, so the window does not claim that nothing was scanned),
    // the empty state while the scope holds no session, else the page. The Sessions page
    // stays while its own search matches nothing, so that the field it is typed in stays
    // too, with what was typed.
    enum class Detail { loading, empty, page };

    explicit DashboardModel(AppState& state, DashboardEnvironment environment = {}, QObject* parent = nullptr);

    AppState& state() const { return state_; }
    const UserDefaults& prices() const { return *prices_; }
    const std::function<Date()>& clock() const { return clock_; }
    // Where the project detail runs its derivations.
    const Background::Runner& projectRunner() const { return projectRunner_; }

    // Derivations run only while the window shows; showing it derives at once when the
    // figures on screen are not those of the current key. Hidden, the figures are derived
    // again only when a publish no longer shows a session they were made from: they would
    // otherwise keep that session, and every other of its snapshot, in memory.
    void setActive(bool active);

    // The figures of the current scope; none before the first derivation has finished.
    const std::shared_ptr<const DashboardDerived>& derived() const { return derived_; }
    const std::string& derivedKey() const { return derivedKey_; }
    // The search the figures on screen were narrowed by; it trails the search field
    // until their derivation has finished.
    const std::string& derivedSearch() const { return derivedSearch_; }
    std::string memoKey() const;
    Detail detail() const;
    bool hasAnySessions() const;
    // The notice over the page shown, when the search narrows it.
    std::optional<QString> searchNotice() const;
    DashboardRules::EmptyState emptyState() const;
    // The snapshot's session ids and thread names; empty without a snapshot.
    const StringMap& snapIDs() const;
    const StringMap& snapNames() const;
    std::optional<std::string> currentCycleKey() const;
    // The key the figures are scoped to: none under all time, else the chosen one ("today"
    // or a cycle key), else the current cycle's.
    std::optional<std::string> scopeKey() const;

    // The page.
    DashboardSection section() const { return section_; }
    void setSection(DashboardSection section);

    // The scope.
    bool allTime() const { return allTime_; }
    void setAllTime(bool allTime);
    const std::optional<std::string>& selectedCycle() const { return selectedCycle_; }
    std::string quickScope() const;
    void setQuickScope(std::string_view value);
    // The "Cycle" menu: the chosen cycle, else the current one, else the empty text.
    std::string cycleBinding() const;
    void setCycle(std::string key);
    std::vector<DashboardRules::CycleOption> cycleOptions() const;
    bool showsCycleMenu() const { return !allTime_ && quickScope() == "cycle"; }
    QString subtitle() const;
    // "Vellumtide — " and the subtitle while a page shows, else "Vellumtide".
    QString windowTitle() const;

    // The tool filter, shared with the popover.
    std::optional<ToolKind> toolFilter() const;
    void setToolFilter(std::optional<ToolKind> tool);

    // The sessions table.
    const std::string& searchQuery() const { return searchQuery_; }
    void setSearchQuery(std::string query);
    void clearSearch() { setSearchQuery({}); }
    const std::optional<SessionPathFilter>& sessionPathFilter() const { return sessionPathFilter_; }
    void setSessionPathFilter(std::optional<SessionPathFilter> filter);
    const SortOrder<SessionColumn>& sortOrder() const { return sortOrder_; }
    // A click on a column's header; the cost column is not sorted by.
    void clickColumn(SessionColumn column);
    std::vector<SessionRow> tableRows() const;  // in the derived order, not yet sorted
    const std::optional<std::string>& selectedID() const { return selectedID_; }
    // Selecting another row opens the session sheet for it.
    void setSelectedID(std::optional<std::string> id);
    // The user's own choice of a row (Return or Space on it): selects it and opens its
    // sheet, also when it is the selected row already.
    void chooseSession(const std::string& id);

    // The session the sheet shows; closing the sheet clears it.
    const std::optional<SessionRow>& selectedRow() const { return selectedRow_; }
    void closeSessionSheet();
    // Opens the session sheet for `id`: its row of the table, else its whole-session row
    // from the snapshot; nothing for a path neither knows.
    void presentSession(const std::optional<std::string>& id);

    // The Overview's choices, kept here so that they survive page switches.
    Breakdown breakdown() const { return breakdown_; }
    void setBreakdown(Breakdown breakdown);
    bool showCostOnTrend() const { return showCostOnTrend_; }
    void setShowCostOnTrend(bool show);

    // The project detail's subject and scope keys, set by the Projects page and the
    // popover's hand-off.
    const std::optional<ProjectSummary>& selectedProject() const { return selectedProject_; }
    void setSelectedProject(std::optional<ProjectSummary> project);
    const std::optional<std::string>& projectCycleKey() const { return projectCycleKey_; }
    const std::optional<std::string>& projectWeekKey() const { return projectWeekKey_; }
    void setProjectKeys(std::optional<std::string> cycleKey, std::optional<std::string> weekKey);
    // Opens the detail of a project of the Projects page, scoped as the dashboard is.
    void openProject(ProjectSummary project);

    bool showWhatsNew() const { return showWhatsNew_; }
    void setShowWhatsNew(bool show);

    // Fills the menu commands' callbacks; each acts on this dashboard.
    void installCommandRouter(DashboardCommandRouter& router);
    // Takes over the project the popover handed over, with its scope; it is taken once.
    void applyPendingHandOff();

    // Actions of the toolbar and the empty state.
    void refresh();
    void exportCSV();
    void exportJSON();

signals:
    void derivedChanged();
    void sectionChanged();
    void scopeChanged();
    void toolFilterChanged();
    void searchQueryChanged();
    void sessionPathFilterChanged();
    void sortOrderChanged();
    void selectedRowChanged();
    void selectedProjectChanged();
    void showWhatsNewChanged();
    void overviewChoicesChanged();
    // The menu command asks for the keyboard in the sessions search field.
    void searchFocusRequested();

private:
    // A publish: the figures follow it while the window shows, and while it is hidden when
    // it took away a session the figures' rows keep (see setActive).
    void followPublish();
    // Starts a derivation when the memo key moved on since the last one started.
    void keyMayHaveChanged();
    void recompute();
    void writeExport(const QString& proposedName, const QString& filter, const std::string& text);

    AppState& state_;
    Background::Runner runner_;
    Background::Runner projectRunner_;
    std::function<Date()> clock_;
    const UserDefaults* prices_;
    FileDialogs* dialogs_;
    bool active_ = false;
    std::string taskKey_;  // the key the last derivation started for

    DashboardSection section_ = DashboardSection::overview;
    std::shared_ptr<const DashboardDerived> derived_;
    std::string derivedKey_;
    std::string derivedSearch_;
    std::optional<Engine::Snapshot> derivedFrom_;  // the snapshot the figures' rows keep alive
    bool allTime_ = false;
    Breakdown breakdown_ = Breakdown::kind;
    std::optional<std::string> selectedCycle_;
    SortOrder<SessionColumn> sortOrder_ = {{SessionColumn::tokens, false}};
    std::optional<std::string> selectedID_;
    std::optional<SessionRow> selectedRow_;
    std::optional<ProjectSummary> selectedProject_;
    std::optional<std::string> projectCycleKey_;
    std::optional<std::string> projectWeekKey_;
    std::string searchQuery_;
    std::optional<SessionPathFilter> sessionPathFilter_;
    bool showCostOnTrend_ = false;
    bool showWhatsNew_ = false;
};

}  // namespace vt
