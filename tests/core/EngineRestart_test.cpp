// Restarts that resume: a warm log's cache row follows the log as it grows, so that the
// next start restores it; and a restored log, once warmed up, reads its next lines on as
// a cold scan of the same bytes would read them.
#include "VellumtideCore/Engine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "VellumtideCore/Diagnostics.hpp"
#include "VellumtideCore/FileCacheStore.hpp"
#include "VellumtideCore/Files.hpp"
#include "VellumtideCore/LogReader.hpp"
#include "core/DamagedDatabase.hpp"
#include "core/EngineFixtures.hpp"
#include "core/PlainUser.hpp"
#include "core/TestFiles.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace test;

constexpr double kDay = 86400;

std::string rolloutName(char last) {
    return std::string("rollout-2026-01-01T00-00-00-01a275c4-8e1b-73e3-b542-06a0a37fc12") + last + ".jsonl";
}

// A transcript and a rollout, plus the real logs when they are there.
struct Logs {
    Home home;
    bool real = layOutRealLogs(home);
    fs::path transcript = home.claudeRoot / "proj/a.jsonl";
    fs::path rollout = home.codexRoot / "2026/01/01" / rolloutName('1');

    Logs() {
        writeFile(transcript, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
        writeFile(rollout, codexMeta() + codexTokens(100));
    }

    // Every log, each a few lines longer (a real log takes a copy of its own lines), the
    // transcript ending in half a line.
    void grow() {
        appendFile(transcript, claudeReply("2026-01-02T00:00:00Z", "r2", 9) +
                                   claudeReply("2026-01-02T00:00:01Z", "r3", 4).substr(0, 50));
        appendFile(rollout, codexTokens(180));
        if (real) {
            const fs::path short_ = home.claudeRoot / "marot-spotter/short.jsonl";
            const std::string lines = readFile(short_);
            appendFile(short_, lines.substr(lines.find('\n') + 1));
        }
    }
    std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        for (const fs::path& root : {home.codexRoot, home.claudeRoot})
            for (const auto& entry : fs::recursive_directory_iterator(root))
                if (entry.is_regular_file()) found.push_back(entry.path());
        return found;
    }
};

// The snapshot an engine gives when it restores every log from a cache that a cold scan of
// the logs as they are now wrote.
Engine::Snapshot restoredFromAColdScan(const Home& home) {
    const std::string cache = (home.folder / "cold.sqlite").string();
    Engine(home.roots(), cache).rescan(cached());
    return Engine(home.roots(), cache).rescan(cached());
}

TEST(EngineRestart, ARestartAfterGrowthRestoresWhatAColdScanGives) {
    Logs logs;
    const fs::path touched = logs.home.claudeRoot / "proj/touched.jsonl";
    writeFile(touched, claudeUser("2026-01-01T00:00:00Z", "sess-3") + claudeReply("2026-01-01T00:00:01Z", "r1", 5, "sess-3"));
    {
        auto engine = logs.home.engine();
        engine->rescan(cached());
        logs.grow();
        setModified(touched, Date{1767225600});  // its time alone changes
        engine->rescan(cached());
        engine->rescan(cached(), {logs.transcript.string()});
    }  // the engine goes, as when the application quits: the grown logs' rows are written

    // Each row now describes its log as it is: it is the row a cold scan writes.
    const fs::path coldCache = logs.home.folder / "cold.sqlite";
    Engine(logs.home.roots(), coldCache.string()).rescan(cached());
    const auto rows = FileCacheStore(logs.home.cache.string()).loadAll();
    const auto coldRows = FileCacheStore(coldCache.string()).loadAll();
    for (const fs::path& log : logs.files()) {
        SCOPED_TRACE(log.string());
        ASSERT_TRUE(rows.contains(log.string()));
        const CachedRow &row = rows.at(log.string()), &coldRow = coldRows.at(log.string());
        EXPECT_EQ(row.size, fs::file_size(log));
        EXPECT_EQ(row.mtime, Files::status(log.string())->modifiedMilliseconds());
        EXPECT_EQ(row.consumed, coldRow.consumed);
        EXPECT_EQ(row.file.encode(), coldRow.file.encode());
    }

    // A restart reads no log and gives what a cold scan gives.
    markEveryRow(logs.home.cache);
    markEveryRow(coldCache);
    const Engine::Snapshot restarted = logs.home.engine()->rescan(cached());
    expectEverySessionRestored(restarted);
    EXPECT_EQ(restarted.unreadableLogs(), 0);
    expectSameSnapshot(restarted, Engine(logs.home.roots(), coldCache.string()).rescan(cached()));
    const Engine::Snapshot cold = logs.home.engine(false)->rescan(ScanOptions{});
    EXPECT_EQ(restarted.parityJSON(), cold.parityJSON());
    EXPECT_EQ(restarted.aggregates().daily, cold.aggregates().daily);
    EXPECT_EQ(restarted.aggregates().cycles, cold.aggregates().cycles);
}

// A cache with a damaged page is set aside where the damage shows: at the start's read of
// every row (a table page), or at the first write that reaches it (an index page, once a
// log has grown). The figures stay those of a cold scan throughout, and the next start
// restores every log from the new cache.
TEST(EngineRestart, ADamagedCacheIsSetAsideAndRebuilt) {
    struct Case {
        std::string name;
        std::string damagedPage;  // the root page of this table or index
        bool grow;                // a log grows, so that the engine writes a row
    };
    for (const Case& c : {Case{"a table page", "files", false}, Case{"an index page", "sqlite_autoindex_files_1", true}}) {
        SCOPED_TRACE(c.name);
        Logs logs;
        const Home& home = logs.home;
        home.engine()->rescan(cached());
        const std::size_t rows = FileCacheStore(home.cache.string()).loadAll().size();
        damageRootPage(home.cache, c.damagedPage);
        if (c.grow) logs.grow();
        const Engine::Snapshot cold = home.engine(false)->rescan(ScanOptions{});
        const auto expectColdFigures = [&](const Engine::Snapshot& snapshot) {
            EXPECT_EQ(snapshot.parityJSON(), cold.parityJSON());
            EXPECT_EQ(snapshot.aggregates().daily, cold.aggregates().daily);
            EXPECT_EQ(snapshot.aggregates().cycles, cold.aggregates().cycles);
        };
        {
            auto engine = home.engine();
            expectColdFigures(engine->rescan(cached()));
            expectColdFigures(engine->rescan(cached()));  // writes what waited
        }
        EXPECT_TRUE(fs::exists(home.cache.string() + ".corrupt"));

        // The next start restores what the new cache holds and writes the rest, and the one
        // after it restores every log.
        expectColdFigures(home.engine()->rescan(cached()));
        EXPECT_EQ(FileCacheStore(home.cache.string()).loadAll().size(), rows);
        const std::vector<fs::path> files = logs.files();
        for (const fs::path& log : files) fs::permissions(log, fs::perms::none);
        const Engine::Snapshot restarted = home.engine()->rescan(cached());
        for (const fs::path& log : files) fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(restarted.unreadableLogs(), 0);
        expectColdFigures(restarted);
    }
}

