#include "VellumtideApp/state/AppState.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <QMetaObject>
#include <QPointer>

#include "VellumtideApp/state/DemoMode.hpp"
#include "VellumtideCore/Aggregator.hpp"
#include "VellumtideCore/Analytics.hpp"
#include "VellumtideCore/CostEstimator.hpp"
#include "VellumtideCore/Files.hpp"
#include "VellumtideCore/Paths.hpp"
#include "VellumtideCore/Text.hpp"
#include "VellumtideCore/UserDefaults.hpp"
#include "VellumtideCore/VTDate.hpp"

namespace vt {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// The engine behind the scan interface

void EngineScanService::rescan(const ScanOptions& options, ScanDone done) {
    engine_.rescanAsync(options, std::move(done));
}

void EngineScanService::rescan(const ScanOptions& options, std::vector<std::string> changedPaths, ScanDone done) {
    engine_.rescanAsync(options, std::move(changedPaths), std::move(done));
}

void EngineScanService::warmUp(Date modifiedSince) { engine_.warmUpAsync(modifiedSince, {}); }

void EngineScanService::fullResult(const std::string& path,
                                   std::function<void(std::optional<SessionResult>)> done) {
    engine_.fullResultAsync(path, std::move(done));
}

// ---------------------------------------------------------------------------------------
// Creation

namespace {

AppState* sharedState = nullptr;

constexpr double kDay = 86400;
constexpr double kWeek = 604800;

// Every pass after the quick one reads everything, through the parse cache.
ScanOptions fullPass() {
    ScanOptions options;
    options.useCache = true;
    return options;
}

std::unique_ptr<SnapshotStore> openStore(const fs::path& supportDir, bool defaultFolder,
                                         std::function<Date()> clock) {
    if (defaultFolder) {
        Paths::createSupportDirectory();
    } else {
        std::error_code ignored;
        fs::create_directories(supportDir, ignored);
    }
    return std::make_unique<SnapshotStore>((supportDir / SnapshotStore::fileName).string(), std::move(clock));
}

std::optional<double> usedPercent(const std::optional<RateLimitInfo>& reading) {
    return reading ? reading->usedPercent : std::nullopt;
}

// The Codex tokens counted from the start of the weekly reading's window up to now (the
// last seven days when the reading names no reset time). Two readings of one window then
// differ by exactly the tokens spent between them, whatever happened before the window.
int64_t codexWindowTokens(const std::optional<RateLimitInfo>& reading,
                          const std::vector<const SessionResult*>& codexSessions, Date now) {
    Date since = now - kWeek;
    if (reading && reading->resetsAt) {
        const bool knownLength = reading->windowMinutes && *reading->windowMinutes > 0;
        since = Date{double(*reading->resetsAt) - (knownLength ? double(*reading->windowMinutes) * 60 : kWeek)};
    }
    return UsageMath::rollingTotalOf(codexSessions, since, now);
}

// The first reset after `now` among the shown windows: the moment a reading rolls to 0.
std::optional<Date> earliestReset(std::initializer_list<std::optional<RateLimitInfo>> windows, Date now) {
    std::optional<Date> earliest;
    for (const auto& window : windows) {
        if (!window || !window->resetsAt || double(*window->resetsAt) <= now.epoch) continue;
        const Date reset{double(*window->resetsAt)};
        if (!earliest || reset < *earliest) earliest = reset;
    }
    return earliest;
}

// What the windows say of a usage history that could not be read and was set aside; while
// the readings it still holds wait for room in the new one, they say that too. Every path
// in a notice is shown as it is (Text::withControlsShown): a name can neither break the
// notice's line nor turn the sentence around it.
std::string historySetAsideNotice(const std::string& keptAt, bool readingsWait) {
    std::string notice = "Usage history could not be read and was started anew. The old file is kept at " +
                         Text::withControlsShown(keptAt);
    if (readingsWait) notice += "; the readings it still holds join the new history once it can be written.";
    return notice;
}

// What they say while its writes fail, in SQLite's words.
std::string historyNotWrittenNotice(const std::string& why) {
    return "Usage history could not be written: " + why + ". New readings wait in memory until it can be.";
}

// What they say of logs, or folders of logs (`what`), that could not be read: the first by
// path and why, in the system's words, how many more, and that their sessions count again
// once they can be read; nothing while every one can be.
std::optional<std::string> unreadableNotice(std::string_view what, const UnreadablePaths& unreadable) {
    if (unreadable.count < 1) return std::nullopt;
    std::string notice = "Session " + std::string(what) + " " + Text::withControlsShown(unreadable.firstPath) +
                         " could not be read: " + unreadable.reason + ".";
    if (const int64_t more = unreadable.count - 1; more > 0)
        notice += " " + std::to_string(more) + " more could not be read either.";
    return notice + Text::forCount(unreadable.count, " Its sessions count again once it can be read.",
                                   " Their sessions count again once they can be read.");
}

// The snapshot with the limit readings from outside the logs merged in: Claude Code's
// from its status file (`claude`, rolled to now).
Engine::Snapshot withLimits(const Engine::Snapshot& given, const std::optional<ClaudeStatus>& claude, Date now) {
    Aggregates aggregates = given.aggregates();
    // Claude Code's readings come from the status file only, never from its logs.
    aggregates.latestRateLimitsByTool.erase(ToolKind::claudeCode);
    aggregates.cycleAnchorsByTool.erase(ToolKind::claudeCode);
    // A Codex reading whose window has reset since counts 0, as Claude Code's windows do:
    // after a quiet week an old reading must not decide the menu bar.
    aggregates.latestRateLimit = ClaudeStatus::roll(aggregates.latestRateLimit, now);
    if (auto codex = aggregates.latestRateLimitsByTool.find(ToolKind::codex);
        codex != aggregates.latestRateLimitsByTool.end())
        codex->second = *ClaudeStatus::roll(codex->second, now);

    if (claude && claude->sevenDay) {
        aggregates.latestRateLimitsByTool[ToolKind::claudeCode] = *claude->sevenDay;
        if (claude->sevenDay->resetsAt)
            aggregates.cycleAnchorsByTool[ToolKind::claudeCode] = double(*claude->sevenDay->resetsAt);
    }
    return given.withAggregates(std::move(aggregates));
}

}  // namespace

AppState::AppState(AppEnvironment environment, QObject* parent)
    : QObject(parent),
      clock_(std::move(environment.clock)),
      supportDir_(environment.supportDir.empty() ? DemoMode::supportDir() : environment.supportDir),
      claudeSettings_(environment.claudeSettings.empty() ? ClaudeStatusLine::defaultSettingsURL()
                                                         : environment.claudeSettings),
      updateAvailable_(std::move(environment.updateAvailable)),
      defaults_(environment.defaults ? *environment.defaults : UserDefaults::standard()),
      store_(environment.store ? std::move(environment.store)
                               : openStore(supportDir_, environment.supportDir.empty(), clock_)),
      history_(environment.history ? std::move(environment.history) : historyLane_.runner()),
      notifier_(environment.bundled, environment.bus),
      engine_(environment.engine ? std::move(environment.engine) : std::make_unique<EngineScanService>()) {
    watchPaths_ = existingWatchPaths();
    if (!sharedState) sharedState = this;
    claudeLimitsConnected_ = ClaudeStatusLine::isInstalled(claudeSettings_, supportDir_);
    // After a move or a rebuild the installed hook script may call a helper that is gone
    // or another copy's; it then calls this program's own.
    if (claudeLimitsConnected_)
        ClaudeStatusLine::refreshScript(supportDir_, environment.plutil.empty() ? ClaudeStatusLine::defaultPlutilPath()
                                                                                : environment.plutil);
    reloadClaudeStatus();
    // The start-up scans begin once the event loop runs, after creation has finished.
    QMetaObject::invokeMethod(this, &AppState::initialScan, Qt::QueuedConnection);
    startWatching(environment.watcher);
    connect(&limitsTimer_, &QTimer::timeout, this, &AppState::timerStep);
    limitsTimer_.start(limitsTimerMs);
}

AppState::~AppState() {
    if (sharedState == this) sharedState = nullptr;
    // The engine finishes its queued work before anything it reports to goes away, and
    // the history's last writes reach the file before the store closes.
    engine_.reset();
    historyLane_.waitForQueued();
}

AppState* AppState::sharedForCommands() { return sharedState; }

const std::vector<ToolRoot>& AppState::defaultRoots() {
    static const std::vector<ToolRoot> roots = ToolRoot::defaults(Paths::home());
    return roots;
}

// A missing folder is watched through its parent, for its own name: the rest of the parent
// (Codex's own log and state database beside its sessions) changes at every step of a
// running agent, and watching it would scan for every one.
std::vector<std::string> AppState::existingWatchPaths(const std::vector<ToolRoot>& roots) {
    std::vector<std::string> paths;
    for (const ToolRoot& root : roots) {
        const fs::path folder = root.path;
        std::error_code ignored;
        if (fs::exists(folder, ignored) || fs::exists(folder.parent_path(), ignored)) paths.push_back(root.path);
    }
    return paths;
}

void AppState::startWatching(const WatcherFactory& factory) {
    if (!factory) return;
    watcher_ = factory(watchPaths_, [self = QPointer<AppState>(this)](FileChanges changes) {
        if (self) self->filesChanged(std::move(changes));
    });
}

// ---------------------------------------------------------------------------------------
// Settable fields

void AppState::setToolFilter(std::optional<ToolKind> filter) {
    publish(toolFilter_, filter, &AppState::toolFilterChanged);
}
void AppState::setClaudeLimitsConnected(bool connected) {
    publish(claudeLimitsConnected_, connected, &AppState::claudeLimitsConnectedChanged);
}
void AppState::setNotificationsEnabled(bool enabled) {
    publish(notificationsEnabled_, enabled, &AppState::notificationsEnabledChanged);
    notifier_.setEnabled(enabled);
}

// ---------------------------------------------------------------------------------------
// The popover's hand-off to the dashboard

void AppState::handOffProject(ProjectHandOff handOff) {
    projectHandOff_ = std::move(handOff);
    emit projectHandedOff();
}

std::optional<ProjectHandOff> AppState::takeProjectHandOff() { return std::exchange(projectHandOff_, std::nullopt); }

// ---------------------------------------------------------------------------------------
// Scheduling

void AppState::submitScan(const ScanOptions& options, ScanService::ScanDone publish) {
    if (!options.quickCutoff) lastFullListing_ = clock_();
    engine_->rescan(options, Background::backOn(this, std::move(publish)));
}

void AppState::initialScan() {
    // The quick pass restores older files only from the parse cache: files changed before
    // this week's Monday that the cache does not hold wait for the full pass.
    ScanOptions quick = fullPass();
    quick.quickCutoff = VTDate::startOfLocalIsoWeek(clock_());
    submitScan(quick, [this](std::optional<Engine::Snapshot> snapshot) {
        if (snapshot) apply(std::move(*snapshot), true);
        notifier_.requestAuthorizationIfNeeded([this] {
            submitScan(fullPass(), [this](std::optional<Engine::Snapshot> full) {
                if (!full) return;
                apply(std::move(*full), false);
                // The logs an agent is likely to append to next get their parse state now,
                // so that the first append is read on rather than read from its start.
                engine_->warmUp(clock_() - kDay);
            });
        });
    });
}

void AppState::refresh() {
    if (refreshInFlight_) return;
    refreshInFlight_ = true;
    submitScan(fullPass(), [this](std::optional<Engine::Snapshot> snapshot) {
        if (snapshot) apply(std::move(*snapshot), false);
        refreshInFlight_ = false;
    });
}

void AppState::filesChanged(FileChanges changes) {
    if (!latest_) return;
    pendingChanges_.add(changes);
    // A burst of changes costs at most the running scan and one more.
    if (!fileScanInFlight_) scanPendingChanges();
}

// Scans the logs that changed, or lists every folder when the watcher lost track or the
// last full listing is old (a change the watcher missed is found then).
void AppState::scanPendingChanges() {
    FileChanges changes = std::exchange(pendingChanges_, {});
    fileScanInFlight_ = true;
    auto publish = [this](std::optional<Engine::Snapshot> snapshot) {
        if (snapshot)
            apply(std::move(*snapshot), false);
        else
            lastFullListing_.reset();  // the next file-change scan lists everything, and so finds these changes
        fileScanInFlight_ = false;
        if (!pendingChanges_.empty()) scanPendingChanges();
    };
    const bool listingIsOld = !lastFullListing_ || clock_() - *lastFullListing_ >= fullListingAfterSeconds;
    if (changes.everything || listingIsOld) return submitScan(fullPass(), std::move(publish));
    engine_->rescan(fullPass(), {changes.paths.begin(), changes.paths.end()},
                    Background::backOn<std::optional<Engine::Snapshot>>(this, std::move(publish)));
}

void AppState::fullResult(const std::string& path, std::function<void(std::optional<SessionResult>)> done) {
    if (auto cached = fullResultCache_.find(path); cached != fullResultCache_.end()) {
        done(cached->second);
        return;
    }
    auto keep = [this, path, done](std::optional<SessionResult> result) {
        if (result) fullResultCache_[path] = *result;
        done(std::move(result));
    };
    engine_->fullResult(path, Background::backOn<std::optional<SessionResult>>(this, std::move(keep)));
}

// A session that left the snapshot (its log deleted or moved away) takes its full result
// with it: no view asks for it any more, and it would hold every request of the session for
// as long as the application runs. Should the log come back, its result is loaded afresh.
void AppState::forgetFullResultsOfGoneSessions(const Engine::Snapshot& shown) {
    if (fullResultCache_.empty()) return;
    std::unordered_set<std::string_view> paths;
    for (const SessionResult& session : shown.sessions()) paths.insert(session.path);
    std::erase_if(fullResultCache_, [&](const auto& entry) { return !paths.contains(entry.first); });
}

std::string AppState::displayName(const SessionResult& session) const {
    static const StringMap none;
    const std::optional<Engine::Snapshot>& shown = publication_.snapshot;
    return SessionNaming::shownName(session, shown ? shown->sessionIDs() : none, shown ? shown->threadNames() : none);
}

// ---------------------------------------------------------------------------------------
// The Claude status file

void AppState::timerStep() {
    const bool reloaded = reloadClaudeStatus();
    const bool windowReset = nextReset_ && clock_() >= *nextReset_;
    if (reloaded || windowReset) applyLatestAgain();
}

bool AppState::reloadClaudeStatus() {
    const std::optional<Date> modified = Files::modificationTime(supportDir_ / ClaudeStatus::fileName);
    if (modified == claudeStatusMTime_) return false;
    claudeStatusMTime_ = modified;
    claudeStatus_ = ClaudeStatus::load(supportDir_);
    return true;
}

void AppState::connectClaudeLimits() {
    ClaudeStatusLine::install(claudeSettings_, supportDir_);
    // The readings follow once Claude Code has written the status file: the timer sees it.
    setClaudeLimitsConnected(true);
}

void AppState::disconnectClaudeLimits() {
    ClaudeStatusLine::uninstall(claudeSettings_, supportDir_);
    setClaudeLimitsConnected(false);
    std::error_code ignored;
    fs::remove(supportDir_ / ClaudeStatus::fileName, ignored);
    claudeStatus_.reset();
    claudeStatusMTime_.reset();
    applyLatestAgain();
}

// ---------------------------------------------------------------------------------------
// Publishing

void AppState::checkThreshold(const std::string& key, const std::string& title, std::optional<double> reading) {
    if (!reading) return;
    const auto previous = previousUsedPercent_.find(key);
    notifier_.checkThresholds(key, title, previous == previousUsedPercent_.end() ? *reading : previous->second,
                              *reading);
    previousUsedPercent_[key] = *reading;
}

double AppState::todayCost(const Engine::Snapshot& merged, Date now) const {
    const Date midnight = VTDate::startOfLocalDay(now);
    double total = 0;
    for (const SessionResult& session : merged.sessions()) {
        if (session.lastTs && *session.lastTs < midnight) continue;
        const std::string sessionModel = session.model.value_or("");
        for (const RequestDelta& request : session.requests) {
            if (!request.ts || *request.ts < midnight) continue;
            // Each request at its own model's price; the session's model when it names
            // none (or an empty one), as in session costs.
            const std::string& own = request.model.str();
            total += CostEstimator::cost(request.d, own.empty() ? sessionModel : own, defaults_);
        }
    }
    return total;
}

void AppState::pricesChanged() { applyLatestAgain(); }

void AppState::applyLatestAgain() {
    if (latest_) apply(*latest_, latestPartial_);
}

void AppState::apply(Engine::Snapshot given, bool partial) {
    const Date now = clock_();
    const std::optional<ClaudeStatus> claude = claudeStatus_ ? std::optional(claudeStatus_->current(now)) : std::nullopt;
    const Engine::Snapshot merged = withLimits(given, claude, now);
    const Aggregates& aggregates = merged.aggregates();
    latest_ = merged;
    latestPartial_ = partial;
    forgetFullResultsOfGoneSessions(merged);

    Publication next;
    next.snapshot = merged;
    next.claudeFiveHour = claude ? claude->fiveHour : std::nullopt;
    const int64_t malformed = merged.malformedLines();
    if (malformed >= 1)
        next.lastError = std::to_string(malformed) + " " +
                         Text::forCount(malformed, "malformed session line", "malformed session lines") + " skipped";
    next.unreadableFoldersNotice = unreadableNotice("log folder", merged.unreadableFolderPaths());
    next.unreadableLogsNotice = unreadableNotice("log", merged.unreadableLogPaths());

    const auto claudeEntry = aggregates.latestRateLimitsByTool.find(ToolKind::claudeCode);
    const std::optional<RateLimitInfo> claudeWeekly =
        claudeEntry == aggregates.latestRateLimitsByTool.end() ? std::nullopt : std::optional(claudeEntry->second);
    const Readings readings{
        MenuBarStatus::sane(usedPercent(aggregates.latestRateLimit)),
        MenuBarStatus::sane(usedPercent(claudeWeekly)),
        MenuBarStatus::sane(usedPercent(next.claudeFiveHour)),
    };
    checkThreshold("codex.7d", "Codex weekly limit", readings.codexWeekly);
    checkThreshold("claude.7d", "Claude weekly limit", readings.claudeWeekly);
    checkThreshold("claude.5h", "Claude 5-hour limit", readings.claudeFiveHour);

    const double highest = std::max({readings.codexWeekly.value_or(0), readings.claudeWeekly.value_or(0),
                                     readings.claudeFiveHour.value_or(0)});
    next.menuBarStatus = {highest, updateAvailable_ && updateAvailable_()};
    nextReset_ = earliestReset({aggregates.latestRateLimit, claudeWeekly, next.claudeFiveHour}, now);

    next.todayCostUSD = todayCost(merged, now);
    recordHistory({merged, readings, next.todayCostUSD, now, partial}, std::move(next));
}

void AppState::recordHistory(HistoryRows rows, Publication next) {
    Background::run<History>(
        history_, [store = store_.get(), rows = std::move(rows)] { return writeAndReadBack(*store, rows); }, this,
        [this, next = std::move(next)](std::optional<History> history) mutable {
            completePublish(std::move(next), std::move(history));
        });
}

AppState::History AppState::writeAndReadBack(SnapshotStore& store, const HistoryRows& rows) {
    const auto& [merged, readings, todaysCost, now, partial] = rows;
    std::vector<SnapshotStore::Sample> samples;
    for (const SessionResult& session : merged.sessions())
        for (const auto& [day, sample] : session.rlDaily) samples.push_back({sample.ts, sample.usedPercent, sample.resetsAt});
    store.backfill(samples);
    if (readings.claudeWeekly) store.recordClaudeIfDue(*readings.claudeWeekly, readings.claudeFiveHour, now);

    // The quick pass skips older logs, so its token count falls short; a daily row written
    // from it would, by the 20-hour rule, keep the full pass from writing the right one.
    if (!partial) {
        const std::optional<RateLimitInfo>& codex = merged.aggregates().latestRateLimit;
        store.recordDailyIfDue(readings.codexWeekly, codex ? codex->resetsAt : std::nullopt,
                               codexWindowTokens(codex, merged.sessions(ToolKind::codex), now),
                               codex ? codex->planType.value_or("") : "", todaysCost);
        store.updateDailyCost(VTDate::startOfLocalDay(now), todaysCost);
    }
    // Braces read in order: where the history was set aside is asked after the reads,
    // which may be the ones that found it damaged.
    return {store.recent(90), store.recentClaude(90, now), store.recentDailyCost(90),
            store.estimatedWeeklyBudgetTokens(), store.setAside(), store.uncarried(), store.writeFailure()};
}

// A history that failed to answer keeps the trends of the last one that did.
void AppState::completePublish(Publication next, std::optional<History> history) {
    if (history) {
        next.trend = std::move(history->codex);
        next.claudeTrend = std::move(history->claude);
        next.dailyCostTrend = std::move(history->dailyCost);
        next.budgetEstimate = history->budgetEstimate;
        if (const auto& keptAt = history->uncarried ? history->uncarried : history->setAside)
            next.historyNotice = historySetAsideNotice(*keptAt, history->uncarried.has_value());
        if (history->writeFailure) next.historyWriteNotice = historyNotWrittenNotice(*history->writeFailure);
    } else {
        next.trend = std::move(publication_.trend);
        next.claudeTrend = std::move(publication_.claudeTrend);
        next.dailyCostTrend = std::move(publication_.dailyCostTrend);
        next.budgetEstimate = publication_.budgetEstimate;
        next.historyNotice = std::move(publication_.historyNotice);
        next.historyWriteNotice = std::move(publication_.historyWriteNotice);
    }
    publication_ = std::move(next);
    emit published();
}

}  // namespace vt
