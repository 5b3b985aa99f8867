#include "VellumtideApp/state/AppState.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <QThread>

#include "VellumtideCore/CostEstimator.hpp"
#include "VellumtideCore/Diagnostics.hpp"
#include "VellumtideCore/FileCacheStore.hpp"
#include "VellumtideCore/Paths.hpp"
#include "VellumtideCore/UserDefaults.hpp"
#include "VellumtideCore/VTDate.hpp"
#include "VellumtideApp/state/WatchService.hpp"
#include "app/FakeEngine.hpp"
#include "app/Runners.hpp"
#include "core/DamagedDatabase.hpp"
#include "core/EngineFixtures.hpp"
#include "core/FullDisk.hpp"
#include "core/PlainUser.hpp"
#include "core/TempFolder.hpp"

using namespace vt;
using namespace vt::test;
namespace fs = std::filesystem;

namespace {

// Central European time with its daylight-saving rules, and a home folder of our own
// with only Claude Code's log folder: both fixed before anything reads them.
class TestMachine : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        fs::create_directories(home.path() / ".claude" / "projects");
        setenv("HOME", home.path().c_str(), 1);
    }
    TempFolder home;
};
const auto* const machine = ::testing::AddGlobalTestEnvironment(new TestMachine);

// Wednesday 2025-06-11 10:00 CEST.
constexpr double kWednesday = 1749628800;
constexpr double kHour = 3600;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Date localTime(int year, int month, int day, int hour, int minute) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_isdst = -1;
    return Date{double(std::mktime(&fields))};
}

RequestDelta request(double ts, int64_t input, const char* model = nullptr) {
    RequestDelta delta;
    delta.ts = Date{ts};
    delta.d.set(TokenKey::input, input);
    delta.d.set(TokenKey::total, input);
    if (model) delta.model = Atom::of(model);
    return delta;
}

SessionResult session(const std::string& path, ToolKind tool, std::vector<RequestDelta> requests,
                      std::optional<std::string> model = std::nullopt) {
    SessionResult result;
    result.path = path;
    result.tool = tool;
    result.model = std::move(model);
    result.requests = std::move(requests);
    if (!result.requests.empty()) result.lastTs = result.requests.back().ts;
    return result;
}

class State : public ::testing::Test {
protected:
    void SetUp() override { qtApp(); }

    // The state over a fake engine, a clock the test moves, and files of its own.
    AppState& start(bool bundled = false) {
        AppEnvironment environment;
        environment.engine = std::make_unique<FakeEngine>(engine);
        environment.clock = [this] { return now; };
        environment.supportDir = supportDir;
        environment.claudeSettings = support / "settings.json";
        environment.plutil = plutil;
        environment.bundled = bundled;
        environment.bus = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "vellumtide-no-bus");
        environment.updateAvailable = [this] { return updateAvailable; };
        environment.watcher = [this](const std::vector<std::string>& paths,
                                     std::function<void(FileChanges)> onChange) {
            watched = paths;
            reportChanges = onChange;
            return std::make_shared<int>(0);
        };
        environment.defaults = &defaults;
        environment.history = history;
        state.emplace(std::move(environment));
        QObject::connect(&*state, &AppState::published, [this] { engine->events.push_back("publish"); });
        QObject::connect(&state->notifier(), &Notifier::authorizationAnswered,
                         [this] { engine->events.push_back("authorization"); });
        drainEvents();
        return *state;
    }

    // Starts the state and runs both start-up passes with `first`.
    AppState& started(const Engine::Snapshot& first = {}) {
        start();
        finishScan(*engine, first);
        finishScan(*engine, first);
        engine->events.clear();
        return *state;
    }

    void writeStatus(double fiveHour, double sevenDay, int64_t fiveHourReset, int64_t sevenDayReset,
                     std::time_t mtime) {
        const fs::path file = support / "claude-status.json";
        std::ofstream(file) << R"({"rate_limits":{"five_hour":{"used_percentage":)" << fiveHour
                            << R"(,"resets_at":)" << fiveHourReset << R"(},"seven_day":{"used_percentage":)"
                            << sevenDay << R"(,"resets_at":)" << sevenDayReset << "}}}";
        const utimbuf times{mtime, mtime};
        ::utime(file.c_str(), &times);
    }

    // The 20-second step, and the end of whatever it publishes.
    void timerStep() {
        state->timerStep();
        drainEvents();
    }

    int64_t publishes() const { return std::count(engine->events.begin(), engine->events.end(), "publish"); }

    TempFolder support;
    fs::path supportDir = support.path();  // where the state keeps its files
    UserDefaults defaults{support / "defaults.json"};
    std::shared_ptr<EngineLog> engine = std::make_shared<EngineLog>();
    fs::path plutil = "/usr/bin/true";  // stands in for this program's own helper
    Date now{kWednesday};
    bool updateAvailable = false;
    // Where the usage history is read and written: at once, unless a test wants the
    // state's own lane (none).
    Background::Runner history = runAtOnce();
    std::vector<std::string> watched;
    std::function<void(FileChanges)> reportChanges;
    // What the watcher reports after a log was written to.
    void reportChange(const std::string& path = "/logs/a.jsonl") {
        FileChanges changes;
        changes.add(path);
        reportChanges(changes);
    }
    std::optional<AppState> state;
};

}  // namespace

TEST_F(State, StartsWithAQuickPassThenPublishesAsksAndRunsTheFullPass) {
    AppState& app = start();
    EXPECT_EQ(AppState::sharedForCommands(), &app);
    EXPECT_EQ(app.publication().menuBarStatus, MenuBarStatus{});
    EXPECT_EQ(app.publication().menuBarStatus.text(), "\u2026");
    ASSERT_EQ(engine->waiting.size(), 1u);
    const ScanOptions& quick = *engine->waiting.front().scan;
    EXPECT_TRUE(quick.useCache);
    EXPECT_FALSE(quick.finishFiles);
    EXPECT_EQ(quick.quickCutoff, localTime(2025, 6, 9, 0, 0));  // the Monday before
    EXPECT_FALSE(quick.skipFilesModifiedBefore || quick.attribCutoff);

    reportChange();  // before the first result: ignored
    EXPECT_EQ(engine->submitted, 1);

    finishScan(*engine, snapshotOf({}, reading(12)));
    EXPECT_EQ(app.publication().menuBarStatus.text(), "12%");
    finishScan(*engine, snapshotOf({}, reading(30)));
    EXPECT_EQ(app.publication().menuBarStatus.text(), "30%");
    // Then the logs modified in the last day get their parse state. Each publish ends
    // once the usage history has answered, after what the state asked for meanwhile.
    EXPECT_EQ(engine->events, (std::vector<std::string>{"quick scan", "authorization", "full scan", "publish",
                                                        "warm-up", "publish"}));
    EXPECT_EQ(engine->warmUpSince, now - 86400);
}

