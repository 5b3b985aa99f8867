#include "VellumtideCore/Engine.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "VellumtideCore/Aggregator.hpp"
#include "VellumtideCore/Analytics.hpp"
#include "VellumtideCore/FileCacheStore.hpp"
#include "VellumtideCore/LogReader.hpp"
#include "VellumtideCore/Sqlite.hpp"
#include "VellumtideCore/VTDate.hpp"
#include "core/EngineFixtures.hpp"
#include "core/ScopedVariable.hpp"
#include "core/SessionDifference.hpp"
#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace test;
using test::appendFile;
using test::readFile;
using test::writeFile;

// ---------------------------------------------------------------------------------------
// Engine on small fixtures

TEST(Engine, SortsRootsLongestFirstAndDefaultsToTheHomeFolder) {
    {
        test::ScopedVariable home("HOME", "/home/someone");
        Engine defaults;
        EXPECT_EQ(defaults.roots(),
                  (std::vector<ToolRoot>{{"/home/someone/.codex/archived_sessions", ToolKind::codex},
                                         {"/home/someone/.claude/projects", ToolKind::claudeCode},
                                         {"/home/someone/.codex/sessions", ToolKind::codex}}));
    }

    Engine nested(std::vector<ToolRoot>{{"/a", ToolKind::codex}, {"/a/b/", ToolKind::claudeCode}, {"/c", ToolKind::claudeCode}});
    EXPECT_EQ(nested.roots(), (std::vector<ToolRoot>{{"/a/b", ToolKind::claudeCode}, {"/a", ToolKind::codex},
                                                     {"/c", ToolKind::claudeCode}}));
}

TEST(Engine, EmptyRootsGiveAnEmptySnapshot) {
    test::TempFolder home;
    Engine engine(std::vector<ToolRoot>{{(home / "missing").string(), ToolKind::codex}}, (home / "c.sqlite").string());
    const Engine::Snapshot snapshot = engine.rescan(cached());
    EXPECT_TRUE(snapshot.sessions().empty());
    EXPECT_TRUE(snapshot.sessionIDs().empty());
    EXPECT_TRUE(snapshot.threadNames().empty());
    EXPECT_TRUE(snapshot.filesPerTool().empty());
    EXPECT_EQ(snapshot.malformedLines(), 0);
    EXPECT_TRUE(snapshot.formatWarnings().empty());
    EXPECT_EQ(snapshot.aggregates(), Aggregates(std::vector<SessionResult>{}, 0, std::nullopt));
    EXPECT_EQ(Engine::Snapshot().parityJSON(), snapshot.parityJSON());
}

TEST(Engine, DiscoversOnlyRegularJsonlFilesWithoutFollowingFolderLinks) {
    Home home;
    const fs::path project = home.claudeRoot / "-work-proj";
    const std::string log = claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1");
    writeFile(project / "a.jsonl", log);
    writeFile(project / ".hidden/b.jsonl", log);
    writeFile(project / "c.JSONL", log);
    writeFile(project / "d.jsonl.bak", log);
    fs::create_directories(project / "folder.jsonl");
    writeFile(home.folder / "outside/e.jsonl", log);
    fs::create_directory_symlink(home.folder / "outside", project / "linked");
    fs::create_symlink(project / "a.jsonl", project / "f.jsonl");  // a link to a log is taken
    writeFile(project / std::string("bad\xFFname.jsonl"), log);

    Engine engine(home.roots());
    const Engine::Snapshot snapshot = engine.rescan(false);
    std::vector<std::string> paths;
    for (const SessionResult& session : snapshot.sessions()) paths.push_back(session.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{(project / ".hidden/b.jsonl").string(), (project / "a.jsonl").string(),
                                               (project / "f.jsonl").string()}));
    EXPECT_EQ(snapshot.filesPerTool(), (std::map<ToolKind, int64_t>{{ToolKind::claudeCode, 3}}));
    EXPECT_EQ(snapshot.sessionIDs().at((project / "a.jsonl").string()), "sess-1");
}

TEST(Engine, TailsAnAppendedLineOnceAndRereadsAShrunkFile) {
    Home home;
    const fs::path log = home.claudeRoot / "p/s.jsonl";
    writeFile(log, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1", 5));
    Engine engine(home.roots());

    auto outputOf = [&](const Engine::Snapshot& snapshot) {
        const auto session = findSession(snapshot, log.string());
        return session ? session->totals.outputTokens : -1;
    };
    EXPECT_EQ(outputOf(engine.rescan(false)), 5);
    appendFile(log, claudeReply("2026-01-01T00:00:02Z", "r2", 7));
    EXPECT_EQ(outputOf(engine.rescan(false)), 12);
    EXPECT_EQ(outputOf(engine.rescan(false)), 12);  // nothing new: nothing counted twice

    writeFile(log, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r9", 3));
    EXPECT_EQ(outputOf(engine.rescan(false)), 3);  // shorter than what was read: read afresh
}

TEST(Engine, RepliesToRejectedCallsMakeNoRequestsAndNoSessions) {
    // Claude Code answers a call the API rejected with a reply of its own, under the call's
    // request id and with every count zero.
    const auto rejected = [](const std::string& time, const std::string& requestId) {
        return R"({"type":"assistant","cwd":"/work/proj","sessionId":"sess-1","requestId":")" + requestId +
               R"(","timestamp":")" + time + R"(","isApiErrorMessage":true,"error":"rate_limit","apiErrorStatus":429,)"
               R"("message":{"model":"<synthetic>","role":"assistant","usage":{"input_tokens":0,"output_tokens":0,)"
               R"("cache_creation_input_tokens":0,"cache_read_input_tokens":0},"content":[{"type":"text","text":"API Error"}]}})" "\n";
    };
    Home home;
    writeFile(home.claudeRoot / "p/rejected.jsonl", claudeUser("2026-01-01T00:00:00Z") +
                                                        rejected("2026-01-01T00:00:01Z", "req_e1") +
                                                        rejected("2026-01-01T00:00:02Z", "req_e2"));
    const fs::path mixed = home.claudeRoot / "p/mixed.jsonl";
    writeFile(mixed, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1", 5) +
                         claudeUser("2026-01-01T00:00:02Z") + rejected("2026-01-01T00:00:03Z", "req_e3") +
                         claudeUser("2026-01-01T00:00:04Z") + claudeReply("2026-01-01T00:00:05Z", "r2", 7));

    const Engine::Snapshot snapshot = home.engine(false)->rescan(false);
    ASSERT_EQ(snapshot.sessions().size(), 1u);
    const SessionResult& session = snapshot.sessions()[0];
    EXPECT_EQ(session.path, mixed.string());
    ASSERT_EQ(session.requests.size(), 2u);
    for (const RequestDelta& request : session.requests) EXPECT_EQ(request.model.str(), "claude-test");
    EXPECT_EQ(session.totals.outputTokens, 12);
    EXPECT_EQ(snapshot.aggregates().sessionsAnalyzed, 1);
}

