// The one application state: it owns the scan engine and the services around it, decides
// when a scan runs (a quick pass and a full pass at start, a full rescan on request and
// after file changes), follows the Claude status file every 20 seconds and publishes
// every result as one value the views and the tray read. It lives on the main thread; the
// engine works on its own thread, the usage history on a lane of its own, and their
// results come back here through the event loop (Background).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include "VellumtideApp/state/Background.hpp"
#include "VellumtideApp/state/FileChanges.hpp"
#include "VellumtideApp/state/Notifier.hpp"
#include "VellumtideApp/state/Publication.hpp"
#include "VellumtideApp/state/SnapshotStore.hpp"
#include "VellumtideCore/ClaudeStatus.hpp"
#include "VellumtideCore/Engine.hpp"
#include "VellumtideCore/Model.hpp"

namespace vt {

class UserDefaults;

// What the application state needs of the scan engine. The calls return at once; the
// work runs in submission order, one item at a time, and `done` is called on the
// worker's thread when the item has finished: with no snapshot when the scan failed.
// The engine keeps a thread of its own, since the core has no Qt; the state brings its
// answers back with Background::backOn.
class ScanService {
public:
    virtual ~ScanService() = default;
    using ScanDone = std::function<void(std::optional<Engine::Snapshot>)>;
    virtual void rescan(const ScanOptions& options, ScanDone done) = 0;
    // A scan of the logs at the changed paths alone (Engine::rescan with changed paths).
    virtual void rescan(const ScanOptions& options, std::vector<std::string> changedPaths, ScanDone done) = 0;
    virtual void fullResult(const std::string& path, std::function<void(std::optional<SessionResult>)> done) = 0;
    // Gives the restored logs modified since then their parse state (Engine::warmUp).
    virtual void warmUp(Date /*modifiedSince*/) {}
};

// The scan engine with its default roots and parse cache.
class EngineScanService final : public ScanService {
public:
    void rescan(const ScanOptions& options, ScanDone done) override;
    void rescan(const ScanOptions& options, std::vector<std::string> changedPaths, ScanDone done) override;
    void fullResult(const std::string& path, std::function<void(std::optional<SessionResult>)> done) override;
    void warmUp(Date modifiedSince) override;

private:
    Engine engine_;
};

// Starts watching `paths` and calls `onChange` on the main thread with what changed below
// them; the result keeps the watcher running for as long as the state holds it.
using WatcherFactory = std::function<std::shared_ptr<void>(const std::vector<std::string>& paths,
                                                           std::function<void(FileChanges)> onChange)>;

// A project the popover hands to the dashboard, with the week or cycle it was shown in.
struct ProjectHandOff {
    std::string project;
    std::optional<std::string> scopeKey;  // none or empty: the dashboard keeps its own scope
    bool scopeIsCycle = false;            // the key is a cycle key, else an ISO week key

    bool operator==(const ProjectHandOff&) const = default;
};

// Everything the state takes from outside; the defaults are the running application's.
struct AppEnvironment {
    std::unique_ptr<ScanService> engine;        // none: the scan engine
    std::function<Date()> clock = Date::now;
    std::filesystem::path supportDir;           // empty: DemoMode::supportDir()
    std::filesystem::path claudeSettings;       // empty: Claude Code's own settings file
    std::filesystem::path plutil;               // empty: vellumtide-plutil beside the program
    std::unique_ptr<SnapshotStore> store;       // none: "snapshots.sqlite" in the support folder
    Background::Runner history;                 // where the store is used; none: a lane of its own
    bool bundled = false;                       // runs from its installed location
    QDBusConnection bus = QDBusConnection::sessionBus();
    std::function<bool()> updateAvailable;      // none: no update is ever offered
    WatcherFactory watcher;                     // none: nothing is watched
    UserDefaults* defaults = nullptr;           // none: the user's own (model prices)
};

class AppState : public QObject {
    Q_OBJECT

public:
    static constexpr int limitsTimerMs = 20000;
    // A file-change scan lists every folder when the last such scan is older than this,
    // in case the watcher missed a change.
    static constexpr double fullListingAfterSeconds = 600;

    explicit AppState(AppEnvironment environment = {}, QObject* parent = nullptr);
    ~AppState() override;

    // The state the menu commands reach; the first one created, none before.
    static AppState* sharedForCommands();
    // The log folders the engine reads (ToolRoot::defaults of the home folder), computed once.
    static const std::vector<ToolRoot>& defaultRoots();
    // The log folders to watch: each that exists or whose parent folder exists, Codex's
    // first. The watcher watches a missing one's parent for it to be made (as `codex
    // archive` makes ~/.codex/archived_sessions), and nothing else there.
    static std::vector<std::string> existingWatchPaths(const std::vector<ToolRoot>& roots = defaultRoots());

    // The latest publish, replaced as a whole once the usage history has answered for it;
    // `published` follows, so a view that redraws on it never shows half of a publish.
    const Publication& publication() const { return publication_; }

    std::optional<ToolKind> toolFilter() const { return toolFilter_; }
    void setToolFilter(std::optional<ToolKind> filter);
    bool claudeLimitsConnected() const { return claudeLimitsConnected_; }
    void setClaudeLimitsConnected(bool connected);
    // The popover hands a project to the dashboard: it waits here, replacing one handed off
    // before, until the dashboard takes it (once).
    void handOffProject(ProjectHandOff handOff);
    std::optional<ProjectHandOff> takeProjectHandOff();
    bool notificationsEnabled() const { return notificationsEnabled_; }
    void setNotificationsEnabled(bool enabled);