TEST_F(State, QuickPassCutoffIsThisWeeksMondayAtMidnight) {
    const struct {
        Date at;
        Date cutoff;
    } cases[] = {
        {localTime(2025, 6, 11, 10, 0), localTime(2025, 6, 9, 0, 0)},
        {localTime(2025, 6, 9, 0, 30), localTime(2025, 6, 9, 0, 0)},
        {localTime(2025, 3, 30, 23, 0), localTime(2025, 3, 24, 0, 0)},  // a Sunday that lost an hour
    };
    for (const auto& c : cases) {
        engine = std::make_shared<EngineLog>();
        now = c.at;
        start();
        EXPECT_EQ(engine->waiting.front().scan->quickCutoff, c.cutoff) << c.at.epoch;
        state.reset();
    }
}

TEST_F(State, RefreshIgnoresPressesWhileItsOwnScanRuns) {
    AppState& app = started();
    app.refresh();
    app.refresh();
    EXPECT_EQ(engine->events, std::vector<std::string>{"full scan"});
    finishScan(*engine);
    app.refresh();
    EXPECT_EQ(engine->events, (std::vector<std::string>{"full scan", "publish", "full scan"}));

    // A running refresh does not hold a file-change scan back, nor the other way round.
    finishScan(*engine);
    engine->events.clear();
    app.refresh();
    reportChange();
    app.refresh();
    EXPECT_EQ(engine->events, (std::vector<std::string>{"full scan", "changed scan"}));
    finishScan(*engine);
    reportChange();  // waits for the running file-change scan, not for a refresh
    EXPECT_EQ(engine->events, (std::vector<std::string>{"full scan", "changed scan", "publish"}));
    finishScan(*engine);
    app.refresh();
    EXPECT_EQ(engine->events, (std::vector<std::string>{"full scan", "changed scan", "publish", "changed scan",
                                                        "publish", "full scan"}));
}

// A scan that fails publishes nothing and holds nothing back: the next Rescan and the
// next file change scan again, the file change over every folder.
TEST_F(State, AFailedScanLeavesRescanAndFileChangesWorking) {
    AppState& app = started();
    app.refresh();
    reportChange("/logs/a.jsonl");
    failScan(*engine);
    failScan(*engine);
    EXPECT_EQ(publishes(), 0);
    engine->events.clear();
    reportChange("/logs/a.jsonl");
    app.refresh();
    EXPECT_EQ(engine->events, (std::vector<std::string>{"full scan", "full scan"}));
    finishScan(*engine);
    finishScan(*engine);
    EXPECT_EQ(publishes(), 2);
}

TEST_F(State, FileChangesScanWhatChangedOneScanAtATime) {
    AppState& app = started();
    reportChange("/logs/a.jsonl");  // starts at once
    reportChange("/logs/b.jsonl");  // waits for the running one
    reportChange("/logs/new-folder");
    reportChange("/logs/b.jsonl");
    ASSERT_EQ(engine->waiting.size(), 1u);
    EXPECT_EQ(engine->waiting.front().changedPaths, std::vector<std::string>{"/logs/a.jsonl"});
    const ScanOptions& options = *engine->waiting.front().scan;
    EXPECT_TRUE(options.useCache);
    EXPECT_FALSE(options.finishFiles || options.quickCutoff || options.skipFilesModifiedBefore);

    finishScan(*engine, snapshotOf({}, reading(40)));
    EXPECT_EQ(app.publication().menuBarStatus.text(), "40%");
    ASSERT_EQ(engine->waiting.size(), 1u);  // what came meanwhile, in one scan
    EXPECT_EQ(engine->waiting.front().changedPaths,
              (std::vector<std::string>{"/logs/b.jsonl", "/logs/new-folder"}));
    finishScan(*engine, snapshotOf({}, reading(42)));
    EXPECT_EQ(app.publication().menuBarStatus.text(), "42%");
    EXPECT_TRUE(engine->waiting.empty());
    EXPECT_EQ(publishes(), 2);
    EXPECT_EQ(watched, std::vector<std::string>{Paths::claudeProjects(Paths::home())});
}

TEST(AppStateWatchPaths, EachLogFolderThatExistsOrCanBeMadeInAFolderThatDoes) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;  // made in the home folder
        std::vector<std::string> watched;  // below the home folder
    };
    const std::vector<Case> cases = {
        {"a fresh machine", {}, {}},
        {"both agents, no thread archived yet",
         {".codex/sessions", ".claude/projects"},
         {".codex/sessions", ".codex/archived_sessions", ".claude/projects"}},
        {"Codex's home before its first session", {".codex"}, {".codex/sessions", ".codex/archived_sessions"}},
        {"every Codex thread archived, Claude Code never run",
         {".codex/archived_sessions", ".claude"},
         {".codex/sessions", ".codex/archived_sessions", ".claude/projects"}},
        {"Claude Code alone", {".claude/projects"}, {".claude/projects"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder home;
        for (const std::string& folder : c.folders) fs::create_directories(home / folder);
        std::vector<std::string> expected;
        for (const std::string& folder : c.watched) expected.push_back((home / folder).string());
        EXPECT_EQ(AppState::existingWatchPaths(ToolRoot::defaults(home.path().string())), expected);
    }
}

// The application as it runs: its own engine over the home folder's logs, and its watcher.
AppEnvironment withEngineAndWatcher(const TempFolder& support, UserDefaults& defaults) {
    AppEnvironment environment;
    environment.supportDir = support.path();
    environment.claudeSettings = support / "settings.json";
    environment.plutil = "/usr/bin/true";
    environment.bus = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "vellumtide-no-bus");
    environment.defaults = &defaults;
    environment.watcher = [](const std::vector<std::string>& paths, std::function<void(FileChanges)> onChange) {
        auto watcher = std::make_shared<WatchService>(paths, std::move(onChange));
        watcher->start();
        return std::shared_ptr<void>(watcher);
    };
    return environment;
}

// The running application over its own engine and watcher, as a plain user: a log folder
// that cannot be read is told, and its logs count soon after it becomes readable, with no
// rescan asked for (the next full listing may be far off, and comes only with a change).
TEST(AppStateWatching, ALogFolderThatBecomesReadableCountsWithoutARescan) {
    qtApp();
    const fs::path project = Paths::claudeProjects(Paths::home()) + "/-work-proj";
    fs::create_directories(project);
    std::ofstream(project / "session.jsonl")
        << claudeUser("2025-06-11T07:00:00Z") + claudeReply("2025-06-11T07:00:01Z", "r1", 40);
    TempFolder support;
    giveToPlainUser(Paths::home());
    giveToPlainUser(support.path());
    AsPlainUser user;
    if (!user.ok()) GTEST_SKIP() << "cannot run as another user";
    fs::permissions(project, fs::perms::none);

    UserDefaults defaults{support / "defaults.json"};
    AppState app(withEngineAndWatcher(support, defaults));
    const auto shown = [&app](int64_t unreadableFolders, std::size_t sessions) {
        const std::optional<Engine::Snapshot>& snapshot = app.publication().snapshot;
        return snapshot && snapshot->unreadableFolders() == unreadableFolders &&
               snapshot->sessions().size() == sessions;
    };
    ASSERT_TRUE(processEventsUntil([&] { return shown(1, 0); }));
    fs::permissions(project, fs::perms(0755));
    EXPECT_TRUE(processEventsUntil([&] { return shown(0, 1); }));
}