TEST(Engine, AReplacedLogIsReadAfreshWhateverItsLength) {
    // Read on from the old offset, a replacement would mix two files' requests.
    const std::string original = claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1", 5);
    struct Replacement {
        const char* name;
        std::string bytes;
        int64_t output;
    };
    const std::vector<Replacement> replacements = {
        {"longer", claudeUser("2026-01-02T00:00:00Z", "sess-2") + claudeReply("2026-01-02T00:00:01Z", "r1", 7, "sess-2") +
                       claudeReply("2026-01-02T00:00:02Z", "r2", 11, "sess-2"), 18},
        {"as long", claudeUser("2026-01-02T00:00:00Z", "sess-2") + claudeReply("2026-01-02T00:00:01Z", "r1", 7, "sess-2"), 7},
        {"shorter", claudeUser("2026-01-02T00:00:00Z", "s2") + claudeReply("2026-01-02T00:00:01Z", "r1", 3, "s2"), 3},
    };
    for (const bool inPlace : {false, true}) {
        for (const Replacement& replacement : replacements) {
            SCOPED_TRACE(std::string(inPlace ? "rewritten in place, " : "renamed over, ") + replacement.name);
            Home home;
            const fs::path log = home.claudeRoot / "p/s.jsonl";
            writeFile(log, original);
            setModified(log, Date{1767225601});
            Engine engine(home.roots());
            ASSERT_EQ(findSession(engine.rescan(false), log.string())->totals.outputTokens, 5);

            if (inPlace) {
                writeFile(log, replacement.bytes);
            } else {
                writeFile(home.folder / "new.jsonl", replacement.bytes);
                fs::rename(home.folder / "new.jsonl", log);
            }
            setModified(log, Date{1767312001});
            const Engine::Snapshot snapshot = engine.rescan(false);
            const auto session = findSession(snapshot, log.string());
            ASSERT_TRUE(session);
            EXPECT_EQ(session->totals.outputTokens, replacement.output);
            EXPECT_EQ(session->requests.size(), replacement.output == 18 ? 2u : 1u);
            EXPECT_EQ(session->started, VTDate::parse("2026-01-02T00:00:00Z"));
        }
    }
}