// A damaged leaf amid the cache's rows costs the logs whose rows it held, and no more: the
// start sets the cache aside, restores every other log from the rows carried into the new
// one and reads those few again, and the figures are those of a cold scan.
TEST(EngineRestart, ADamagedLeafCostsOnlyTheLogsWhoseRowsItHeld) {
    Home home;
    constexpr int kLogs = 60;
    for (int i = 0; i < kLogs; ++i) {
        const std::string session = "sess-" + std::to_string(i);
        writeFile(home.claudeRoot / "proj" / (session + ".jsonl"),
                  claudeUser("2026-01-01T00:00:00Z", session) +
                      claudeReply("2026-01-01T00:00:01Z", "r" + std::to_string(i), 5 + i, session));
    }
    home.engine()->rescan(cached());
    markEveryRow(home.cache);
    damageMiddleLeaf(home.cache, "files");

    const Engine::Snapshot restarted = home.engine()->rescan(cached());
    EXPECT_TRUE(fs::exists(home.cache.string() + ".corrupt"));
    ASSERT_EQ(restarted.sessions().size(), std::size_t(kLogs));
    const auto restored = std::count_if(restarted.sessions().begin(), restarted.sessions().end(),
                                        [](const SessionResult& session) { return session.firstMessage == kRowMark; });
    EXPECT_GT(restored, kLogs * 3 / 4);
    EXPECT_LT(restored, kLogs);
    const Engine::Snapshot cold = home.engine(false)->rescan(ScanOptions{});
    EXPECT_EQ(restarted.aggregates().daily, cold.aggregates().daily);
    EXPECT_EQ(restarted.aggregates().totals, cold.aggregates().totals);
}

TEST(EngineRestart, ARowMadeUnderOtherReaderRulesIsReadAfreshAndRewritten) {
    Logs logs;
    const Engine::Snapshot cold = logs.home.engine(false)->rescan(ScanOptions{});
    restoredFromAColdScan(logs.home);  // the rows a cold scan writes, by these rules
    const auto coldRows = FileCacheStore((logs.home.folder / "cold.sqlite").string()).loadAll();
    logs.home.engine()->rescan(cached());
    const auto rulesOf = [](const std::string& path) {
        return LogReader::rulesVersion(path.find("/.claude/") != std::string::npos ? ToolKind::claudeCode : ToolKind::codex);
    };
    // Every row given other figures, as an earlier release's rules might have read its log,
    // and the rules named in the row.
    const auto rewriteRows = [&](std::optional<int64_t> rulesShift) {
        FileCacheStore store(logs.home.cache.string());
        for (auto& [path, row] : store.loadAll()) {
            CachedFile record = row.file;
            record.totals["output_tokens"] += 1000;
            record.rules = rulesShift ? std::optional(rulesOf(path) + *rulesShift) : std::nullopt;
            ASSERT_TRUE(store.upsert(record, row.consumed, row.size, row.mtime));
        }
    };
    struct Case {
        std::string name;
        std::optional<int64_t> rulesShift;
        bool restored;
    };
    for (const Case& c : {Case{"the same rules: restored", 0, true}, Case{"earlier rules", -1, false},
                          Case{"a row that names no rules (a release before they were kept)", std::nullopt, false},
                          Case{"later rules (a downgrade)", 1, false}}) {
        SCOPED_TRACE(c.name);
        rewriteRows(c.rulesShift);
        const Engine::Snapshot scanned = logs.home.engine()->rescan(cached());
        ASSERT_EQ(scanned.sessions().size(), cold.sessions().size());
        for (const SessionResult& session : cold.sessions()) {
            const auto again = findSession(scanned, session.path);
            ASSERT_TRUE(again) << session.path;
            if (c.restored) {
                EXPECT_GE(again->totals.outputTokens, session.totals.outputTokens + 1000) << session.path;
            } else {
                EXPECT_EQ(again->totals.outputTokens, session.totals.outputTokens) << session.path;
            }
        }
        if (c.restored) continue;
        // Parsed afresh, each row was written again: the row a cold scan writes.
        for (const auto& [path, row] : FileCacheStore(logs.home.cache.string()).loadAll()) {
            EXPECT_EQ(row.file.rules, rulesOf(path)) << path;
            EXPECT_EQ(row.file.encode(), coldRows.at(path).file.encode()) << path;
        }
        EXPECT_EQ(logs.home.engine()->rescan(cached()).parityJSON(), cold.parityJSON());
    }
}