    // A full rescan, unless one started here is still running.
    void refresh();
    // A scan of what changed, after the watcher saw files change; ignored until the first
    // result is published. At most one runs at a time: changes seen meanwhile wait for
    // it and are scanned together after it.
    void filesChanged(FileChanges changes);
    // One session with every request, loaded once per path and kept while a published
    // snapshot shows the session; `done` runs on the main thread (at once when the path is
    // already loaded).
    void fullResult(const std::string& path, std::function<void(std::optional<SessionResult>)> done);
    // The session's name as the windows show it (SessionNaming::shownName), by the shown
    // snapshot's thread names.
    std::string displayName(const SessionResult& session) const;
    // Installs the status-line hook that lets Claude Code report its limits. Throws the
    // installation's error and then changes nothing.
    void connectClaudeLimits();
    // Disconnects the status-line hook and forgets Claude Code's readings. Throws the
    // hook removal's error and then changes nothing.
    void disconnectClaudeLimits();

    // The model prices changed: publishes the current snapshot again, so that today's
    // cost and the day's history row follow the new prices at once.
    void pricesChanged();

    // The 20-second step: publishes the current snapshot again when the status file
    // changed or a shown limit window has reset since the last publish.
    void timerStep();

    Notifier& notifier() { return notifier_; }
    // The store of the user's settings: the model prices and what the windows remember.
    UserDefaults& defaults() { return defaults_; }
    // The folder of the application's own files.
    const std::filesystem::path& supportDir() const { return supportDir_; }
    const std::vector<std::string>& watchPaths() const { return watchPaths_; }

signals:
    // The publication was replaced.
    void published();
    void toolFilterChanged();
    void claudeLimitsConnectedChanged();
    void notificationsEnabledChanged();
    // A project waits for the dashboard to take it.
    void projectHandedOff();

private:
    // The three limit readings that decide the menu bar and the notifications.
    struct Readings {
        std::optional<double> codexWeekly;
        std::optional<double> claudeWeekly;
        std::optional<double> claudeFiveHour;
    };
    // What a publish writes into the usage history, and what it reads back.
    struct HistoryRows {
        Engine::Snapshot merged;
        Readings readings;
        double todaysCost = 0;
        Date now;
        bool partial = false;
    };
    struct History {
        Trend codex;
        Trend claude;
        Trend dailyCost;
        std::optional<int64_t> budgetEstimate;
        std::optional<std::string> setAside;
        std::optional<std::string> uncarried;
        std::optional<std::string> writeFailure;
    };

    void initialScan();
    // Publishes a scan result. A partial one (the quick pass at start, which skips older
    // logs) is shown but writes no daily row into the usage history.
    void apply(Engine::Snapshot given, bool partial);
    // Publishes the latest scan result again, as the limit readings or prices now stand.
    void applyLatestAgain();
    void checkThreshold(const std::string& key, const std::string& title, std::optional<double> reading);
    double todayCost(const Engine::Snapshot& merged, Date now) const;
    void forgetFullResultsOfGoneSessions(const Engine::Snapshot& shown);
    // Writes the publish's rows and reads the history back on the history's lane, then
    // completes `next` with what was read.
    void recordHistory(HistoryRows rows, Publication next);
    // Run on the history's lane, one at a time and in order: the trends and the budget
    // estimate read after a publish's rows are written include them at once.
    static History writeAndReadBack(SnapshotStore& store, const HistoryRows& rows);
    void completePublish(Publication next, std::optional<History> history);
    bool reloadClaudeStatus();
    void startWatching(const WatcherFactory& factory);
    // Hands a scan that lists every folder to the engine; `publish` runs on the main
    // thread with its result, none when the scan failed.
    void submitScan(const ScanOptions& options, ScanService::ScanDone publish);
    void scanPendingChanges();

    // Sets a field the user changes and tells those who follow it.
    template <typename T>
    void publish(T& field, T value, void (AppState::*changed)()) {
        field = std::move(value);
        emit(this->*changed)();
    }

    Publication publication_;
    // The latest scan result given to a publish, with the limits merged in; its publish may
    // still wait for the usage history. Whether it is the quick pass's.
    std::optional<Engine::Snapshot> latest_;
    bool latestPartial_ = false;
    std::optional<ToolKind> toolFilter_;
    bool claudeLimitsConnected_ = false;
    std::optional<ProjectHandOff> projectHandOff_;
    bool notificationsEnabled_ = true;

    std::function<Date()> clock_;
    std::filesystem::path supportDir_;
    std::filesystem::path claudeSettings_;
    std::function<bool()> updateAvailable_;
    UserDefaults& defaults_;
    std::unique_ptr<SnapshotStore> store_;
    // Where the store is read and written, one job at a time in order; the state's
    // destruction waits for the jobs given to its own lane.
    Background::Lane historyLane_;
    Background::Runner history_;
    Notifier notifier_;
    std::vector<std::string> watchPaths_;
    std::shared_ptr<void> watcher_;
    std::map<std::string, double> previousUsedPercent_;
    std::optional<ClaudeStatus> claudeStatus_;
    std::optional<Date> claudeStatusMTime_;
    std::optional<Date> nextReset_;  // the earliest reset time of a published reading
    QTimer limitsTimer_;
    bool refreshInFlight_ = false;
    std::map<std::string, SessionResult> fullResultCache_;

    // File changes not yet handed to a scan; whether a file-change scan is on its way;
    // when the latest scan that lists every folder was handed to the engine.
    FileChanges pendingChanges_;
    bool fileScanInFlight_ = false;
    std::optional<Date> lastFullListing_;

    // Last, so that it goes first: its queued work finishes before the rest is torn down.
    std::unique_ptr<ScanService> engine_;
};

}  // namespace vt