// The same for the folders above the log folders, and for a log: Codex's own folder
// unreadable at start (as after a first run under another account) is the one the notice
// names, and Codex's sessions count soon after it becomes readable, with no rescan asked
// for. Claude Code's own folder, and then one of its logs, made unreadable while the
// application runs are told as at start: a notice, and a line for the journal.
TEST(AppStateWatching, FoldersAboveTheLogFoldersAndLogsFollowTheirModes) {
    qtApp();
    const fs::path codex = Paths::home() + "/.codex", claude = Paths::home() + "/.claude";
    const fs::path transcript = claude / "projects/-work-proj/session.jsonl";
    fs::create_directories(transcript.parent_path());
    std::ofstream(transcript) << claudeUser("2025-06-11T07:00:00Z") + claudeReply("2025-06-11T07:00:01Z", "r1", 40);
    const fs::path rollout = codex / "sessions/2025/06/11/rollout-2025-06-11T07-00-00-01a275c4-8e1b-73e3-b542-06a0a37fc121.jsonl";
    fs::create_directories(rollout.parent_path());
    std::ofstream(rollout) << codexMeta() + codexTokens(100);
    TempFolder support;
    giveToPlainUser(Paths::home());
    giveToPlainUser(support.path());
    std::mutex reportsLock;
    std::vector<std::string> reports;
    Diagnostics::setHandler([&](Diagnostics::Topic, std::string_view text) {
        std::lock_guard guard(reportsLock);
        reports.emplace_back(text);
    });
    const auto told = [&](const fs::path& path) {
        std::lock_guard guard(reportsLock);
        return std::count_if(reports.begin(), reports.end(), [&](const std::string& report) {
            return report.find(" skipped: " + path.string() + ": ") != std::string::npos;
        });
    };
    struct QuietAgain {
        ~QuietAgain() { Diagnostics::setHandler(nullptr); }
    } quietAgain;
    AsPlainUser user;
    if (!user.ok()) GTEST_SKIP() << "cannot run as another user";
    fs::permissions(codex, fs::perms::none);
    fs::permissions(claude, fs::perms::none);

    UserDefaults defaults{support / "defaults.json"};
    AppState app(withEngineAndWatcher(support, defaults));
    const auto shown = [&app](std::size_t sessions, const UnreadablePaths& folders, const UnreadablePaths& logs) {
        const std::optional<Engine::Snapshot>& snapshot = app.publication().snapshot;
        return snapshot && snapshot->sessions().size() == sessions && snapshot->unreadableFolderPaths() == folders &&
               snapshot->unreadableLogPaths() == logs;
    };
    const UnreadablePaths none;
    // Neither agent's folder can be read at start: nothing is scanned, and each is told.
    ASSERT_TRUE(processEventsUntil([&] { return shown(0, {2, claude.string(), "Permission denied"}, none); }));
    EXPECT_EQ(told(claude), 1);

    fs::permissions(claude, fs::perms(0755));
    ASSERT_TRUE(processEventsUntil([&] { return shown(1, {1, codex.string(), "Permission denied"}, none); }, 10000));
    ASSERT_TRUE(app.publication().unreadableFoldersNotice);
    EXPECT_NE(app.publication().unreadableFoldersNotice->find(codex.string() + " could not be read"), std::string::npos)
        << *app.publication().unreadableFoldersNotice;
    EXPECT_EQ(told(codex), 1);

    fs::permissions(codex, fs::perms(0755));
    EXPECT_TRUE(processEventsUntil([&] { return shown(2, none, none); }, 10000));

    fs::permissions(claude, fs::perms::none);
    EXPECT_TRUE(processEventsUntil([&] { return shown(1, {1, claude.string(), "Permission denied"}, none); }, 10000));
    EXPECT_EQ(told(claude), 2);  // once at start, once now
    fs::permissions(claude, fs::perms(0755));
    EXPECT_TRUE(processEventsUntil([&] { return shown(2, none, none); }, 10000));

    fs::permissions(transcript, fs::perms::none);
    EXPECT_TRUE(processEventsUntil([&] { return shown(1, none, {1, transcript.string(), "Permission denied"}); }, 10000));
    ASSERT_TRUE(app.publication().unreadableLogsNotice);
    EXPECT_NE(app.publication().unreadableLogsNotice->find(transcript.string()), std::string::npos);
    EXPECT_EQ(told(transcript), 1);
}

TEST_F(State, FileChangesListEveryFolderWhenTheWatcherLostTrackOrTheListingIsOld) {
    started();
    FileChanges lost;
    lost.setEverything();
    reportChanges(lost);
    EXPECT_EQ(engine->events, std::vector<std::string>{"full scan"});
    finishScan(*engine);

    // A full listing was handed out just now: changes are scanned alone...
    now = Date{now.epoch + AppState::fullListingAfterSeconds - 1};
    reportChange();
    finishScan(*engine);
    // ...until the last one is too old, in case the watcher missed something.
    now = Date{now.epoch + 2};
    reportChange();
    finishScan(*engine);
    reportChange();
    EXPECT_EQ(engine->events, (std::vector<std::string>{"full scan", "publish", "changed scan", "publish",
                                                        "full scan", "publish", "changed scan"}));
}

TEST_F(State, StatusFileIsFollowedByTheTimer) {
    AppState& app = started(snapshotOf({}, reading(10)));
    const int64_t t = int64_t(now.epoch);

    timerStep();  // no file, no change
    EXPECT_EQ(publishes(), 0);

    writeStatus(55, 70, t + 2 * kHour, t + 3 * 86400, t - 100);  // appears
    timerStep();
    EXPECT_EQ(publishes(), 1);
    ASSERT_TRUE(app.publication().claudeFiveHour);
    EXPECT_EQ(app.publication().claudeFiveHour->usedPercent, 55);
    EXPECT_EQ(app.publication().menuBarStatus.text(), "70%");
    EXPECT_EQ(app.publication().snapshot->aggregates().cycleAnchorsByTool.at(ToolKind::claudeCode), double(t + 3 * 86400));

    writeStatus(99, 99, t + 2 * kHour, t + 3 * 86400, t - 100);  // rewritten, same time
    timerStep();
    EXPECT_EQ(publishes(), 1);
    EXPECT_EQ(app.publication().menuBarStatus.text(), "70%");

    now = now + 2 * kHour - 1;
    timerStep();
    EXPECT_EQ(publishes(), 1);
    now = now + 1;  // the 5-hour window resets although the file stays as it is
    timerStep();
    EXPECT_EQ(publishes(), 2);
    EXPECT_EQ(app.publication().claudeFiveHour->usedPercent, 0);
    EXPECT_EQ(app.publication().claudeFiveHour->resetsAt, t + 7 * kHour);
    EXPECT_EQ(app.publication().menuBarStatus.text(), "70%");

    fs::remove(support / "claude-status.json");  // vanishes
    timerStep();
    EXPECT_EQ(publishes(), 3);
    EXPECT_FALSE(app.publication().claudeFiveHour);
    EXPECT_FALSE(app.publication().snapshot->aggregates().latestRateLimitsByTool.contains(ToolKind::claudeCode));
    EXPECT_EQ(app.publication().menuBarStatus.text(), "10%");
    timerStep();
    EXPECT_EQ(publishes(), 3);
}