TEST(EngineRestart, AWarmedUpLogReadsOnAsAColdScanReadsItsBytes) {
    Logs logs;
    const fs::path& transcript = logs.transcript;
    const std::string next = claudeReply("2026-01-03T00:00:00Z", "r4", 11);
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Step> steps = {
        {"one line", [&] { appendFile(transcript, claudeReply("2026-01-02T00:00:00Z", "r2", 9)); }},
        {"several lines",
         [&] { appendFile(logs.rollout, codexTokens(150) + codexTokens(170) + "not a record\n" + codexTokens(200)); }},
        {"half a line", [&] { appendFile(transcript, next.substr(0, 40)); }},
        {"the rest of it", [&] { appendFile(transcript, next.substr(40)); }},
        {"a truncated log", [&] { writeFile(logs.rollout, codexMeta() + codexTokens(90)); }},
    };
    for (const bool toldWhatChanged : {false, true}) {
        SCOPED_TRACE(toldWhatChanged ? "told what changed" : "listing every folder");
        logs.home.engine()->rescan(cached());  // the rows of the logs as they are now
        auto engine = logs.home.engine();
        const Engine::Snapshot restored = engine->rescan(cached());
        EXPECT_EQ(restored.sessionIDs().at(transcript.string()), transcript.string());  // restored: no session id read

        engine->warmUp(Date::now() - kDay);
        const Engine::Snapshot warmed = engine->currentSnapshot();
        EXPECT_EQ(warmed.sessionIDs().at(transcript.string()), "sess-1");  // parsed
        EXPECT_EQ(warmed.aggregates(), restored.aggregates());
        expectSameSnapshot(warmed, logs.home.engine(false)->rescan(ScanOptions{}));

        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.change();
            const Engine::Snapshot after = toldWhatChanged
                                               ? engine->rescan(cached(), {transcript.string(), logs.rollout.string()})
                                               : engine->rescan(cached());
            expectSameSnapshot(after, logs.home.engine(false)->rescan(ScanOptions{}));
        }
    }
}

TEST(EngineRestart, AnUnfinishedLastLineIsReadOnceItEndsAfterARestart) {
    Logs logs;
    const std::string next = claudeReply("2026-01-03T00:00:00Z", "r4", 11);
    appendFile(logs.transcript, next.substr(0, 40));
    logs.home.engine()->rescan(cached());  // the rows of the logs as they are now
    auto engine = logs.home.engine();
    engine->rescan(cached());
    engine->warmUp(Date::now() - kDay);
    expectSameSnapshot(engine->currentSnapshot(), logs.home.engine(false)->rescan(ScanOptions{}));

    appendFile(logs.transcript, next.substr(40));
    const Engine::Snapshot after = engine->rescan(cached(), {logs.transcript.string()});
    expectSameSnapshot(after, logs.home.engine(false)->rescan(ScanOptions{}));
    EXPECT_EQ(findSession(after, logs.transcript.string())->requests.size(), 2u);
}

TEST(EngineRestart, TheWarmUpTakesRecentRestoredLogsOnly) {
    Logs logs;
    const fs::path old = logs.home.claudeRoot / "proj/old.jsonl";
    writeFile(old, claudeUser("2026-01-01T00:00:00Z", "sess-2") + claudeReply("2026-01-01T00:00:01Z", "r1", 5, "sess-2"));
    setModified(old, Date::now() - 3 * kDay);
    logs.home.engine()->rescan(cached());

    auto engine = logs.home.engine();
    engine->rescan(cached());
    appendFile(logs.rollout, codexTokens(300));  // changed since it was restored
    std::promise<void> finished;
    engine->warmUpAsync(Date::now() - kDay, [&] { finished.set_value(); });
    finished.get_future().wait();
    const Engine::Snapshot warmed = engine->currentSnapshot();
    EXPECT_EQ(warmed.sessionIDs().at(logs.transcript.string()), "sess-1");
    EXPECT_EQ(warmed.sessionIDs().at(old.string()), old.string());  // still restored
    EXPECT_EQ(findSession(warmed, logs.rollout.string())->totals.totalTokens, 300);
    engine.reset();

    // The log that changed before its warm-up has its row brought up to date.
    const CachedRow row = FileCacheStore(logs.home.cache.string()).loadAll().at(logs.rollout.string());
    EXPECT_EQ(row.size, fs::file_size(logs.rollout));
    EXPECT_EQ(row.file.toSessionResult().totals.totalTokens, 300);
}