TEST(Engine, AWarmLogEndingInHalfALineIsReadAfreshWhenCutOrReplaced) {
    // The unfinished line is read again from the log when it ends: from the new file, never
    // from bytes of the one read before.
    const std::string original = claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1", 5) +
                                 claudeReply("2026-01-01T00:00:02Z", "r2", 7).substr(0, 60);
    const std::string other = claudeUser("2026-01-02T00:00:00Z", "sess-2") +
                              claudeReply("2026-01-02T00:00:01Z", "r1", 3, "sess-2") +
                              claudeReply("2026-01-02T00:00:02Z", "r2", 11, "sess-2").substr(0, 60);
    struct Change {
        const char* name;
        std::function<void(const Home&, const fs::path&)> make;
    };
    const std::vector<Change> changes = {
        {"cut inside its unfinished line",
         [&](const Home&, const fs::path& log) { writeFile(log, original.substr(0, original.size() - 30)); }},
        {"rewritten in place", [&](const Home&, const fs::path& log) { writeFile(log, other); }},
        {"renamed over",
         [&](const Home& home, const fs::path& log) {
             writeFile(home.folder / "new.jsonl", other);
             fs::rename(home.folder / "new.jsonl", log);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        Home home;
        const fs::path log = home.claudeRoot / "p/s.jsonl";
        writeFile(log, original);
        Engine engine(home.roots());
        ASSERT_EQ(findSession(engine.rescan(false), log.string())->totals.outputTokens, 5);

        change.make(home, log);
        expectSameSnapshot(engine.rescan(false), Engine(home.roots()).rescan(false));
        appendFile(log, "\n" + claudeReply("2026-01-03T00:00:00Z", "r3", 13));
        expectSameSnapshot(engine.rescan(false), Engine(home.roots()).rescan(false));
        appendFile(log, claudeReply("2026-01-03T00:00:01Z", "r4", 17).substr(0, 50));
        expectSameSnapshot(engine.rescan(true), Engine(home.roots()).rescan(true));
    }
}

TEST(Engine, AGrownLogIsReadOnNotAfresh) {
    // Same inode, same first bytes and the same bytes before where it was read to: the log
    // grew and is read on from where it was, however long it is. A state read afresh would
    // also forget the scan's attribution cut-off, which keeps the tools of these requests
    // empty.
    const std::string meta = R"({"timestamp":"2026-01-01T00:00:00Z","type":"session_meta","payload":{"cwd":"/w/p"}})" "\n";
    const auto message = [](std::size_t length) {
        return R"({"timestamp":"2026-01-01T00:00:01Z","type":"response_item","payload":)"
               R"({"type":"message","role":"user","content":")" + std::string(length, 'h') + "\"}}\n";
    };
    auto tokenCount = [](int total) {
        return R"({"timestamp":"2026-01-01T00:00:02Z","type":"event_msg","payload":{"type":"token_count","info":)"
               R"({"total_token_usage":{"input_tokens":)" + std::to_string(total) + R"(,"total_tokens":)" +
               std::to_string(total) + "}}}}\n";
    };
    for (const std::size_t messageLength : {std::size_t(5), std::size_t(6000)}) {
        SCOPED_TRACE("messages of " + std::to_string(messageLength) + " characters");
        Home home;
        const fs::path log = home.codexRoot / "rollout-2026-01-01T00-00-00-019b0000-0000-7000-8000-000000000001.jsonl";
        writeFile(log, meta + message(messageLength) + tokenCount(10));
        ScanOptions options;
        options.attribCutoff = Date{1798761600};  // 2027: every request here lies before it
        Engine engine(home.roots());
        engine.rescan(options);
        for (int total : {25, 40}) {
            appendFile(log, message(messageLength) + tokenCount(total));
            setModified(log, Date{1767225700.0 + total});
            const auto session = findSession(engine.rescan(options), log.string());
            ASSERT_TRUE(session);
            EXPECT_EQ(session->totals.inputTokens, total);
            EXPECT_EQ(session->requests.size(), total == 25 ? 2u : 3u);
            EXPECT_TRUE(session->tools.empty());
        }
    }
}

TEST(Engine, FullResultAppliesThePendingLineOnACopy) {
    Home home;
    const fs::path log = home.claudeRoot / "p/s.jsonl";
    std::string last = claudeReply("2026-01-01T00:00:02Z", "r2", 7);
    last.pop_back();  // no line feed yet
    writeFile(log, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1", 5) + last);
    Engine engine(home.roots(), home.cache.string());
    EXPECT_EQ(findSession(engine.rescan(cached()), log.string())->totals.outputTokens, 5);
    for (int call = 0; call < 2; ++call) {
        const auto full = engine.fullResult(log.string());
        ASSERT_TRUE(full);
        EXPECT_EQ(full->totals.outputTokens, 12);
        EXPECT_EQ(full->requests.size(), 2u);
    }
    EXPECT_EQ(findSession(engine.currentSnapshot(), log.string())->totals.outputTokens, 5);
    EXPECT_FALSE(engine.fullResult((home.claudeRoot / "p/unknown.jsonl").string()));

    // Restored from the cache: the full result comes from a fresh parse of the file.
    Engine restored(home.roots(), home.cache.string());
    EXPECT_EQ(findSession(restored.rescan(cached()), log.string())->totals.outputTokens, 5);
    EXPECT_EQ(restored.fullResult(log.string())->totals.outputTokens, 12);

    // finishFiles applies the pending line for good.
    EXPECT_EQ(findSession(engine.rescan(true), log.string())->totals.outputTokens, 12);
}

// A deleted log leaves nothing of itself in the engine, whether it was parsed or restored
// from the cache and whether the scan lists every folder or looks at the log's path alone:
// its session goes once no snapshot shows it, and its full result is none.
TEST(Engine, ADeletedLogLeavesNothingBehind) {
    for (const bool restored : {false, true}) {
        for (const bool pathAlone : {false, true}) {
            SCOPED_TRACE(std::string(restored ? "restored" : "parsed") + (pathAlone ? ", its path" : ", every folder"));
            Home home;
            const fs::path log = home.claudeRoot / "p/s.jsonl";
            writeFile(log, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
            if (restored) home.engine()->rescan(cached());  // the row the next engine restores the log from
            auto engine = home.engine();
            std::weak_ptr<const SessionResult> session;
            {
                const Engine::Snapshot snapshot = engine->rescan(cached());
                ASSERT_EQ(snapshot.sessions().size(), 1u);
                session = snapshot.sessions().refs()[0];
            }
            ASSERT_FALSE(session.expired());  // the engine keeps it for the next snapshot

            fs::remove(log);
            const Engine::Snapshot after =
                pathAlone ? engine->rescan(cached(), {log.string()}) : engine->rescan(cached());
            EXPECT_TRUE(after.sessions().empty());
            EXPECT_TRUE(session.expired());
            EXPECT_FALSE(engine->fullResult(log.string()));
        }
    }
}

TEST(Engine, CutOffsLeaveOldColdFilesAloneButTailWarmOnes) {
    Home home;
    const fs::path oldLog = home.claudeRoot / "p/old.jsonl";
    const fs::path newLog = home.claudeRoot / "p/new.jsonl";
    const std::string log = claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1");
    writeFile(oldLog, log);
    writeFile(newLog, log);
    const Date cutoff{1'700'000'000};
    setModified(oldLog, cutoff - 1);
    setModified(newLog, cutoff);  // exactly at the cut-off: taken

    ScanOptions skipping;
    skipping.skipFilesModifiedBefore = cutoff;
    ScanOptions quick;
    quick.quickCutoff = cutoff;
    quick.useCache = true;
    {
        Engine engine(home.roots(), home.cache.string());
        Engine::Snapshot snapshot = engine.rescan(skipping);
        EXPECT_EQ(engine.skippedOldFiles(), 1);
        EXPECT_EQ(snapshot.sessions().size(), 1u);
        EXPECT_EQ(snapshot.filesPerTool().at(ToolKind::claudeCode), 1);

        ScanOptions quickWithoutCache = quick;
        quickWithoutCache.useCache = false;
        snapshot = engine.rescan(quickWithoutCache);
        EXPECT_EQ(engine.skippedOldFiles(), 0);  // left alone, not counted as skipped
        EXPECT_EQ(snapshot.sessions().size(), 1u);
        EXPECT_EQ(snapshot.filesPerTool().at(ToolKind::claudeCode), 2);  // the one left alone still counts

        snapshot = engine.rescan(cached());  // parses the old file and writes its row
        EXPECT_EQ(snapshot.sessions().size(), 2u);
    }
    {
        // A new launch: the old file is restored from its matching row in the quick pass.
        Engine engine(home.roots(), home.cache.string());
        EXPECT_EQ(engine.rescan(quick).sessions().size(), 2u);
    }
    {
        // Without a matching row an old file waits for the full pass.
        appendFile(oldLog, claudeReply("2026-01-01T00:00:02Z", "r2"));
        setModified(oldLog, cutoff - 10);
        Engine engine(home.roots(), home.cache.string());
        Engine::Snapshot snapshot = engine.rescan(quick);
        EXPECT_EQ(snapshot.sessions().size(), 1u);
        EXPECT_FALSE(findSession(snapshot, oldLog.string()));
        snapshot = engine.rescan(cached());
        ASSERT_TRUE(findSession(snapshot, oldLog.string()));
        EXPECT_EQ(findSession(snapshot, oldLog.string())->requests.size(), 2u);
    }
}

TEST(Engine, AFileModifiedBefore1970CountsAsModifiedAtZero) {
    Home home;
    const fs::path log = home.claudeRoot / "p/ancient.jsonl";
    writeFile(log, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
    setModified(log, Date{-86400});
    Engine(home.roots(), home.cache.string()).rescan(cached());
    {
        FileCacheStore store(home.cache.string());
        const auto rows = store.loadAll();
        ASSERT_TRUE(rows.contains(log.string()));
        EXPECT_EQ(rows.at(log.string()).mtime, 0u);
    }
    // Older than any cut-off, and restored from its row in a quick pass.
    ScanOptions quick = cached();
    quick.quickCutoff = Date{1};
    EXPECT_EQ(Engine(home.roots(), home.cache.string()).rescan(quick).sessions().size(), 1u);
}

TEST(Engine, FinishingFilesCountsAGrowingCodexLogOnce) {
    Home home;
    const fs::path log = home.codexRoot / "2026/01/01/rollout.jsonl";
    writeFile(log, codexMeta() + codexTokens(100));
    Engine engine(home.roots());
    auto totalOf = [&](const Engine::Snapshot& snapshot) {
        return findSession(snapshot, log.string())->totals.totalTokens;
    };
    EXPECT_EQ(totalOf(engine.rescan(true)), 100);
    appendFile(log, codexTokens(150));
    EXPECT_EQ(totalOf(engine.rescan(true)), 150);  // the log's own cumulative count
    EXPECT_EQ(totalOf(engine.rescan(false)), 150);
    appendFile(log, codexTokens(180));
    EXPECT_EQ(totalOf(engine.rescan(false)), 180);
    EXPECT_EQ(totalOf(engine.rescan(true)), 180);
}

// Codex records a response when it comes, and writes its token count once the tool the
// response asked for has run, if the process lives that long. A rollout followed line by line
// shows each response from its record on, counts it once when its token count comes, and
// gives at every line what a fresh read of the same bytes gives; the cache gives it back.
TEST(Engine, AFollowedRolloutCountsEachResponseOnceFromItsRecordOn) {
    for (const char* fixture :
         {"codex-response-times-across-midnight.jsonl", "codex-process-died-while-a-tool-ran-then-resumed.jsonl"}) {
        SCOPED_TRACE(fixture);
        Home home;
        const fs::path log =
            home.codexRoot / "2026/12/14/rollout-2026-12-14T23-57-50-01a27702-5a31-7c44-9e1d-3f6a2b8c4d57.jsonl";
        const std::string lines = readFile(test::fixture(fixture));
        writeFile(log, "");
        const auto followed = home.engine();
        Engine::Snapshot snapshot = followed->rescan(cached());
        std::size_t records = 0;
        for (std::size_t at = 0, end = 0; at < lines.size(); at = end) {
            end = lines.find('\n', at) + 1;
            const std::string line = lines.substr(at, end - at);
            appendFile(log, line);
            records += line.find(R"("token_usage_record")") != std::string::npos;
            snapshot = followed->rescan(cached());
            SCOPED_TRACE("after " + std::to_string(end) + " bytes");
            expectSameSnapshot(snapshot, home.engine(false)->rescan(ScanOptions{}));
            const std::optional<SessionResult> session = findSession(snapshot, log.string());
            EXPECT_EQ(session ? session->requests.size() : 0, records);
        }
        EXPECT_EQ(snapshot.aggregates().totals.totalTokens, 17165);

        home.engine()->rescan(cached());  // a fresh read writes the log's row
        markEveryRow(home.cache);
        const Engine::Snapshot restored = home.engine()->rescan(cached());
        expectEverySessionRestored(restored);
        EXPECT_EQ(restored.aggregates(), snapshot.aggregates());
    }
}

TEST(Engine, ALongLogIsReadByManyThreadsAsOneThreadReadsIt) {
    // Logs longer than the engine's ranges (8 MiB) are read in ranges on several threads.
    Home home;
    const fs::path claude = home.claudeRoot / "p/long.jsonl";
    const fs::path codex = home.codexRoot / "2026/01/01/rollout-long.jsonl";
    std::string claudeLog, codexLog = codexMeta();
    for (int turn = 0; claudeLog.size() <= 9 << 20; ++turn) {
        const std::string time = isoTime(Date{1767225600.0 + turn});
        claudeLog += claudeUser(time) + claudeReply(time, "r" + std::to_string(turn), turn % 7);
    }
    claudeLog.pop_back();  // its last line waits for its line feed
    for (int turn = 1; codexLog.size() <= 9 << 20; ++turn)
        codexLog += R"({"timestamp":"2026-01-01T00:00:01Z","type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"make\"}","call_id":"c)" +
                    std::to_string(turn) + "\"}}\n" + codexTokens(turn * 10);
    writeFile(claude, claudeLog);
    writeFile(codex, codexLog);

    auto expectAsOneRead = [](const Engine::Snapshot& snapshot, const fs::path& path, ToolKind kind) {
        std::unique_ptr<LogReader> oneThread = LogReader::make(kind);
        oneThread->update(path.string());
        const std::optional<SessionResult> session = findSession(snapshot, path.string());
        ASSERT_TRUE(session);
        EXPECT_EQ(test::sessionDifference(oneThread->finalize(path.string()), *session), "") << path;
    };
    auto engine = home.engine();
    Engine::Snapshot snapshot = engine->rescan(cached());
    expectAsOneRead(snapshot, claude, ToolKind::claudeCode);
    expectAsOneRead(snapshot, codex, ToolKind::codex);

    // The engine goes on reading the log where the ranges ended: its unterminated line
    // completed, and the line after it.
    appendFile(claude, "\n" + claudeReply("2026-06-01T00:00:00Z", "late"));
    snapshot = engine->rescan(cached());
    expectAsOneRead(snapshot, claude, ToolKind::claudeCode);
    EXPECT_EQ(snapshot.parityJSON(), home.engine()->rescan(ScanOptions{}).parityJSON());
}

TEST(Engine, ACompressedRolloutCountsUnlessItsPlainCopyIsThere) {
    Home home;
    const fs::path plain =
        home.codexRoot / "2026/01/01/rollout-2026-01-01T00-00-00-01a275c4-8e1b-73e3-b542-06a0a37fc122.jsonl";
    const fs::path packed = plain.string() + ".zst";
    writeFile(packed, test::zstdCompressed(codexMeta() + codexTokens(100)));
    // Not compressed rollouts: another name, or below the Claude Code root.
    writeFile(home.codexRoot / "2026/01/01/notes.jsonl.zst", test::zstdCompressed(codexMeta() + codexTokens(1)));
    writeFile(home.claudeRoot / "p/rollout-x.jsonl.zst", test::zstdCompressed(codexMeta() + codexTokens(1)));

    auto engine = home.engine();
    auto onlySession = [](const Engine::Snapshot& snapshot) {
        EXPECT_EQ(snapshot.sessions().size(), 1u);
        EXPECT_EQ(snapshot.filesPerTool(), (std::map<ToolKind, int64_t>{{ToolKind::codex, 1}}));
        return snapshot.sessions().empty() ? SessionResult{} : snapshot.sessions().front();
    };
    Engine::Snapshot snapshot = engine->rescan(cached());
    EXPECT_EQ(onlySession(snapshot).path, packed.string());
    EXPECT_EQ(onlySession(snapshot).totals.totalTokens, 100);
    EXPECT_EQ(snapshot.sessionIDs().at(packed.string()), "01a275c4-8e1b-73e3-b542-06a0a37fc122");

    // Codex makes the rollout plain again to append to it: the plain copy counts alone.
    writeFile(plain, codexMeta() + codexTokens(100) + codexTokens(150));
    snapshot = engine->rescan(cached());
    EXPECT_EQ(onlySession(snapshot).path, plain.string());
    EXPECT_EQ(onlySession(snapshot).totals.totalTokens, 150);
    EXPECT_FALSE(FileCacheStore(home.cache.string()).loadAll().contains(packed.string()));

    fs::remove(plain);
    EXPECT_EQ(onlySession(engine->rescan(cached())).totals.totalTokens, 100);
}

TEST(Engine, ACompressedRolloutComesBackFromTheCacheUntilItChanges) {
    Home home;
    const fs::path packed =
        home.codexRoot / "2026/01/01/rollout-2026-01-01T00-00-00-01a275c4-8f97-7051-bbee-40472d2927b4.jsonl.zst";
    writeFile(packed, test::zstdCompressed(codexMeta() + codexTokens(100) + codexTokens(120)));
    auto engine = home.engine();
    auto totalOf = [&](const Engine::Snapshot& snapshot) {
        const auto session = findSession(snapshot, packed.string());
        return session ? session->totals.totalTokens : -1;
    };
    EXPECT_EQ(totalOf(engine->rescan(cached())), 120);
    EXPECT_EQ(totalOf(engine->rescan(cached())), 120);  // warm and unchanged: not read again
    {
        const auto rows = FileCacheStore(home.cache.string()).loadAll();
        ASSERT_TRUE(rows.contains(packed.string()));
        EXPECT_EQ(rows.at(packed.string()).size, fs::file_size(packed));
        EXPECT_EQ(rows.at(packed.string()).consumed, fs::file_size(packed));
    }

    // A relaunch restores it from its row without reading it.
    fs::permissions(packed, fs::perms::none);
    const auto restored = findSession(home.engine()->rescan(cached()), packed.string());
    fs::permissions(packed, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->totals.totalTokens, 120);
    EXPECT_EQ(restored->requests.size(), 2u);

    // Compressed again with more in it, larger or smaller: read afresh, whole.
    writeFile(packed, test::zstdCompressed(codexMeta() + codexTokens(100) + codexTokens(120) + codexTokens(180)));
    EXPECT_EQ(totalOf(engine->rescan(cached())), 180);
    writeFile(packed, test::zstdCompressed(codexMeta() + codexTokens(90)));
    EXPECT_EQ(totalOf(engine->rescan(cached())), 90);
    EXPECT_EQ(totalOf(home.engine()->rescan(cached())), 90);
}

// Another connection holds the cache file locked: the engine's writes fail until it lets go.
TEST(Engine, RowsTheCacheDidNotTakeAreWrittenByTheNextScan) {
    Home home;
    const fs::path log = home.claudeRoot / "p/s.jsonl";
    writeFile(log, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1", 5));
    FileCacheStore(home.cache.string()).close();  // the table exists

    auto rowsInCache = [&] { return FileCacheStore(home.cache.string()).loadAll().size(); };
    Engine engine(home.roots(), home.cache.string());
    {
        sqlite::Database locker = sqlite::Database::open(home.cache.string());
        ASSERT_TRUE(locker.exec("BEGIN EXCLUSIVE;"));
        EXPECT_EQ(findSession(engine.rescan(cached()), log.string())->totals.outputTokens, 5);
        ASSERT_TRUE(locker.exec("ROLLBACK;"));
    }
    EXPECT_EQ(rowsInCache(), 0u);
    engine.rescan(cached());  // the log is warm now: only the waiting row reaches the cache
    EXPECT_EQ(rowsInCache(), 1u);

    // A relaunch restores the log instead of parsing it.
    Engine relaunched(home.roots(), home.cache.string());
    const auto restored = findSession(relaunched.rescan(cached()), log.string());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->totals.outputTokens, 5);
    EXPECT_FALSE(restored->requests.front().dominant);  // records keep no dominant label
}

TEST(Engine, WarnsAboutRecentLogsItCannotRead) {
    Home home;
    const Date now = Date::now();
    std::string unreadable = claudeUser(isoTime(now - 60));
    for (int i = 0; i < 4; ++i) unreadable += claudeReplyWithoutUsage(isoTime(now - 50 + i));
    writeFile(home.claudeRoot / "p/recent.jsonl", unreadable);
    std::string old = claudeUser("2020-01-01T00:00:00Z");
    for (int i = 0; i < 4; ++i) old += claudeReplyWithoutUsage("2020-01-01T00:00:01Z");
    writeFile(home.claudeRoot / "p/old.jsonl", old);
    writeFile(home.claudeRoot / "p/broken.jsonl", "{\"cwd\": broken\n" + claudeUser("2020-01-01T00:00:00Z"));

    Engine engine(home.roots());
    const Engine::Snapshot snapshot = engine.rescan(false);
    EXPECT_TRUE(snapshot.sessions().empty());  // no requests: nothing to show
    ASSERT_EQ(snapshot.formatWarnings().size(), 1u);
    EXPECT_TRUE(snapshot.formatWarnings()[0].starts_with("1 recent Claude Code session has"));
    EXPECT_EQ(snapshot.malformedLines(), 1);
}

TEST(Engine, OrdersSessionsNewestFirstAndNamesCodexThreads) {
    Home home;
    const fs::path older = home.claudeRoot / "p/older.jsonl";
    const fs::path newer = home.claudeRoot / "p/newer.jsonl";
    writeFile(older, claudeUser("2026-01-01T00:00:00Z", "a") + claudeReply("2026-01-01T00:00:01Z", "r1", 5, "a"));
    writeFile(newer, claudeUser("2026-01-02T00:00:00Z", "b") + claudeReply("2026-01-02T00:00:01Z", "r1", 5, "b"));
    writeFile(home.folder / ".codex/session_index.jsonl", R"({"id":"t1","thread_name":"Named"})" "\n");

    Engine engine(home.roots());
    const Engine::Snapshot snapshot = engine.rescan(false);
    ASSERT_EQ(snapshot.sessions().size(), 2u);
    EXPECT_EQ(snapshot.sessions()[0].path, newer.string());
    EXPECT_EQ(snapshot.sessions()[1].path, older.string());
    EXPECT_EQ(snapshot.threadNames(), (std::map<std::string, std::string>{{"t1", "Named"}}));

    const auto claudeOnly = snapshot.sessions(ToolKind::claudeCode);
    ASSERT_EQ(claudeOnly.size(), 2u);
    EXPECT_EQ(claudeOnly[0], &snapshot.sessions()[0]);
    EXPECT_TRUE(snapshot.sessions(ToolKind::codex).empty());
    EXPECT_EQ(snapshot.aggregates(ToolKind::codex), Aggregates(std::vector<SessionResult>{}, 0, snapshot.aggregates().cycleAnchor));
    EXPECT_EQ(snapshot.aggregates(ToolKind::claudeCode).totals, snapshot.aggregates().totals);
}

TEST(Engine, AsyncCallsReportBackInOrderAndDestructionWaitsForThem) {
    Home home;
    const fs::path log = home.claudeRoot / "p/s.jsonl";
    writeFile(log, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
    std::optional<Engine::Snapshot> scanned;
    std::optional<SessionResult> full;
    std::vector<std::string> order;  // written on the engine thread, read after it is joined
    {
        Engine engine(home.roots());
        engine.rescanAsync(ScanOptions{}, [&](std::optional<Engine::Snapshot> snapshot) {
            scanned = std::move(snapshot);
            order.push_back("scan");
        });
        engine.fullResultAsync(log.string(), [&](std::optional<SessionResult> result) {
            full = std::move(result);
            order.push_back("full");
        });
    }
    EXPECT_EQ(order, (std::vector<std::string>{"scan", "full"}));
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->sessions().size(), 1u);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->totals.outputTokens, 5);
}

TEST(Engine, SnapshotWithOtherAggregatesSharesEverythingElse) {
    Home home;
    writeFile(home.claudeRoot / "p/s.jsonl", claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
    Engine engine(home.roots());
    const Engine::Snapshot scanned = engine.rescan(false);
    Aggregates changed = scanned.aggregates();
    changed.cycleAnchorsByTool[ToolKind::claudeCode] = 1209600;
    const Engine::Snapshot merged = scanned.withAggregates(changed);
    EXPECT_EQ(merged.aggregates(), changed);
    EXPECT_EQ(merged.aggregates(std::nullopt), changed);
    EXPECT_NE(scanned.aggregates(), changed);
    EXPECT_EQ(&merged.sessions(), &scanned.sessions());
}

// How the allocator keeps freed memory is the program's choice (see AllocatorPolicy), not
// the engine's: a program that made an engine and scanned keeps glibc's own thresholds, and
// a block it allocates and frees again and again stays in its arena rather than being
// faulted in anew each time. (AddressSanitizer's allocator keeps every freed block aside.)
TEST(Engine, LeavesTheAllocatorsThresholdsToTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the allocator is AddressSanitizer's";
#endif
    Home home;
    writeFile(home.claudeRoot / "p/s.jsonl",
              claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
    Engine(home.roots()).rescan(false);

    const auto minorFaults = [] {
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        return int64_t(usage.ru_minflt);
    };
    constexpr std::size_t kBlock = 2 * 1024 * 1024;
    constexpr int kRounds = 32;
    const int64_t before = minorFaults();
    for (int round = 0; round < kRounds; ++round) {
        char* block = static_cast<char*>(std::malloc(kBlock));
        ASSERT_NE(block, nullptr);
        std::memset(block, round, kBlock);
        asm volatile("" : : "r"(block) : "memory");  // the block is written, not optimized away
        std::free(block);
    }
    // Faulted in anew each round, the block would cost kBlock / 4096 faults a round.
    EXPECT_LT(minorFaults() - before, int64_t(kRounds * kBlock / 4096 / 4));
}

// ---------------------------------------------------------------------------------------
// Engine on real logs

TEST(EngineRealLogs, ColdScanThenRestoreEverythingFromTheCache) {
    Home home;
    REQUIRE_REAL_LOGS(home);

    const Engine::Snapshot fresh = home.engine()->rescan(cached());
    EXPECT_GE(fresh.sessions().size(), 20u);
    EXPECT_GT(fresh.filesPerTool().at(ToolKind::codex), 5);
    EXPECT_GT(fresh.filesPerTool().at(ToolKind::claudeCode), 10);
    EXPECT_GT(fresh.aggregates().totals.totalTokens, 0);
    EXPECT_EQ(fresh.sessionIDs().size(), fresh.sessions().size());

    // Same logs without the cache: the same sums.
    const Engine::Snapshot uncached = home.engine(false)->rescan(ScanOptions{});
    EXPECT_EQ(uncached.parityJSON(), fresh.parityJSON());

    // A second launch restores every log from its row and reads none of them.
    markEveryRow(home.cache);
    const Engine::Snapshot restored = home.engine()->rescan(cached());
    expectEverySessionRestored(restored);

    EXPECT_EQ(restored.parityJSON(), fresh.parityJSON());
    EXPECT_EQ(restored.aggregates().daily, fresh.aggregates().daily);
    EXPECT_EQ(restored.aggregates().cycles, fresh.aggregates().cycles);
    EXPECT_EQ(restored.filesPerTool(), fresh.filesPerTool());
    // Restored sessions take their id from the file name, as rollout logs do; a fresh
    // transcript names its own session id.
    for (const auto& [path, id] : fresh.sessionIDs())
        EXPECT_EQ(restored.sessionIDs().at(path), path.starts_with(home.codexRoot.string()) ? id : path);
    ASSERT_EQ(restored.sessions().size(), fresh.sessions().size());
    for (std::size_t i = 0; i < fresh.sessions().size(); ++i) {
        const SessionResult& a = fresh.sessions()[i];
        const auto b = findSession(restored, a.path);
        ASSERT_TRUE(b) << a.path;
        EXPECT_EQ(b->totals, a.totals) << a.path;
        EXPECT_EQ(b->lastTs, a.lastTs) << a.path;
        EXPECT_EQ(b->rateLimit, a.rateLimit) << a.path;
        EXPECT_EQ(b->rlDaily, a.rlDaily) << a.path;
        EXPECT_EQ(b->requests.size(), a.requests.size()) << a.path;
    }
}

TEST(EngineRealLogs, EveryCodex0172SessionIsFoundAndComesBackFromTheCache) {
    const fs::path homes = test::realLogFolder("codex") / "cli-0.172.0-offline";
    if (!fs::is_directory(homes)) GTEST_SKIP() << "no Codex 0.172.0 homes at " << homes;
    for (const auto& [name, rollouts, compressed] : std::vector<std::tuple<std::string, std::size_t, std::size_t>>{
             {"codex-home", 13, 0}, {"codex-home-legacy", 2, 0}, {"codex-home-compressed", 8, 2}}) {
        SCOPED_TRACE(name);
        Home home;
        fs::copy(homes / name / "sessions", home.codexRoot, fs::copy_options::recursive);
        const Engine::Snapshot fresh = home.engine()->rescan(cached());
        EXPECT_EQ(fresh.sessions().size(), rollouts);
        EXPECT_EQ(fresh.filesPerTool().at(ToolKind::codex), int64_t(rollouts));
        std::size_t packed = 0;
        for (const SessionResult& session : fresh.sessions()) packed += session.path.ends_with(".jsonl.zst");
        EXPECT_EQ(packed, compressed);

        const Engine::Snapshot restored = home.engine()->rescan(cached());
        EXPECT_EQ(restored.parityJSON(), fresh.parityJSON());
        EXPECT_EQ(restored.aggregates().daily, fresh.aggregates().daily);
        for (const SessionResult& session : fresh.sessions()) {
            const auto again = findSession(restored, session.path);
            ASSERT_TRUE(again) << session.path;
            EXPECT_EQ(again->totals, session.totals) << session.path;
            EXPECT_EQ(again->rlDaily, session.rlDaily) << session.path;
            EXPECT_EQ(again->source, session.source) << session.path;
        }
    }
}

TEST(EngineRealLogs, TheNewestAgentsFilesCountEachResponseOnce) {
    // Written by Codex 0.177.3 and Claude Code 2.1.347 against a stand-in of the model API,
    // whose own log holds the responses: 28 in 12 Codex threads; 24 in Claude Code
    // transcripts and 2 compactions recorded beside one of them, in 10 sessions.
    const fs::path codex = test::realLogFolder("codex") / "cli-0.177.3-offline/codex-home/sessions";
    const fs::path claude = test::realLogFolder("claude") / "cli-2.1.347-offline/projects";
    if (!fs::is_directory(codex) || !fs::is_directory(claude)) GTEST_SKIP() << "no files of the newest agents";
    Home home;
    fs::copy(codex, home.codexRoot, fs::copy_options::recursive);
    fs::copy(claude, home.claudeRoot, fs::copy_options::recursive);

    const Engine::Snapshot fresh = home.engine()->rescan(cached());
    struct Expected {
        ToolKind tool;
        std::size_t sessions, requests;
        int64_t tokens;
    };
    for (const Expected& e : {Expected{ToolKind::codex, 12, 28, 172'662}, Expected{ToolKind::claudeCode, 10, 26, 386'802}}) {
        SCOPED_TRACE(std::string(rawValue(e.tool)));
        const std::vector<const SessionResult*> sessions = fresh.sessions(e.tool);
        std::size_t requests = 0;
        for (const SessionResult* session : sessions) requests += session->requests.size();
        EXPECT_EQ(sessions.size(), e.sessions);
        EXPECT_EQ(requests, e.requests);
        EXPECT_EQ(fresh.aggregates(e.tool).totals.totalTokens, e.tokens);
    }
    EXPECT_TRUE(fresh.formatWarnings().empty());
    EXPECT_EQ(fresh.malformedLines(), 0);

    // The session with two compactions counts them among its requests, once each.
    const auto compacted = findSession(fresh, (home.claudeRoot / "-home-d-w-repo/afb1af4d-193a-4aaf-8313-e5967faaee47.jsonl").string());
    ASSERT_TRUE(compacted);
    ASSERT_EQ(compacted->requests.size(), 4u);
    EXPECT_EQ(compacted->totals.totalTokens, 19'057 + 20'311 + 19'475 + 19'893);

    const Engine::Snapshot restored = home.engine()->rescan(cached());
    EXPECT_EQ(restored.parityJSON(), fresh.parityJSON());
    EXPECT_EQ(restored.sessions().size(), fresh.sessions().size());
}

TEST(EngineRealLogs, ACodex0177ThreadArchivedAndBroughtBackCountsAsBeforeAndKeepsItsName) {
    const fs::path codexHome = test::realLogFolder("codex") / "cli-0.177.3-offline/codex-home";
    if (!fs::is_directory(codexHome)) GTEST_SKIP() << "no Codex 0.177.3 home at " << codexHome;
    Home home;
    fs::copy(codexHome / "sessions", home.codexRoot, fs::copy_options::recursive);
    fs::copy_file(codexHome / "session_index.jsonl", home.folder / ".codex/session_index.jsonl");
    // The TUI fork, which the session index names.
    const fs::path live =
        home.codexRoot / "2026/12/14/rollout-2026-12-14T23-56-22-01a276fc-65af-7f22-bc90-332642684cf2.jsonl";
    const fs::path archived = home.codexArchive / live.filename();
    const auto nameOf = [](const Engine::Snapshot& snapshot, const fs::path& log) {
        const auto session = findSession(snapshot, log.string());
        return session ? SessionNaming::displayName(*session, snapshot.sessionIDs(), snapshot.threadNames()) : "";
    };

    auto engine = home.engine();
    const Engine::Snapshot before = engine->rescan(cached());
    EXPECT_EQ(nameOf(before, live), "tui fork prompt");

    fs::create_directories(home.codexArchive);
    fs::rename(live, archived);
    for (const Engine::Snapshot& archivedScan : {engine->rescan(cached()), home.engine()->rescan(cached())}) {
        EXPECT_EQ(archivedScan.parityJSON(), before.parityJSON());
        EXPECT_EQ(archivedScan.aggregates().daily, before.aggregates().daily);
        EXPECT_EQ(nameOf(archivedScan, archived), "tui fork prompt");
    }
    fs::rename(archived, live);
    EXPECT_EQ(engine->rescan(cached()).parityJSON(), before.parityJSON());
    EXPECT_EQ(nameOf(home.engine()->rescan(cached()), live), "tui fork prompt");
}

TEST(EngineRealLogs, AppendedShrunkAndDeletedLogs) {
    Home home;
    REQUIRE_REAL_LOGS(home);
    const fs::path transcript = home.claudeRoot / "marot-spotter/short.jsonl";
    ASSERT_TRUE(fs::exists(transcript));

    auto engine = home.engine();
    const Engine::Snapshot first = engine->rescan(cached());
    const SessionResult before = *findSession(first, transcript.string());

    // One line appended: counted by the next scan, and once only.
    appendFile(transcript, claudeReply(isoTime(*before.lastTs + 60), "appended-request", 1234));
    for (int scan = 0; scan < 2; ++scan) {
        const auto after = findSession(engine->rescan(cached()), transcript.string());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->totals.outputTokens, before.totals.outputTokens + 1234);
        EXPECT_EQ(after->requests.size(), before.requests.size() + 1);
    }
    // A new launch finds the row stale and parses the grown log afresh, also once.
    {
        auto relaunched = home.engine();
        const auto after = findSession(relaunched->rescan(cached()), transcript.string());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->totals.outputTokens, before.totals.outputTokens + 1234);
    }

    // A log cut back to a prefix is read afresh: it equals a fresh parse of that prefix.
    const fs::path rollout = home.codexRoot / "2026/02/23/rollout-2026-02-23T12-54-34-019c8a59-e9dd-71f0-9ae3-4079fe9726a9.jsonl";
    ASSERT_TRUE(fs::exists(rollout));
    const std::string whole = readFile(rollout);
    writeFile(rollout, whole.substr(0, whole.find('\n', whole.size() / 2) + 1));
    const Engine::Snapshot shrunk = engine->rescan(cached());
    Engine prefixOnly(std::vector<ToolRoot>{{home.codexRoot.string(), ToolKind::codex}});
    const Engine::Snapshot reference = prefixOnly.rescan(false);
    ASSERT_TRUE(findSession(shrunk, rollout.string()));
    EXPECT_EQ(findSession(shrunk, rollout.string())->totals, findSession(reference, rollout.string())->totals);

    // Growing it back in place gives the whole log's sums.
    appendFile(rollout, whole.substr(whole.find('\n', whole.size() / 2) + 1));
    EXPECT_EQ(engine->rescan(cached()).parityJSON(), home.engine(false)->rescan(false).parityJSON());

    // A deleted log leaves the snapshot and the cache in the same scan.
    fs::remove(transcript);
    const Engine::Snapshot afterDelete = engine->rescan(cached());
    EXPECT_FALSE(findSession(afterDelete, transcript.string()));
    EXPECT_EQ(afterDelete.filesPerTool().at(ToolKind::claudeCode), first.filesPerTool().at(ToolKind::claudeCode) - 1);
    FileCacheStore store(home.cache.string());
    const auto rows = store.loadAll();
    EXPECT_FALSE(rows.contains(transcript.string()));
    EXPECT_TRUE(rows.contains(rollout.string()));
}

// A cache that is no database is kept aside, as it was, and a new one serves the next start.
TEST(EngineRealLogs, AGarbageCacheFileIsSetAsideAndRebuilt) {
    Home home;
    REQUIRE_REAL_LOGS(home);
    std::string garbage;
    for (int i = 0; i < 5000; ++i) garbage += char((i * 7919) % 251);
    writeFile(home.cache, garbage);

    const Engine::Snapshot withGarbage = home.engine()->rescan(cached());
    const Engine::Snapshot withoutCache = home.engine(false)->rescan(ScanOptions{});
    EXPECT_EQ(withGarbage.parityJSON(), withoutCache.parityJSON());
    EXPECT_EQ(readFile(home.cache.string() + ".corrupt"), garbage);
    EXPECT_GT(FileCacheStore(home.cache.string()).loadAll().size(), 0u);
    EXPECT_EQ(home.engine()->rescan(cached()).parityJSON(), withoutCache.parityJSON());
}

// Scans, full results and snapshot reads from several threads at once. Run under
// ThreadSanitizer, this shows that the engine's state is touched by its own thread only
// and that snapshots are safe to share.
TEST(EngineRealLogs, ScansAndReadsFromSeveralThreads) {
    Home home;
    REQUIRE_REAL_LOGS(home);
    auto engine = home.engine();
    const Engine::Snapshot first = engine->rescan(cached());
    const std::string expected = first.parityJSON();
    std::vector<std::string> paths;
    for (const SessionResult& session : first.sessions()) paths.push_back(session.path);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                Engine::Snapshot snapshot = (t % 2) ? engine->rescan(cached()) : engine->currentSnapshot();
                if (snapshot.parityJSON() != expected) ++mismatches;
                if (!engine->fullResult(paths[std::size_t(t + round) % paths.size()])) ++mismatches;
                if (first.sessions(ToolKind::codex).size() + first.sessions(ToolKind::claudeCode).size() !=
                    first.sessions().size())
                    ++mismatches;
            }
        });
    }
    std::atomic<int> callbacks{0};
    for (int round = 0; round < 3; ++round)
        engine->rescanAsync(cached(), [&](std::optional<Engine::Snapshot> snapshot) {
            if (!snapshot || snapshot->parityJSON() != expected) ++mismatches;
            ++callbacks;
        });
    for (std::thread& thread : threads) thread.join();
    engine.reset();  // runs the queued scans before the engine goes
    EXPECT_EQ(callbacks.load(), 3);
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace vt