TEST_F(State, TimerPublishesNothingBeforeTheFirstResult) {
    AppState& app = start();
    writeStatus(55, 70, 0, 0, std::time_t(now.epoch));
    timerStep();
    EXPECT_FALSE(app.publication().snapshot);
    EXPECT_EQ(app.publication().menuBarStatus.text(), "\u2026");
}

TEST_F(State, CodexReadingPastItsResetCountsZero) {
    const int64_t reset = int64_t(now.epoch) + 600;
    AppState& app = started(snapshotOf({}, reading(95, reset)));
    EXPECT_EQ(app.publication().menuBarStatus.text(), "95%");
    timerStep();
    EXPECT_EQ(publishes(), 0);

    now = now + 600;  // the week reset while Codex sat idle
    timerStep();
    EXPECT_EQ(publishes(), 1);
    EXPECT_EQ(app.publication().menuBarStatus.text(), "0%");
    EXPECT_EQ(app.publication().snapshot->aggregates().latestRateLimit->resetsAt, reset + 604800);
    EXPECT_EQ(app.publication().snapshot->aggregates().latestRateLimitsByTool.at(ToolKind::codex).usedPercent, 0);
}

TEST_F(State, LogReadingsOfClaudeCodeAreReplacedByTheStatusFile) {
    Engine::Snapshot logs = snapshotOf({}, std::nullopt, 0, {{ToolKind::claudeCode, reading(80)}});
    auto data = std::make_shared<Engine::Snapshot::Data>(Engine::Snapshot::Data{logs.aggregates(), {}, {}, {}, {}, {}, 0, {}});
    data->aggregates.cycleAnchorsByTool[ToolKind::claudeCode] = 1e9;
    AppState& app = started(Engine::Snapshot(data));
    EXPECT_FALSE(app.publication().snapshot->aggregates().latestRateLimitsByTool.contains(ToolKind::claudeCode));
    EXPECT_FALSE(app.publication().snapshot->aggregates().cycleAnchorsByTool.contains(ToolKind::claudeCode));
    EXPECT_EQ(app.publication().menuBarStatus.text(), "0%");
}

TEST(MenuBarStatus, TextAndGaugeAtEveryThreshold) {
    const struct {
        double percent;
        const char* text;
        int gauge;
    } cases[] = {
        {0, "0%", 0},      {0.49, "0%", 0},   {0.5, "1%", 0},   {19.99, "20%", 0},   {20, "20%", 33},
        {44.9, "45%", 33}, {45, "45%", 50},   {66.99, "67%", 50}, {67, "67%", 67},  {72.5, "73%", 67},
        {89.6, "90%", 67}, {90, "90%", 100}, {250, "250%", 100},
    };
    for (const auto& c : cases) {
        const MenuBarStatus status{c.percent, false};
        EXPECT_EQ(status.text(), c.text) << c.percent;
        EXPECT_EQ(status.gaugePercent(), c.gauge) << c.percent;
    }
    EXPECT_EQ((MenuBarStatus{72.5, true}.text()), "73% \u2913");
    EXPECT_EQ(MenuBarStatus{}.text(), "\u2026") << "before the first publish";
    EXPECT_EQ(MenuBarStatus{}.gaugePercent(), 0);
}