// After a first start the warm-up lets go of the parse states of older logs, as a restart
// holds them: the snapshot stays as it was (sessions, ids, malformed lines, format warnings)
// and a later change to such a log is read as a cold scan reads it.
TEST(EngineRestart, TheWarmUpLetsGoOfOlderParseStatesAndTheSnapshotStaysAsItWas) {
    Logs logs;
    const Date threeDaysAgo = Date::now() - 3 * kDay;
    const std::string time = isoTime(threeDaysAgo);
    const fs::path old = logs.home.claudeRoot / "proj/old.jsonl";
    const fs::path drifted = logs.home.claudeRoot / "proj/drifted.jsonl";  // replies without usage
    const fs::path noSession = logs.home.claudeRoot / "proj/none.jsonl";
    const std::string broken = "{\"cwd\": broken\n";  // a malformed line
    writeFile(old, claudeUser(time, "sess-2") + broken + claudeReply(time, "r1", 5, "sess-2"));
    std::string withoutUsage = claudeUser(time, "sess-3");
    for (int i = 0; i < 5; ++i) withoutUsage += claudeReplyWithoutUsage(time);
    writeFile(drifted, withoutUsage);
    writeFile(noSession, broken);
    // A recent log whose session sorts with the older ones: the order stays as it was.
    writeFile(logs.home.claudeRoot / "proj/fresh.jsonl", claudeUser(time, "sess-4") + claudeReply(time, "r1", 3, "sess-4"));
    for (const fs::path& log : {old, drifted, noSession}) setModified(log, threeDaysAgo);

    auto engine = logs.home.engine();
    const Engine::Snapshot first = engine->rescan(cached());
    ASSERT_EQ(first.sessionIDs().at(old.string()), "sess-2");  // parsed
    ASSERT_GE(first.malformedLines(), 2);  // the real logs have some of their own
    ASSERT_FALSE(first.formatWarnings().empty());
    engine->warmUp(Date::now() - kDay);
    expectSameSnapshot(engine->currentSnapshot(), first);
    expectSameSnapshot(engine->rescan(cached()), first);

    const struct {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"a line appended", [&] { appendFile(old, claudeReply(time, "r2", 7, "sess-2")); }},
        {"a log truncated", [&] { writeFile(old, claudeUser(time, "sess-2")); }},
        {"a log removed", [&] { fs::remove(noSession); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        expectSameSnapshot(engine->rescan(cached(), {old.string(), noSession.string()}),
                           logs.home.engine(false)->rescan(ScanOptions{}));
    }
}

TEST(EngineRestart, DestructionEndsAWarmUpAndTellsItsCaller) {
    Logs logs;
    for (int i = 0; i < 50; ++i)
        writeFile(logs.home.claudeRoot / ("proj/s" + std::to_string(i) + ".jsonl"),
                  claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
    logs.home.engine()->rescan(cached());
    std::promise<void> finished;
    {
        auto engine = logs.home.engine();
        engine->rescan(cached());
        engine->warmUpAsync(Date::now() - kDay, [&] { finished.set_value(); });
    }
    EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

// What a restored snapshot shares with a cold scan of the same logs (a record keeps no
// session id and no dominant label): the sums, the files and what the user is warned of.
void expectSameCounts(const Engine::Snapshot& a, const Engine::Snapshot& cold) {
    EXPECT_EQ(a.aggregates(), cold.aggregates());
    EXPECT_EQ(a.sessions().size(), cold.sessions().size());
    EXPECT_EQ(a.filesPerTool(), cold.filesPerTool());
    EXPECT_EQ(a.malformedLines(), cold.malformedLines());
    EXPECT_EQ(a.unreadableLogPaths(), cold.unreadableLogPaths());
    EXPECT_EQ(a.unreadableFolderPaths(), cold.unreadableFolderPaths());
    EXPECT_EQ(a.formatWarnings(), cold.formatWarnings());
}

int64_t outputOf(const Engine::Snapshot& snapshot, const fs::path& log) {
    const auto session = findSession(snapshot, log.string());
    return session ? session->totals.outputTokens : -1;
}

// A home a plain user can list and keep a cache in, with one readable transcript and one
// that cannot be opened (mode 000) until `allowReading`.
struct HomeWithAnUnreadableLog {
    Home home;
    fs::path readable = home.claudeRoot / "proj/a.jsonl";
    fs::path unreadable = home.claudeRoot / "proj/b.jsonl";

    HomeWithAnUnreadableLog() {
        fs::permissions(home.folder.path(), fs::perms::all ^ fs::perms::group_write ^ fs::perms::others_write);
        fs::permissions(home.cache.parent_path(), fs::perms::all);
        writeFile(readable, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
        writeFile(unreadable, claudeUser("2026-01-01T00:00:00Z", "sess-2") +
                                  claudeReply("2026-01-01T00:00:01Z", "r2", 1000, "sess-2"));
        fs::permissions(unreadable, fs::perms::none);
    }
    void allowReading() const {
        fs::permissions(unreadable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
    }
    // The logs read without a cache, by the current user.
    Engine::Snapshot cold() const { return home.engine(false)->rescan(ScanOptions{}); }
};

// A log that cannot be opened is told as unreadable and gets no cache row; it counts as
// soon as it can be read: at a file-change scan, a full scan, and a restart.
TEST(EngineRestart, ALogThatCannotBeOpenedCountsOnceItCanBeRead) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "a file-change scan of the same engine");
        HomeWithAnUnreadableLog logs;
        std::unique_ptr<Engine> engine;
        {
            AsPlainUser user;
            if (!user.ok()) GTEST_SKIP() << "cannot run as another user";
            std::vector<std::string> reports;
            Diagnostics::setHandler([&](Diagnostics::Topic, std::string_view text) { reports.emplace_back(text); });
            engine = logs.home.engine();
            const Engine::Snapshot first = engine->rescan(cached());
            EXPECT_EQ(first.unreadableLogs(), 1);
            EXPECT_EQ(first.sessions().size(), 1u);
            EXPECT_EQ(first.unreadableLogPaths(), (UnreadablePaths{1, logs.unreadable.string(), "Permission denied"}));
            EXPECT_EQ(first.unreadableFolders(), 0);
            EXPECT_TRUE(first.formatWarnings().empty()) << "a log that cannot be read is no format problem";
            EXPECT_EQ(engine->rescan(cached()).unreadableLogs(), 1);  // and again at the next scan
            Diagnostics::setHandler(nullptr);
            // Told once while it stays so, not at every scan that tries it again.
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_TRUE(reports[0].starts_with("session log skipped: " + logs.unreadable.string())) << reports[0];
            if (restart) engine.reset();  // as the plain user, who owns the cache
        }
        EXPECT_FALSE(FileCacheStore(logs.home.cache.string()).loadAll().contains(logs.unreadable.string()));

        logs.allowReading();
        const Engine::Snapshot cold = logs.cold();
        ASSERT_EQ(cold.sessions().size(), 2u);
        if (restart) {
            engine = logs.home.engine();
            expectSameCounts(engine->rescan(cached()), cold);
        } else {
            expectSameCounts(engine->rescan(cached(), {logs.unreadable.string()}), cold);
        }
        expectSameCounts(engine->rescan(cached()), cold);
        engine.reset();
        expectSameCounts(logs.home.engine()->rescan(cached()), cold);  // restored from its new row
    }
}

// A tailed log whose mode changes so that it can no longer be opened (its status change
// time moved, its size and time did not; or it grew too, through the agent's open handle)
// is told as unreadable and shows no session, as a cold scan says; readable again, it
// counts again. By a rescan and by the change the watcher reports.
TEST(EngineRestart, ATailedLogThatCanNoLongerBeOpenedIsToldAsAColdScanTellsIt) {
    for (const auto& [changeEvent, grows] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::string(changeEvent ? "reported as changed" : "full rescan") + (grows ? ", growing" : ""));
        HomeWithAnUnreadableLog logs;
        logs.allowReading();
        std::unique_ptr<Engine> engine;
        const auto scan = [&] {
            return changeEvent ? engine->rescan(cached(), {logs.unreadable.string()}) : engine->rescan(cached());
        };
        {
            AsPlainUser user;
            if (!user.ok()) GTEST_SKIP() << "cannot run as another user";
            engine = logs.home.engine();
            ASSERT_EQ(engine->rescan(cached()).sessions().size(), 2u);
        }
        fs::permissions(logs.unreadable, fs::perms::none);
        if (grows) appendFile(logs.unreadable, claudeReply("2026-01-01T00:00:02Z", "r3", 9, "sess-2"));
        {
            AsPlainUser user;
            const Engine::Snapshot cold = logs.cold();
            ASSERT_EQ(cold.unreadableLogs(), 1);
            expectSameCounts(scan(), cold);
        }
        logs.allowReading();
        {
            AsPlainUser user;
            expectSameCounts(scan(), logs.cold());
            engine.reset();  // as the plain user, who owns the cache
        }
    }
}

// A log folder that exists and cannot be listed (mode 000) hides its logs from every
// figure: it is told as a log that cannot be opened is, with its path, once while it stays
// so, by a running engine and again after a restart; and its logs count as soon as it can
// be listed, at a full scan and at the change the watcher reports. A folder above the log
// folders that keeps them out (Codex's own, after a first run under another account) is the
// one told, once for both log folders in it: they could not even be looked for.
TEST(EngineRestart, ALogFolderThatCannotBeReadIsToldAndCountsOnceItCanBeRead) {
    struct Folder {
        const char* name;
        fs::path (*path)(const Home&);
    };
    const std::vector<Folder> folders = {
        {"Codex's own folder", [](const Home& home) { return home.codexRoot.parent_path(); }},
        {"Codex's sessions", [](const Home& home) { return home.codexRoot; }},
        {"Codex's archived sessions", [](const Home& home) { return home.codexArchive; }},
        {"Claude Code's projects", [](const Home& home) { return home.claudeRoot; }},
        {"a project's folder", [](const Home& home) { return home.claudeRoot / "proj"; }},
        {"a day's folder of rollouts", [](const Home& home) { return home.codexRoot / "2026/01/01"; }},
    };
    for (const Folder& folder : folders) {
        for (const bool restart : {false, true}) {
            for (const bool changeEvent : {false, true}) {
                SCOPED_TRACE(std::string(folder.name) + (restart ? ", after a restart" : ", a running engine") +
                             (changeEvent ? ", reported as changed" : ", full rescan"));
                HomeWithAnUnreadableLog logs;
                logs.allowReading();
                writeFile(logs.home.codexRoot / "2026/01/01" / rolloutName('1'), codexMeta() + codexTokens(100));
                writeFile(logs.home.codexArchive / rolloutName('2'), codexMeta() + codexTokens(200));
                const Engine::Snapshot readable = logs.cold();
                ASSERT_EQ(readable.sessions().size(), 4u);
                const fs::path unlisted = folder.path(logs.home);
                fs::permissions(unlisted, fs::perms::none);
                std::unique_ptr<Engine> engine;
                const auto scan = [&] {
                    return changeEvent ? engine->rescan(cached(), {unlisted.string()}) : engine->rescan(cached());
                };
                {
                    AsPlainUser user;
                    if (!user.ok()) GTEST_SKIP() << "cannot run as another user";
                    const Engine::Snapshot cold = logs.cold();
                    ASSERT_LT(cold.sessions().size(), readable.sessions().size());
                    EXPECT_EQ(cold.unreadableFolders(), 1);
                    EXPECT_EQ(cold.unreadableLogs(), 0);
                    EXPECT_EQ(cold.unreadableFolderPaths(),
                              (UnreadablePaths{1, unlisted.string(), "Permission denied"}));
                    EXPECT_TRUE(cold.formatWarnings().empty());

                    std::vector<std::string> reports;
                    Diagnostics::setHandler(
                        [&](Diagnostics::Topic, std::string_view text) { reports.emplace_back(text); });
                    engine = logs.home.engine();
                    expectSameCounts(engine->rescan(cached()), cold);
                    expectSameCounts(scan(), cold);
                    if (restart) {
                        engine.reset();  // as the plain user, who owns the cache
                        engine = logs.home.engine();
                        expectSameCounts(engine->rescan(cached()), cold);
                        expectSameCounts(scan(), cold);
                    }
                    Diagnostics::setHandler(nullptr);
                    // Told once by each engine while it stays so, not at every scan.
                    ASSERT_EQ(reports.size(), restart ? 2u : 1u);
                    for (const std::string& report : reports)
                        EXPECT_TRUE(report.starts_with("session log folder skipped: " + unlisted.string() + ": "))
                            << report;
                }
                fs::permissions(unlisted, fs::perms(0755));
                {
                    AsPlainUser user;
                    const Engine::Snapshot after = scan();
                    EXPECT_EQ(after.unreadableFolders(), 0);
                    expectSameCounts(after, readable);
                    engine.reset();
                }
            }
        }
    }
}

// A look at a project's folder that can be read again leaves the notice of another whose
// name begins with the first's and that still cannot be read: the look reaches the folder
// and what lies below it, not its neighbours.
TEST(EngineRestart, AFolderReadableAgainLeavesTheNoticeOfItsNeighbourWithALongerName) {
    HomeWithAnUnreadableLog logs;
    logs.allowReading();
    const fs::path a = logs.home.claudeRoot / "-home-a", ab = logs.home.claudeRoot / "-home-ab";
    writeFile(a / "s.jsonl", claudeUser("2026-01-01T00:00:00Z", "sess-a") +
                                 claudeReply("2026-01-01T00:00:01Z", "ra", 7, "sess-a"));
    writeFile(ab / "s.jsonl", claudeUser("2026-01-01T00:00:00Z", "sess-ab") +
                                  claudeReply("2026-01-01T00:00:01Z", "rab", 9, "sess-ab"));
    fs::permissions(a, fs::perms::none);
    fs::permissions(ab, fs::perms::none);
    std::unique_ptr<Engine> engine;
    {
        AsPlainUser user;
        if (!user.ok()) GTEST_SKIP() << "cannot run as another user";
        engine = logs.home.engine();
        ASSERT_EQ(engine->rescan(cached()).unreadableFolders(), 2);
    }
    fs::permissions(a, fs::perms(0755));
    {
        AsPlainUser user;
        const Engine::Snapshot after = engine->rescan(cached(), {a.string()});
        EXPECT_EQ(after.unreadableFolderPaths(), (UnreadablePaths{1, ab.string(), "Permission denied"}));
        expectSameCounts(after, logs.cold());
        engine.reset();  // as the plain user, who owns the cache
    }
}

// A cache row may still match a log that cannot be opened: here it was made by a first run
// with more rights (as root), the log's mode already 000. A restart then tells the log and
// leaves its session out, as the running engine does with a log it cannot open, rather than
// show it from the row.
TEST(EngineRestart, ARestartLeavesOutALogThatCannotBeOpenedThoughItsRowMatches) {
    if (::geteuid() != 0) GTEST_SKIP() << "the first run needs more rights than the second";
    HomeWithAnUnreadableLog logs;
    ASSERT_EQ(logs.home.engine()->rescan(cached()).sessions().size(), 2u);  // root reads it
    giveToPlainUser(logs.home.cache.parent_path());
    AsPlainUser user;
    if (!user.ok()) GTEST_SKIP() << "cannot run as another user";
    ASSERT_TRUE(FileCacheStore(logs.home.cache.string()).loadAll().contains(logs.unreadable.string()));
    const Engine::Snapshot cold = logs.cold();
    ASSERT_EQ(cold.unreadableLogs(), 1);
    std::vector<std::string> reports;
    Diagnostics::setHandler([&](Diagnostics::Topic, std::string_view text) { reports.emplace_back(text); });
    std::unique_ptr<Engine> engine = logs.home.engine();
    expectSameCounts(engine->rescan(cached()), cold);
    expectSameCounts(engine->rescan(cached()), cold);
    Diagnostics::setHandler(nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].starts_with("session log skipped: " + logs.unreadable.string() + ": ")) << reports[0];
    engine.reset();  // as the plain user, who owns the cache
}

// Every read stops at the size the scan's look at the log found, so that a parse state and
// its cache row hold the log as that look describes it, and what the agent appends meanwhile
// is read by the next scan: for a tailed log that grew since the scan before and for one
// parsed afresh. The lines here are appended between the scan's look and its reads, when it
// tells of a log it can no longer open.
TEST(EngineRestart, AScanReadsEveryLogNoFurtherThanItsLookFoundIt) {
    HomeWithAnUnreadableLog logs;
    logs.allowReading();
    const fs::path tailed = logs.home.claudeRoot / "proj/c.jsonl", parsed = logs.home.claudeRoot / "proj/d.jsonl";
    writeFile(tailed, claudeUser("2026-01-01T00:00:00Z", "sess-3") +
                          claudeReply("2026-01-01T00:00:01Z", "r3", 11, "sess-3"));
    std::unique_ptr<Engine> engine;
    {
        AsPlainUser user;
        if (!user.ok()) GTEST_SKIP() << "cannot run as another user";
        engine = logs.home.engine();
        ASSERT_EQ(engine->rescan(cached()).sessions().size(), 3u);
    }
    appendFile(tailed, claudeReply("2026-01-01T00:00:02Z", "r7", 17, "sess-3"));
    writeFile(parsed, claudeUser("2026-01-01T00:00:00Z", "sess-4") +
                          claudeReply("2026-01-01T00:00:01Z", "r4", 5, "sess-4"));
    fs::permissions(logs.unreadable, fs::perms::none);
    // Opened for the appends now: the plain user may not write to them.
    const int toTailed = ::open(tailed.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int toParsed = ::open(parsed.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string tailedLine = claudeReply("2026-01-02T00:00:00Z", "r5", 13, "sess-3");
    const std::string parsedLine = claudeReply("2026-01-02T00:00:00Z", "r6", 7, "sess-4");
    bool appended = false;
    Diagnostics::setHandler([&](Diagnostics::Topic, std::string_view) {
        if (std::exchange(appended, true)) return;
        EXPECT_EQ(::write(toTailed, tailedLine.data(), tailedLine.size()), ssize_t(tailedLine.size()));
        EXPECT_EQ(::write(toParsed, parsedLine.data(), parsedLine.size()), ssize_t(parsedLine.size()));
    });
    {
        AsPlainUser user;
        const Engine::Snapshot during = engine->rescan(cached());
        Diagnostics::setHandler(nullptr);
        ASSERT_TRUE(appended);
        EXPECT_EQ(outputOf(during, tailed), 28);
        EXPECT_EQ(outputOf(during, parsed), 5);
        const CachedRow row = FileCacheStore(logs.home.cache.string()).loadAll().at(parsed.string());
        EXPECT_EQ(row.consumed, row.size);

        const Engine::Snapshot after = engine->rescan(cached());
        EXPECT_EQ(outputOf(after, tailed), 41);
        EXPECT_EQ(outputOf(after, parsed), 12);
        expectSameCounts(after, logs.cold());
        engine.reset();  // as the plain user, who owns the cache
    }
    ::close(toTailed);
    ::close(toParsed);
}

// Earlier versions wrote a row for a log they could not open: it read nothing and showed no
// session. Such a row is not restored as an empty log; the log is parsed again.
TEST(EngineRestart, ARowThatReadNothingOfItsLogIsNotRestored) {
    HomeWithAnUnreadableLog logs;
    logs.allowReading();
    const Engine::Snapshot cold = logs.cold();
    logs.home.engine()->rescan(cached());
    {
        const auto status = Files::status(logs.unreadable);
        CachedFile nothingRead;
        nothingRead.path = logs.unreadable.string();
        nothingRead.tool = "claude";
        nothingRead.v = CachedFile::kVersion;
        nothingRead.inode = status->inode;
        nothingRead.ctime = status->changedNanoseconds;
        FileCacheStore(logs.home.cache.string())
            .upsert(nothingRead, 0, status->size, status->modifiedMilliseconds());
    }
    expectSameCounts(logs.home.engine()->rescan(cached()), cold);
    expectSameCounts(logs.home.engine()->rescan(cached()), cold);  // its new row restores it
}

// The malformed lines a user is told of are the same whether their logs were parsed or
// restored: in a log that shows a session and in one that shows none.
TEST(EngineRestart, MalformedLinesCountAlikeParsedOrRestored) {
    Home home;
    writeFile(home.claudeRoot / "proj/a.jsonl", claudeUser("2026-01-01T00:00:00Z") + "{\"cwd\": broken\n" +
                                                   claudeReply("2026-01-01T00:00:01Z", "r1"));
    writeFile(home.claudeRoot / "proj/b.jsonl", "{\"cwd\": broken\n{\"cwd\": also broken\n");
    writeFile(home.codexRoot / "2026/01/01" / rolloutName('1'),
              codexMeta() + "{\"type\":\"token_count\" broken\n" + codexTokens(100));
    const Engine::Snapshot cold = home.engine(false)->rescan(ScanOptions{});
    ASSERT_EQ(cold.malformedLines(), 4);

    EXPECT_EQ(home.engine()->rescan(cached()).malformedLines(), 4);
    auto restarted = home.engine();
    const Engine::Snapshot restored = restarted->rescan(cached());
    EXPECT_EQ(restored.sessionIDs().at((home.claudeRoot / "proj/a.jsonl").string()),
              (home.claudeRoot / "proj/a.jsonl").string());  // restored, not parsed
    expectSameCounts(restored, cold);
    restarted->warmUp(Date{0});
    EXPECT_EQ(restarted->currentSnapshot().malformedLines(), 4);

    // A log restored and then gone takes its count with it.
    fs::remove(home.claudeRoot / "proj/b.jsonl");
    EXPECT_EQ(home.engine()->rescan(cached()).malformedLines(), 2);
}

// A transcript of one reply whose output is 1010 or 9010 tokens: two logs of one length.
std::string transcriptOf(int output) {
    return claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1", output);
}

// Sync and backup tools put another file in a log's place, of the same size, and give it
// the log's modification time: the row of the old file must not stand for the new one.
TEST(EngineRestart, ALogSwappedForAnotherOfTheSameSizeAndTimeIsReadAgain) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "rewritten in place" : "renamed over");
        Home home;
        const fs::path log = home.claudeRoot / "p/s.jsonl";
        writeFile(log, transcriptOf(1010));
        ASSERT_EQ(outputOf(home.engine()->rescan(cached()), log), 1010);

        swapKeepingSizeAndTime(log, transcriptOf(9010), inPlace);
        EXPECT_EQ(outputOf(home.engine()->rescan(cached()), log), 9010);
        // Its row was written again, and the next start restores it.
        markEveryRow(home.cache);
        const Engine::Snapshot restored = home.engine()->rescan(cached());
        expectEverySessionRestored(restored);
        EXPECT_EQ(outputOf(restored, log), 9010);
    }
}