TEST(MenuBarStatus, ReadingsThatAreNoPercentCountAsNone) {
    const struct {
        std::optional<double> reading;
        std::optional<double> counted;
    } cases[] = {
        {std::nullopt, std::nullopt}, {42.5, 42.5},         {0, 0},
        {140, 140},                   {-0.3, std::nullopt}, {NAN, std::nullopt},
        {INFINITY, std::nullopt},     {1e300, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MenuBarStatus::sane(c.reading), c.counted);
}

TEST_F(State, HighestReadingDecidesTheMenuBar) {
    AppState& app = started();
    const int64_t later = int64_t(now.epoch) + 86400;
    std::ofstream(support / "claude-status.json")
        << R"({"rate_limits":{"five_hour":{"used_percentage":89.6,"resets_at":)" << later << "}}}";
    timerStep();
    reportChange();
    finishScan(*engine, snapshotOf({}, reading(72.4)));
    EXPECT_EQ(app.publication().menuBarStatus, (MenuBarStatus{89.6, false}));
    EXPECT_EQ(app.publication().menuBarStatus.text(), "90%");  // the gauge goes by the unrounded 89.6
    EXPECT_EQ(app.publication().menuBarStatus.gaugePercent(), 67);
    EXPECT_FALSE(app.publication().snapshot->aggregates().latestRateLimitsByTool.contains(ToolKind::claudeCode));

    updateAvailable = true;
    reportChange();
    finishScan(*engine, snapshotOf({}, reading(NAN)));
    EXPECT_EQ(app.publication().menuBarStatus.text(), "90% \u2913");
}

TEST_F(State, MalformedLinesBecomeTheNotice) {
    AppState& app = started();
    const struct {
        int64_t lines;
        std::optional<std::string> notice;
    } cases[] = {{0, std::nullopt}, {1, "1 malformed session line skipped"}, {3, "3 malformed session lines skipped"}};
    for (const auto& c : cases) {
        app.refresh();
        finishScan(*engine, snapshotOf({}, std::nullopt, c.lines));
        EXPECT_EQ(app.publication().lastError, c.notice);
    }
}

// Logs and folders of logs that cannot be read are told in notices of their own: the first
// path, why in the system's words, how many more, and that their sessions count again
// once they can be read; nothing once they can be.
TEST_F(State, UnreadableLogsAndFoldersBecomeTheirOwnNotices) {
    AppState& app = started();
    const struct {
        const char* name;
        UnreadablePaths folders;
        UnreadablePaths logs;
        std::optional<std::string> foldersNotice;
        std::optional<std::string> logsNotice;
    } cases[] = {
        {"one folder", {1, "/home/u/.codex/sessions/2026", "Permission denied"}, {},
         "Session log folder /home/u/.codex/sessions/2026 could not be read: Permission denied. Its sessions count "
         "again once it can be read.",
         std::nullopt},
        {"a log and three folders", {3, "/home/u/.claude/projects/-a", "Permission denied"},
         {1, "/home/u/.claude/projects/-b/s.jsonl", "Input/output error"},
         "Session log folder /home/u/.claude/projects/-a could not be read: Permission denied. 2 more could not be "
         "read either. Their sessions count again once they can be read.",
         "Session log /home/u/.claude/projects/-b/s.jsonl could not be read: Input/output error. Its sessions count "
         "again once it can be read."},
        {"names that hold controls, shown as they are",
         {1, "/home/u/.codex/sessions/a\nb  c\u202Egnp.exe", "Permission denied"},
         {1, "/home/u/.claude/projects/-c/\t\u05E9.jsonl", "Permission denied"},
         "Session log folder /home/u/.codex/sessions/a<U+000A>b  c<U+202E>gnp.exe could not be read: Permission "
         "denied. Its sessions count again once it can be read.",
         "Session log /home/u/.claude/projects/-c/<U+0009>\u05E9.jsonl could not be read: Permission denied. Its "
         "sessions count again once it can be read."},
        {"readable again", {}, {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = std::make_shared<Engine::Snapshot::Data>();
        data->unreadableFolders = c.folders;
        data->unreadableLogs = c.logs;
        app.refresh();
        finishScan(*engine, Engine::Snapshot(data));
        EXPECT_EQ(app.publication().unreadableFoldersNotice, c.foldersNotice);
        EXPECT_EQ(app.publication().unreadableLogsNotice, c.logsNotice);
    }
}

// The usage history is the only copy of the past weeks: one found damaged (here by the
// first read that reaches the damaged page, after the open) and started anew is told in
// one notice that names where the old file is kept, for as long as the run lasts; the
// next start, whose history reads, tells nothing.
TEST_F(State, AHistorySetAsideIsToldInOneNotice) {
    const fs::path file = support / SnapshotStore::fileName;
    SnapshotStore(file.string()).backfill({{Date{kWednesday - 3 * kHour}, 20, std::nullopt}});
    damageRootPage(file, "snapshots");
    AppState& app = started(snapshotOf({}, reading(30)));
    const std::string notice =
        "Usage history could not be read and was started anew. The old file is kept at " + file.string() + ".corrupt";
    EXPECT_EQ(app.publication().historyNotice, notice);
    EXPECT_EQ(app.publication().lastError, std::nullopt);  // the malformed-lines notice is another
    app.refresh();
    finishScan(*engine, snapshotOf({}, reading(31)));
    EXPECT_EQ(app.publication().historyNotice, notice);
    EXPECT_FALSE(fs::exists(file.string() + ".corrupt-1"));

    state.reset();
    EXPECT_EQ(started(snapshotOf({}, reading(32))).publication().historyNotice, std::nullopt);
}

// The folder where the old history is kept is named as it is, whatever its name holds.
TEST_F(State, AHistorySetAsideIsToldWithItsFolderAsItIs) {
    supportDir = support / "data\n\u202Efolder";
    fs::create_directories(supportDir);
    std::ofstream(supportDir / SnapshotStore::fileName) << std::string(4096, 'x');
    const std::string keptAt = support.path().string() + "/data<U+000A><U+202E>folder/snapshots.sqlite.corrupt";
    EXPECT_EQ(started(snapshotOf({}, reading(30))).publication().historyNotice,
              "Usage history could not be read and was started anew. The old file is kept at " + keptAt);
}

// One Codex session of today: `requests` requests of a million input tokens ($2 each at
// the test's price), the latest a minute ago, and the weekly reading `percent`.
Engine::Snapshot codexToday(Date now, double percent, int requests) {
    std::vector<RequestDelta> deltas;
    for (int i = requests; i > 0; --i) deltas.push_back(request(now.epoch - 60.0 * i, 1'000'000));
    SessionResult codex = session("/c.jsonl", ToolKind::codex, std::move(deltas), "alpha-model");
    codex.rlDaily["2025-06-11"] = RateSample{now - 60, percent, std::nullopt};
    return snapshotOf({codex}, reading(percent));
}

std::vector<double> values(const Trend& trend) {
    std::vector<double> out;
    for (const TrendPoint& point : trend) out.push_back(point.value);
    return out;
}

const std::string kNotWritten =
    "Usage history could not be written: disk I/O error. New readings wait in memory until it can be.";

// A disk that fills while the application runs refuses the history's rows. The windows
// tell it in SQLite's words, beside a history set aside earlier in the run, and their
// figures go on as if the rows had been written: today's cost, the trend with the new
// reading, the day's cost on its row. Once there is room the notice goes and the rows
// that waited are written: the next start shows them.
TEST_F(State, AHistoryTheDiskRefusesIsToldAndItsFiguresGoOn) {
    CostEstimator::setPrices({{"alpha-model", {2, 0, 0}}}, defaults);
    const fs::path file = support / SnapshotStore::fileName;
    std::ofstream(file) << std::string(4096, 'x');
    AppState& app = started(codexToday(now, 30, 1));
    const std::string setAside =
        "Usage history could not be read and was started anew. The old file is kept at " + file.string() + ".corrupt";
    EXPECT_EQ(app.publication().historyNotice, setAside);
    {
        FullDisk disk;
        now = now + kHour;
        app.refresh();
        finishScan(*engine, codexToday(now, 31, 2));
        EXPECT_EQ(app.publication().historyNotice, setAside);
        EXPECT_EQ(app.publication().historyWriteNotice, kNotWritten);
        EXPECT_DOUBLE_EQ(app.publication().todayCostUSD, 4.0);
        EXPECT_EQ(values(app.publication().trend), (std::vector<double>{30, 30, 31}));
        EXPECT_EQ(values(app.publication().dailyCostTrend), std::vector<double>{4.0});
    }
    now = now + kHour;
    app.refresh();
    finishScan(*engine, codexToday(now, 32, 3));
    EXPECT_EQ(app.publication().historyNotice, setAside);
    EXPECT_EQ(app.publication().historyWriteNotice, std::nullopt);
    EXPECT_EQ(values(app.publication().dailyCostTrend), std::vector<double>{6.0});

    state.reset();
    const Publication& nextStart = started(codexToday(now, 32, 3)).publication();
    EXPECT_EQ(values(nextStart.trend), (std::vector<double>{30, 30, 31, 32}));
    EXPECT_EQ(nextStart.historyNotice, std::nullopt);
    EXPECT_EQ(nextStart.historyWriteNotice, std::nullopt);
}

// No room at the first start: the history's file is made without its tables. The
// figures are shown all the same and the notice says why the history waits; the first
// publish that finds room makes the tables and writes what waited.
TEST_F(State, AHistoryWithoutRoomAtTheFirstStartCatchesUpOnceThereIsRoom) {
    CostEstimator::setPrices({{"alpha-model", {2, 0, 0}}}, defaults);
    std::optional<FullDisk> disk(std::in_place);
    AppState& app = started(codexToday(now, 30, 1));
    EXPECT_EQ(app.publication().historyWriteNotice, kNotWritten);
    EXPECT_DOUBLE_EQ(app.publication().todayCostUSD, 2.0);
    EXPECT_EQ(values(app.publication().trend), (std::vector<double>{30, 30}));
    EXPECT_EQ(fs::file_size(support / SnapshotStore::fileName), 0u);

    disk.reset();
    now = now + kHour;
    app.refresh();
    finishScan(*engine, codexToday(now, 31, 2));
    EXPECT_EQ(app.publication().historyWriteNotice, std::nullopt);
    state.reset();
    const Publication& nextStart = started(codexToday(now, 31, 2)).publication();
    EXPECT_EQ(values(nextStart.trend), (std::vector<double>{30, 30, 31}));
    EXPECT_EQ(values(nextStart.dailyCostTrend), std::vector<double>{4.0});
}

// A history found damaged when the disk has no room for the readings it still holds says
// that they wait, and says it no more once they have joined the new history.
TEST_F(State, AHistorySetAsideOnAFullDiskSaysItsReadingsWaitUntilTheyAreIn) {
    const fs::path file = support / SnapshotStore::fileName;
    SnapshotStore(file.string()).backfill({{Date{kWednesday - 3 * kHour}, 20, std::nullopt}});
    damageRootPage(file, "snapshots");
    const std::string setAside =
        "Usage history could not be read and was started anew. The old file is kept at " + file.string() + ".corrupt";
    std::optional<FullDisk> disk(std::in_place);
    AppState& app = started(snapshotOf({}, reading(30)));
    EXPECT_EQ(app.publication().historyNotice,
              setAside + "; the readings it still holds join the new history once it can be written.");
    EXPECT_EQ(app.publication().historyWriteNotice, kNotWritten);

    disk.reset();
    app.refresh();
    finishScan(*engine, snapshotOf({}, reading(31)));
    EXPECT_EQ(app.publication().historyNotice, setAside);
    EXPECT_EQ(app.publication().historyWriteNotice, std::nullopt);
}

TEST_F(State, TodaysCostCountsRequestsFromLocalMidnight) {
    CostEstimator::setPrices({{"alpha-model", {2, 0, 0}}, {"beta-model", {10, 0, 0}}}, defaults);
    const int64_t million = 1'000'000;
    const struct {
        Date now;
        Date lateYesterday;
        Date midnight;
    } days[] = {
        {localTime(2025, 6, 11, 10, 0), localTime(2025, 6, 10, 23, 59), localTime(2025, 6, 11, 0, 0)},
        {localTime(2025, 3, 30, 23, 30), localTime(2025, 3, 29, 23, 59), localTime(2025, 3, 30, 0, 0)},
        {localTime(2025, 10, 27, 0, 30), localTime(2025, 10, 26, 23, 59), localTime(2025, 10, 27, 0, 0)},
    };
    for (const auto& day : days) {
        engine = std::make_shared<EngineLog>();
        now = day.now;
        const SessionResult codex = session("/c.jsonl", ToolKind::codex,
                                            {request(day.lateYesterday.epoch, million),
                                             request(day.midnight.epoch, million),
                                             request(day.midnight.epoch + 60, million, "beta-model"),
                                             request(day.midnight.epoch + 90, million, "")},
                                            "alpha-model");
        const SessionResult claude =
            session("/a.jsonl", ToolKind::claudeCode, {request(day.midnight.epoch + 5, million / 2)}, "alpha-model");
        SessionResult undated = session("/u.jsonl", ToolKind::codex, {request(0, million)}, "alpha-model");
        undated.requests[0].ts.reset();
        AppState& app = started(snapshotOf({codex, claude, undated}));
        // 2 + 2 at the session's price (no model, an empty one), 10 at the request's
        // own, 1 for Claude Code.
        EXPECT_DOUBLE_EQ(app.publication().todayCostUSD, 15.0) << day.now.epoch;
        state.reset();
    }
}

TEST_F(State, PublishedFollowsOnceEveryFieldIsSet) {
    CostEstimator::setPrices({{"alpha-model", {2, 0, 0}}}, defaults);
    SessionResult codex = session("/c.jsonl", ToolKind::codex, {request(kWednesday - 60, 1'000'000)}, "alpha-model");
    codex.rlDaily["2025-06-11"] = RateSample{Date{kWednesday - 60}, 42, std::nullopt};
    AppState& app = start();
    struct Seen {
        bool snapshot;
        std::string status;
        size_t trend;
        double cost;
    };
    std::vector<Seen> seen;
    QObject::connect(&app, &AppState::published, [&] {
        seen.push_back(
            {app.publication().snapshot.has_value(), app.publication().menuBarStatus.text(), app.publication().trend.size(), app.publication().todayCostUSD});
    });
    finishScan(*engine, snapshotOf({codex}, reading(42)));
    ASSERT_EQ(seen.size(), 1u) << "one signal per publish";
    EXPECT_TRUE(seen[0].snapshot);
    EXPECT_EQ(seen[0].status, "42%");
    EXPECT_EQ(seen[0].trend, 1u);
    EXPECT_DOUBLE_EQ(seen[0].cost, 2.0);
}

TEST_F(State, SampleFromAFreshParseAndFromTheCacheGivesOneHistoryRow) {
    SessionResult fresh = session("/r.jsonl", ToolKind::codex, {request(now.epoch - 7200.123456789, 10)});
    fresh.rlDaily["2025-06-11"] = RateSample{Date{now.epoch - 7200.123456789}, 42.5, 1750000000};
    AppState& app = started(snapshotOf({fresh}));
    const Trend afterFresh = app.publication().trend;
    ASSERT_EQ(afterFresh.size(), 1u);  // the daily row carries no Codex reading
    EXPECT_EQ(afterFresh.front().value, 42.5);

    const std::optional<std::string> record = CachedFile(fresh, 0, 0, 0, std::nullopt, true).encode();
    ASSERT_TRUE(record);
    const SessionResult cached = CachedFile::decode(*record)->toSessionResult();
    app.refresh();
    finishScan(*engine, snapshotOf({cached}));
    EXPECT_EQ(app.publication().trend, afterFresh);
}

TEST_F(State, DailyRowCarriesTheWeeksCodexTokensPlanAndCost) {
    CostEstimator::setPrices({{"alpha-model", {2, 0, 0}}}, defaults);
    RateLimitInfo limit = reading(30, int64_t(now.epoch) + 86400);
    limit.planType = "plus";
    // The window began six days ago: a request of seven days ago is not in it.
    const SessionResult codex = session("/c.jsonl", ToolKind::codex,
                                        {request(now.epoch - 8 * 86400, 7), request(now.epoch - 6.5 * 86400, 40),
                                         request(now.epoch - 3600, 1'000'000)},
                                        "alpha-model");
    const SessionResult claude = session("/a.jsonl", ToolKind::claudeCode, {request(now.epoch - 60, 5)});
    started(snapshotOf({codex, claude}, limit));
    sqlite::Database db = sqlite::Database::open((support / "snapshots.sqlite").string());
    sqlite::Statement row = db.prepare("SELECT used_percent, resets_at, local_7d_total, plan, daily_cost_usd FROM snapshots;");
    ASSERT_EQ(row.step(), sqlite::Step::row);
    EXPECT_EQ(row.columnDouble(0), 30);
    EXPECT_EQ(row.columnInt64(1), int64_t(now.epoch) + 86400);
    EXPECT_EQ(row.columnDouble(2), 1'000'000);  // Codex requests of the reading's window only
    EXPECT_EQ(row.columnText(3), "plus");
    EXPECT_DOUBLE_EQ(row.columnDouble(4), 2.0);
    EXPECT_EQ(row.step(), sqlite::Step::done);
}

int64_t dailyRows(const fs::path& supportDir) {
    sqlite::Database db = sqlite::Database::open((supportDir / "snapshots.sqlite").string());
    sqlite::Statement rows = db.prepare("SELECT COUNT(*) FROM snapshots WHERE local_7d_total IS NOT NULL;");
    return rows.step() == sqlite::Step::row ? rows.columnInt64(0) : -1;
}

TEST_F(State, TheQuickPassWritesNoDailyRow) {
    const SessionResult codex = session("/c.jsonl", ToolKind::codex, {request(now.epoch - 3600, 1000)});
    start();
    finishScan(*engine, snapshotOf({codex}, reading(30, int64_t(now.epoch) + 86400)));
    EXPECT_EQ(state->publication().menuBarStatus.text(), "30%");
    const int64_t later = int64_t(now.epoch) + 86400;
    writeStatus(10, 20, later, later, std::time_t(now.epoch));
    timerStep();  // publishes the quick pass's snapshot again
    EXPECT_EQ(dailyRows(support.path()), 0);
    finishScan(*engine, snapshotOf({codex}, reading(31, int64_t(now.epoch) + 86400)));
    EXPECT_EQ(dailyRows(support.path()), 1);
}

TEST_F(State, ClaudeOnlyHistoryHasNoCodexPercent) {
    CostEstimator::setPrices({{"alpha-model", {2, 0, 0}}}, defaults);
    const int64_t later = int64_t(now.epoch) + 86400;
    writeStatus(10, 20, later, later, std::time_t(now.epoch));
    const SessionResult claude =
        session("/a.jsonl", ToolKind::claudeCode, {request(now.epoch - 60, 1'000'000)}, "alpha-model");
    AppState& app = started(snapshotOf({claude}));
    EXPECT_TRUE(app.publication().trend.empty());
    EXPECT_EQ(app.publication().claudeTrend.size(), 1u);
    ASSERT_EQ(app.publication().dailyCostTrend.size(), 1u);
    EXPECT_DOUBLE_EQ(app.publication().dailyCostTrend[0].value, 2.0);
    EXPECT_EQ(dailyRows(support.path()), 1);
}

// On the state's own lane the usage history is written and read off the main thread:
// each publish ends on the main thread, in the order of the publishes, with trends that
// include its own rows; and a write handed over just before quitting is not lost.
TEST_F(State, HistoryIsWrittenInOrderOffTheMainThreadAndKeptAtQuit) {
    history = nullptr;
    AppState& app = start();
    std::vector<std::size_t> trendSizes;
    std::vector<bool> onMainThread;
    QObject::connect(&app, &AppState::published, [&] {
        trendSizes.push_back(app.publication().trend.size());
        onMainThread.push_back(QThread::currentThread() == app.thread());
    });
    // Each scan finds one more Codex reading of the logs than the one before.
    SessionResult codex = session("/c.jsonl", ToolKind::codex, {});
    const auto scanWithOneMoreReading = [&](int i) {
        codex.rlDaily["day " + std::to_string(i)] = RateSample{Date{now.epoch - 3600.0 * (10 - i)}, 10.0 + i, {}};
        finishScan(*engine, snapshotOf({codex}));
    };
    scanWithOneMoreReading(0);  // the quick pass
    scanWithOneMoreReading(1);  // the full pass
    for (int i = 2; i < 6; ++i) {
        app.refresh();
        scanWithOneMoreReading(i);
    }
    ASSERT_TRUE(processEventsUntil([&] { return trendSizes.size() == 6; }));
    EXPECT_EQ(trendSizes, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(onMainThread, std::vector<bool>(6, true));

    app.refresh();
    scanWithOneMoreReading(6);
    state.reset();
    sqlite::Database db = sqlite::Database::open((support / "snapshots.sqlite").string());
    sqlite::Statement readings = db.prepare("SELECT COUNT(*) FROM snapshots WHERE used_percent IS NOT NULL;");
    ASSERT_EQ(readings.step(), sqlite::Step::row);
    EXPECT_EQ(readings.columnInt64(0), 7);
}

TEST_F(State, FullResultIsLoadedOncePerPath) {
    AppState& app = started();
    std::vector<std::optional<std::string>> answers;
    auto keep = [&](std::optional<SessionResult> result) {
        answers.push_back(result ? std::optional(result->project) : std::nullopt);
    };
    SessionResult first = session("/s.jsonl", ToolKind::codex, {});
    first.project = "first";
    app.fullResult("/s.jsonl", keep);
    finishResult(*engine, first);
    app.fullResult("/s.jsonl", keep);  // answered from memory: the engine is not asked
    app.fullResult("/unknown.jsonl", keep);
    finishResult(*engine, std::nullopt);
    app.fullResult("/unknown.jsonl", keep);  // an unknown path is asked again
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"first", "first", std::nullopt}));
    EXPECT_EQ(engine->events,
              (std::vector<std::string>{"full result /s.jsonl", "full result /unknown.jsonl", "full result /unknown.jsonl"}));
}

// A session whose log was deleted takes its full result out of memory; one still shown
// keeps it, however often the state publishes.
TEST_F(State, AFullResultIsKeptWhileItsSessionIsShown) {
    const SessionResult shown = session("/s.jsonl", ToolKind::codex, {});
    AppState& app = started(snapshotOf({shown}));
    int answers = 0;
    auto count = [&](std::optional<SessionResult> result) { answers += result ? 1 : 0; };
    app.fullResult("/s.jsonl", count);
    finishResult(*engine, shown);
    app.refresh();
    finishScan(*engine, snapshotOf({shown}));
    app.fullResult("/s.jsonl", count);  // still shown: answered from memory
    app.refresh();
    finishScan(*engine, snapshotOf({}));  // the log was deleted
    app.fullResult("/s.jsonl", count);     // asked again
    EXPECT_EQ(engine->events, (std::vector<std::string>{"full result /s.jsonl", "full scan", "publish", "full scan",
                                                        "publish", "full result /s.jsonl"}));
    ASSERT_EQ(engine->waiting.size(), 1u);
    finishResult(*engine, std::nullopt);
    EXPECT_EQ(answers, 2);
}

TEST_F(State, DisconnectingClaudeLimitsForgetsTheirReadings) {
    ClaudeStatusLine::install(support / "settings.json", support.path(), "/usr/bin/true");
    const int64_t later = int64_t(now.epoch) + 86400;
    writeStatus(60, 70, later, later, std::time_t(now.epoch));
    AppState& app = started(snapshotOf({}, reading(10)));
    EXPECT_TRUE(app.claudeLimitsConnected());
    EXPECT_EQ(app.publication().menuBarStatus.text(), "70%");

    app.disconnectClaudeLimits();
    drainEvents();
    EXPECT_FALSE(app.claudeLimitsConnected());
    EXPECT_FALSE(fs::exists(support / "claude-status.json"));
    EXPECT_FALSE(app.publication().claudeFiveHour);
    EXPECT_EQ(app.publication().menuBarStatus.text(), "10%");
    EXPECT_FALSE(ClaudeStatusLine::isInstalled(support / "settings.json", support.path()));
}

TEST_F(State, AHookScriptCallingAnotherHelperIsRewrittenAtStart) {
    const fs::path settings = support / "settings.json";
    const fs::path script = support / std::string(ClaudeStatusLine::scriptName);
    ClaudeStatusLine::install(settings, support.path(), "/old/prefix/bin/vellumtide-plutil");
    start();
    EXPECT_EQ(readText(script), ClaudeStatusLine::script(support.path(), plutil));
    state.reset();

    // Not connected: the script is left as it is.
    ClaudeStatusLine::uninstall(settings, support.path());
    ClaudeStatusLine::install(support / "other.json", support.path(), "/old/prefix/bin/vellumtide-plutil");
    start();
    EXPECT_EQ(readText(script), ClaudeStatusLine::script(support.path(), "/old/prefix/bin/vellumtide-plutil"));
}

TEST_F(State, FailedDisconnectChangesNothing) {
    std::ofstream(support / "settings.json") << "[1, 2]";
    const int64_t later = int64_t(now.epoch) + 86400;
    writeStatus(60, 70, later, later, std::time_t(now.epoch));
    AppState& app = started();
    app.setClaudeLimitsConnected(true);
    EXPECT_ANY_THROW(app.disconnectClaudeLimits());
    EXPECT_TRUE(app.claudeLimitsConnected());
    EXPECT_TRUE(fs::exists(support / "claude-status.json"));
    ASSERT_TRUE(app.publication().claudeFiveHour);
    EXPECT_EQ(app.publication().claudeFiveHour->usedPercent, 60);
}

TEST_F(State, AHandedOffProjectIsTakenOnceAndTheNewestWins) {
    AppState& app = start();
    int handOffs = 0;
    QObject::connect(&app, &AppState::projectHandedOff, [&] { ++handOffs; });
    EXPECT_EQ(app.takeProjectHandOff(), std::nullopt);
    app.handOffProject({"atlas", "2026-W25", false});
    app.handOffProject({"harbor", "1780758245", true});
    EXPECT_EQ(handOffs, 2);
    EXPECT_EQ(app.takeProjectHandOff(), (ProjectHandOff{"harbor", "1780758245", true}));
    EXPECT_EQ(app.takeProjectHandOff(), std::nullopt);
}

TEST_F(State, NotificationSwitchReachesTheNotifierAtOnce) {
    AppState& app = start();
    EXPECT_TRUE(app.notificationsEnabled());
    int changes = 0;
    QObject::connect(&app, &AppState::notificationsEnabledChanged, [&] { ++changes; });
    app.setNotificationsEnabled(false);
    EXPECT_FALSE(app.notifier().isEnabled());
    EXPECT_EQ(changes, 1);
}

namespace {

// Codex use over three weeks against a weekly window that stands for `budget` tokens and
// restarts every seven days at 08:00. Each day's tokens are spent in eight requests from
// 09:00 to 16:00, every request carries the window's reading (its reset time off by up
// to two seconds, as Codex reports it), and the application publishes at 08:30, 12:30
// and 18:00.
class ThreeWeeks {
public:
    static constexpr int kDays = 21;
    static constexpr int64_t kBudget = 100'000'000;
    static constexpr double kWeekSeconds = 604800;
    static constexpr double kPublishHours[] = {8.5, 12.5, 18};

    explicit ThreeWeeks(std::vector<double> millionsPerDay) {
        for (int day = 0; day < kDays; ++day) {
            const int64_t spent = int64_t(millionsPerDay[day % millionsPerDay.size()] * 1e6);
            dailyTokens.push_back(spent);
            for (int hour = 9; hour <= 16; ++hour) requests_.push_back({at(day, hour), spent / 8, day});
        }
    }

    static Date at(int day, double hour) { return localTime(2025, 6, 2 + day, 0, 0) + hour * 3600; }

    // What the logs hold at `now`: one session a day with the requests made so far, and
    // the reading of the newest request.
    Engine::Snapshot logsAt(Date now) const {
        std::vector<SessionResult> sessions;
        std::optional<RateLimitInfo> latest;
        int64_t windowTokens = 0;
        int window = -1;
        for (const Request& made : requests_) {
            if (made.ts > now) break;
            const int its = int((made.ts - windowStart_) / kWeekSeconds);
            if (its != window) windowTokens = 0;
            window = its;
            windowTokens += made.tokens;
            const int64_t resetsAt = int64_t((windowStart_ + (its + 1) * kWeekSeconds).epoch) + made.day % 3;
            latest = reading(double(windowTokens) / kBudget * 100, resetsAt);
            if (sessions.empty() || sessions.back().path != path(made.day)) {
                sessions.push_back(session(path(made.day), ToolKind::codex, {}, "alpha-model"));
                sessions.back().rlDaily[VTDate::utcDayKey(made.ts)] = RateSample{made.ts, *latest->usedPercent, resetsAt};
            }
            sessions.back().requests.push_back(request(made.ts.epoch, made.tokens));
            sessions.back().lastTs = made.ts;
        }
        std::reverse(sessions.begin(), sessions.end());  // newest first, as the engine has them
        return snapshotOf(std::move(sessions), latest);
    }

    std::vector<int64_t> dailyTokens;

private:
    struct Request {
        Date ts;
        int64_t tokens;
        int day;
    };
    static std::string path(int day) { return "/codex/day-" + std::to_string(day) + ".jsonl"; }

    Date windowStart_ = at(0, 8);
    std::vector<Request> requests_;
};

}  // namespace

TEST_F(State, UsageHistoryStaysRightOverThreeWeeks) {
    CostEstimator::setPrices({{"alpha-model", {1, 0, 0}}}, defaults);  // $1 a million tokens
    const struct {
        const char* use;
        std::vector<double> millionsPerDay;
    } cases[] = {
        {"steady", {10}},
        {"varying", {3.8, 23, 9.5, 15, 5.2, 18, 11, 7.4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.use);
        const ThreeWeeks weeks(c.millionsPerDay);
        engine = std::make_shared<EngineLog>();
        fs::remove(support / "snapshots.sqlite");
        now = ThreeWeeks::at(0, ThreeWeeks::kPublishHours[0]);
        AppState& app = start();
        finishScan(*engine, weeks.logsAt(now));
        finishScan(*engine, weeks.logsAt(now));
        for (int day = 0; day < ThreeWeeks::kDays; ++day) {
            for (double hour : ThreeWeeks::kPublishHours) {
                if (day == 0 && hour == ThreeWeeks::kPublishHours[0]) continue;  // the start
                now = ThreeWeeks::at(day, hour);
                app.refresh();
                finishScan(*engine, weeks.logsAt(now));
                // Daily rows come at 08:30: the first pair of readings of a window stands
                // on the morning of day 2.
                if (day < 2) continue;
                ASSERT_TRUE(app.publication().budgetEstimate) << "day " << day << " " << hour << ":00";
                EXPECT_NEAR(double(*app.publication().budgetEstimate), ThreeWeeks::kBudget, ThreeWeeks::kBudget / 100.0)
                    << "day " << day << " " << hour << ":00";
            }
        }
        // Every day's row carries that day's whole cost, the first day's too.
        std::vector<double> expected, charted;
        for (int64_t tokens : weeks.dailyTokens) expected.push_back(double(tokens / 8 * 8) / 1e6);
        for (const TrendPoint& point : app.publication().dailyCostTrend) charted.push_back(point.value);
        ASSERT_EQ(charted.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(charted[i], expected[i], 1e-9) << "day " << i;
        state.reset();
    }
}