// The same while the engine runs, for a log it tails and for one it restored, found by a
// rescan of everything and by the change the watcher reports.
TEST(EngineRestart, ALogSwappedWhileTheEngineRunsIsReadAgain) {
    for (const bool restored : {false, true}) {
        for (const bool inPlace : {false, true}) {
            for (const bool changeEvent : {false, true}) {
                SCOPED_TRACE(std::string(restored ? "restored, " : "tailed, ") + (inPlace ? "rewritten in place, " : "renamed over, ") +
                             (changeEvent ? "reported as changed" : "full rescan"));
                Home home;
                const fs::path log = home.claudeRoot / "p/s.jsonl";
                writeFile(log, transcriptOf(1010));
                if (restored) home.engine()->rescan(cached());
                auto engine = home.engine();
                ASSERT_EQ(outputOf(engine->rescan(cached()), log), 1010);

                swapKeepingSizeAndTime(log, transcriptOf(9010), inPlace);
                const Engine::Snapshot after =
                    changeEvent ? engine->rescan(cached(), {log.string()}) : engine->rescan(cached());
                EXPECT_EQ(outputOf(after, log), 9010);
                engine.reset();  // writes the rows of the logs it tails
                EXPECT_EQ(outputOf(home.engine()->rescan(cached()), log), 9010);
            }
        }
    }
}

// A line no reader counts and no compressor shrinks, long enough to push what follows it
// past the first 4 KiB of a log, the bytes the engine compares to tell a grown log from
// another.
std::string fillerLine() {
    std::mt19937 random(7);
    std::string text(5000, ' ');
    for (char& c : text) c = "0123456789abcdef"[random() % 16];
    return R"({"type":"note","text":")" + text + "\"}\n";
}

// A log of each kind whose last request counts `figure` tokens, a two-digit number: the
// logs of two figures have one length and the same first 4 KiB.
struct LogOfAFigure {
    const char* name;
    fs::path (*path)(const Home&);
    std::string (*bytes)(int figure);
};
const std::vector<LogOfAFigure>& logsOfAFigure() {
    static const std::vector<LogOfAFigure> logs = {
        {"a transcript", [](const Home& home) { return home.claudeRoot / "p/s.jsonl"; },
         [](int figure) {
             return claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1", 5) + fillerLine() +
                    claudeReply("2026-01-01T00:00:02Z", "r2", figure);
         }},
        {"a transcript ending in half a line", [](const Home& home) { return home.claudeRoot / "p/s.jsonl"; },
         [](int figure) {
             return claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1", 5) + fillerLine() +
                    claudeReply("2026-01-01T00:00:02Z", "r2", figure) +
                    claudeReply("2026-01-01T00:00:03Z", "r3", 7).substr(0, 60);
         }},
        {"a rollout", [](const Home& home) { return home.codexRoot / "2026/01/01" / rolloutName('1'); },
         [](int figure) { return codexMeta() + fillerLine() + codexTokens(figure); }},
        {"a compressed rollout",
         [](const Home& home) { return home.codexRoot / "2026/01/01" / (rolloutName('2') + ".zst"); },
         [](int figure) { return zstdCompressed(codexMeta() + fillerLine() + codexTokens(figure)); }},
    };
    return logs;
}

// A change made to a log of a figure, given the log's bytes with another figure.
struct Change {
    const char* name;
    void (*make)(const fs::path& log, const std::string& bytes);
};

// How the engine holds a log when it changes: it parsed it, restored it from its row, or
// parsed it again in the warm-up after a restart.
enum class Held { tailed, restored, warmedUp };

// A log of the figure 95 that the engine holds, changed to the figure 99, gives the running
// engine what a cold scan gives (at a rescan, or at the change the watcher reports), and its
// row restores that at the next start.
void expectReadAgainAndItsRowFollows(const LogOfAFigure& kind, const Change& change, Held held, bool changeEvent) {
    const char* heldAs[] = {", tailed", ", restored", ", warmed up after a restart"};
    SCOPED_TRACE(std::string(kind.name) + ", " + change.name + heldAs[int(held)] +
                 (changeEvent ? ", reported as changed" : ", full rescan"));
    Home home;
    const fs::path log = kind.path(home);
    writeFile(log, kind.bytes(95));
    if (held != Held::tailed) home.engine()->rescan(cached());
    auto engine = home.engine();
    const std::string before = engine->rescan(cached()).parityJSON();
    ASSERT_EQ(before, home.engine(false)->rescan(ScanOptions{}).parityJSON());
    if (held == Held::warmedUp) engine->warmUp(Date{0});

    change.make(log, kind.bytes(99));
    const Engine::Snapshot cold = home.engine(false)->rescan(ScanOptions{});
    ASSERT_NE(cold.parityJSON(), before);
    const Engine::Snapshot running = changeEvent ? engine->rescan(cached(), {log.string()}) : engine->rescan(cached());
    expectSameSnapshot(running, cold);
    engine.reset();  // writes the rows of the logs it tails

    markEveryRow(home.cache);
    const Engine::Snapshot restarted = home.engine()->rescan(cached());
    expectEverySessionRestored(restarted);
    EXPECT_EQ(restarted.parityJSON(), cold.parityJSON());
}

// A log that did not grow and yet changed since it was read (rewritten in place at the same
// length with its first 4 KiB as they were, at a later time or given its old time back) is
// read again: by a rescan and by the change the watcher reports, whether the engine tailed
// it or restored it; and its row then restores it at the next start.
TEST(EngineRestart, ALogChangedWithoutGrowingIsReadAgainAndItsRowFollows) {
    const std::vector<Change> changes = {
        {"rewritten at a later time",
         [](const fs::path& log, const std::string& bytes) {
             const Files::Status before = *Files::status(log);
             ASSERT_EQ(bytes.size(), before.size);
             writeFile(log, bytes);
             setModified(log, Date{double(before.modifiedSeconds + 60)});
         }},
        {"rewritten and given its old time back",
         [](const fs::path& log, const std::string& bytes) { swapKeepingSizeAndTime(log, bytes, true); }},
    };
    for (const LogOfAFigure& kind : logsOfAFigure())
        for (const Change& change : changes)
            for (const Held held : {Held::tailed, Held::restored})
                for (const bool changeEvent : {false, true})
                    expectReadAgainAndItsRowFollows(kind, change, held, changeEvent);
}

// A log that grew and yet changed before where it had been read to (cut and written again
// past its old length, or rewritten past its first 4 KiB as it grew) is read again from its
// start, whether the engine tailed it from the start or from a warm-up after a restart: by a
// rescan and by the change the watcher reports; and its row then restores it at the next
// start. (A compressed rollout is read whole whenever its size changes.)
TEST(EngineRestart, ALogRewrittenAsItGrewIsReadAgainAndItsRowFollows) {
    const std::vector<Change> changes = {
        {"cut and written again past its old length",
         [](const fs::path& log, const std::string& bytes) {
             fs::resize_file(log, 0);
             appendFile(log, bytes + fillerLine());
         }},
        {"rewritten past its first 4 KiB as it grew",
         [](const fs::path& log, const std::string& bytes) {
             constexpr std::size_t kHead = 4096;
             std::fstream(log, std::ios::in | std::ios::out | std::ios::binary).seekp(kHead) << bytes.substr(kHead);
             appendFile(log, fillerLine());
         }},
    };
    for (const LogOfAFigure& kind : logsOfAFigure()) {
        if (std::string_view(kind.name) == "a compressed rollout") continue;
        for (const Change& change : changes)
            for (const Held held : {Held::tailed, Held::warmedUp})
                for (const bool changeEvent : {false, true})
                    expectReadAgainAndItsRowFollows(kind, change, held, changeEvent);
    }
}

// Rows written before the cache kept which file a row was made from are not trusted: the
// log is read once more, and its new row restores it from then on.
TEST(EngineRestart, ARowThatDoesNotNameItsFileIsReadOnceMore) {
    Home home;
    const fs::path log = home.claudeRoot / "p/s.jsonl";
    writeFile(log, transcriptOf(1010));
    home.engine()->rescan(cached());
    {
        FileCacheStore store(home.cache.string());
        for (auto& [path, row] : store.loadAll()) {
            row.file.inode.reset();
            row.file.ctime.reset();
            row.file.totals["output_tokens"] = 9010;  // what the row says, and not the log
            ASSERT_TRUE(store.upsert(row.file, row.consumed, row.size, row.mtime));
        }
    }
    EXPECT_EQ(outputOf(home.engine()->rescan(cached()), log), 1010);
    markEveryRow(home.cache);
    const Engine::Snapshot restored = home.engine()->rescan(cached());
    expectEverySessionRestored(restored);
    EXPECT_EQ(outputOf(restored, log), 1010);
}

// Counts beyond 2^53, which a binary64 does not hold, come back from the cache exactly: in
// the session and in the day's sums.
TEST(EngineRestart, CountsBeyondTwoToThe53AreRestoredExactly) {
    Home home;
    std::string reply = claudeReply("2026-01-01T00:00:01Z", "r1", 1);
    reply.replace(reply.find("\"output_tokens\":1"), 17, "\"output_tokens\":9007199254740993");
    const fs::path log = home.claudeRoot / "p/s.jsonl";
    writeFile(log, claudeUser("2026-01-01T00:00:00Z") + reply);
    const Engine::Snapshot cold = home.engine(false)->rescan(ScanOptions{});
    ASSERT_EQ(outputOf(cold, log), 9007199254740993);

    home.engine()->rescan(cached());
    markEveryRow(home.cache);
    const Engine::Snapshot restored = home.engine()->rescan(cached());
    expectEverySessionRestored(restored);
    EXPECT_EQ(findSession(restored, log.string())->requests.at(0).d[TokenKey::output], 9007199254740993);
    EXPECT_EQ(restored.aggregates().daily, cold.aggregates().daily);
    EXPECT_EQ(restored.parityJSON(), cold.parityJSON());
}

}  // namespace
}  // namespace vt
