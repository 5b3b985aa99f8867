// Scans of what changed: an engine told which paths changed must give the snapshot of an
// engine that lists every folder.
#include "VellumtideCore/Engine.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "VellumtideCore/Analytics.hpp"
#include "VellumtideCore/FileCacheStore.hpp"
#include "core/EngineFixtures.hpp"
#include "core/TestFiles.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace test;

// One engine told which paths changed, one that lists every folder; each with its cache.
struct TwoEngines {
    const Home& home;
    Engine told{home.roots(), (home.folder / "told.sqlite").string()};
    Engine listing{home.roots(), (home.folder / "listing.sqlite").string()};

    Engine::Snapshot check(const std::vector<fs::path>& changed) {
        std::vector<std::string> paths;
        for (const fs::path& path : changed) paths.push_back(path.string());
        const Engine::Snapshot limited = told.rescan(cached(), paths);
        expectSameSnapshot(limited, listing.rescan(cached()));
        return limited;
    }
};

std::string rolloutName(char last) {
    return std::string("rollout-2026-01-01T00-00-00-01a275c4-8e1b-73e3-b542-06a0a37fc12") + last + ".jsonl";
}

TEST(EngineChanges, AScanOfTheChangedPathsGivesTheFullScansSnapshot) {
    Home home;
    const bool real = layOutRealLogs(home);
    const fs::path day = home.codexRoot / "2026/01/01";
    const fs::path transcript = home.claudeRoot / "proj/a.jsonl", other = home.claudeRoot / "proj/b.jsonl";
    const fs::path rollout = day / rolloutName('1'), packed = day / (rolloutName('2') + ".zst");
    writeFile(transcript, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
    writeFile(rollout, codexMeta() + codexTokens(100) + codexTokens(150));
    writeFile(packed, zstdCompressed(codexMeta() + codexTokens(70)));

    TwoEngines engines{home};
    engines.check({});  // no listing yet: the first scan lists everything

    SCOPED_TRACE("appended lines, the last one at first without its line feed");
    appendFile(transcript, claudeReply("2026-01-02T00:00:00Z", "r2", 9));
    engines.check({transcript});
    const std::string next = claudeReply("2026-01-03T00:00:00Z", "r3", 11);
    appendFile(transcript, next.substr(0, 40));
    engines.check({transcript});
    appendFile(transcript, next.substr(40));
    engines.check({transcript});

    SCOPED_TRACE("a new folder with a log, reported as the folder; a new log in a known folder");
    const fs::path newDay = home.codexRoot / "2026/01/02";
    writeFile(newDay / rolloutName('3'), codexMeta() + codexTokens(40));
    engines.check({newDay});
    writeFile(other, claudeUser("2026-01-04T00:00:00Z", "sess-2") + claudeReply("2026-01-04T00:00:01Z", "r4", 3, "sess-2"));
    engines.check({other});

    SCOPED_TRACE("a truncated log, and a log replaced by another file of the same length");
    writeFile(rollout, codexMeta() + codexTokens(100));
    engines.check({rollout});
    const fs::path replacement = home.folder / "replacement.jsonl";
    writeFile(replacement, claudeUser("2026-01-05T00:00:00Z", "sess-9") + claudeReply("2026-01-05T00:00:01Z", "r9", 7, "sess-9"));
    fs::resize_file(replacement, fs::file_size(other));
    fs::rename(replacement, other);
    engines.check({other});

    SCOPED_TRACE("a compressed rollout hidden by its plain copy, and shown again");
    const fs::path plain = packed.parent_path() / packed.stem();
    writeFile(plain, codexMeta() + codexTokens(70) + codexTokens(90));
    engines.check({plain});
    fs::remove(plain);
    engines.check({plain});

    SCOPED_TRACE("deleted logs: one file, then a whole folder");
    fs::remove(other);
    engines.check({other});
    fs::remove_all(newDay);
    engines.check({newDay});

    SCOPED_TRACE("paths that hold no log, or lie outside the roots");
    writeFile(home.claudeRoot / "proj/notes.txt", "not a log");
    writeFile(home.folder / "elsewhere.jsonl", codexMeta() + codexTokens(5));
    engines.check({home.claudeRoot / "proj/notes.txt", home.folder / "elsewhere.jsonl", home.folder / "missing"});

    if (real) {
        SCOPED_TRACE("real logs: grown, cut back and deleted");
        const fs::path short_ = home.claudeRoot / "marot-spotter/short.jsonl";
        const std::string lines = readFile(short_);
        appendFile(short_, lines.substr(lines.find('\n') + 1));
        engines.check({short_});
        const fs::path realRollout =
            home.codexRoot / "2026/02/23/rollout-2026-02-23T12-54-34-019c8a59-e9dd-71f0-9ae3-4079fe9726a9.jsonl";
        const std::string whole = readFile(realRollout);
        writeFile(realRollout, whole.substr(0, whole.find('\n', whole.size() / 2) + 1));
        engines.check({realRollout});
        appendFile(realRollout, whole.substr(whole.find('\n', whole.size() / 2) + 1));
        engines.check({realRollout});
        fs::remove(short_);
        engines.check({short_.parent_path()});
    }

    // Both agree with an engine that reads every log afresh.
    EXPECT_EQ(engines.check({}).parityJSON(), home.engine(false)->rescan(ScanOptions{}).parityJSON());
}

// `codex archive` moves a thread's rollout, unchanged, from its day folder into the flat
// archive folder (made by the first archive), `codex unarchive` moves it back; across file
// systems a move is a copy, then a delete. Wherever the rollout lies, and while it lies in
// both folders, the thread is one session, keeps its name, and every figure is a cold
// scan's, after a scan of what changed as after a full listing.
TEST(EngineChanges, AnArchivedThreadCountsOnceWhereverItLies) {
    Home home;
    const std::string thread = "01a275c4-8e1b-73e3-b542-06a0a37fc121";
    const fs::path live = home.codexRoot / "2026/01/01" / rolloutName('1');
    const fs::path archived = home.codexArchive / rolloutName('1');
    writeFile(live, codexMeta() + codexTokens(100) + codexTokens(150));
    writeFile(home.codexRoot / "2026/01/01" / rolloutName('2'), codexMeta() + codexTokens(40));
    writeFile(home.folder / ".codex/session_index.jsonl",
              R"({"id":")" + thread + R"(","thread_name":"Archived thread"})" "\n");

    TwoEngines engines{home};
    const auto expectOnce = [&](const std::vector<fs::path>& changed, const fs::path& at, int64_t tokens) {
        const Engine::Snapshot snapshot = engines.check(changed);
        std::vector<std::string> places;
        for (const SessionResult& session : snapshot.sessions())
            if (snapshot.sessionIDs().at(session.path) == thread) {
                places.push_back(session.path);
                EXPECT_EQ(session.totals.totalTokens, tokens);
                EXPECT_EQ(SessionNaming::displayName(session, snapshot.sessionIDs(), snapshot.threadNames()),
                          "Archived thread");
            }
        EXPECT_EQ(places, std::vector<std::string>{at.string()});
        EXPECT_EQ(snapshot.filesPerTool().at(ToolKind::codex), 2);
        EXPECT_EQ(snapshot.parityJSON(), home.engine(false)->rescan(ScanOptions{}).parityJSON());
    };
    expectOnce({}, live, 150);

    SCOPED_TRACE("archived: the archive folder comes, and the watcher asks for every folder");
    fs::create_directories(home.codexArchive);
    fs::rename(live, archived);
    expectOnce({home.codexArchive}, archived, 150);
    appendFile(archived, codexTokens(180));
    expectOnce({archived}, archived, 180);

    SCOPED_TRACE("unarchived, archived again, and unarchived between two full listings");
    fs::rename(archived, live);
    expectOnce({archived, live}, live, 180);
    fs::rename(live, archived);
    expectOnce({live, archived}, archived, 180);
    fs::rename(archived, live);
    expectOnce({home.codexRoot}, live, 180);

    SCOPED_TRACE("archived across file systems: while the copy is written the original counts");
    const std::string lines = readFile(live);
    writeFile(archived, lines.substr(0, lines.size() / 2));
    expectOnce({archived}, live, 180);
    appendFile(archived, lines.substr(lines.size() / 2));
    expectOnce({archived}, archived, 180);  // alike: the first by path
    fs::remove(live);
    expectOnce({live}, archived, 180);

    SCOPED_TRACE("unarchived across file systems, told only of the copy, then of the delete");
    writeFile(live, lines.substr(0, lines.size() / 2));
    expectOnce({live}, archived, 180);
    appendFile(live, lines.substr(lines.size() / 2) + codexTokens(200));  // and Codex appends to it
    expectOnce({live}, live, 200);
    fs::remove(archived);
    expectOnce({archived}, live, 200);

    SCOPED_TRACE("a compressed copy in the archive that holds as much: the plain one counts while it is there");
    writeFile(archived.string() + ".zst", zstdCompressed(readFile(live)));
    expectOnce({archived.string() + ".zst"}, live, 200);
    fs::remove(live);
    expectOnce({live.parent_path()}, archived.string() + ".zst", 200);

    SCOPED_TRACE("a restart restores the archived thread from its row");
    Engine restarted(home.roots(), (home.folder / "told.sqlite").string());
    const Engine::Snapshot restored = restarted.rescan(cached());
    expectSameSnapshot(restored, engines.check({}));
    EXPECT_FALSE(FileCacheStore((home.folder / "told.sqlite").string()).loadAll().contains(live.string()));
}

// The one session of a home whose one rollout lies in several places: the copy at `at`
// counted, with `tokens` in requests of 1010 each.
void expectCounted(const Engine::Snapshot& snapshot, const fs::path& at, int64_t tokens) {
    ASSERT_EQ(snapshot.sessions().size(), 1u);
    const SessionResult& session = snapshot.sessions()[0];
    EXPECT_EQ(session.path, at.string());
    EXPECT_EQ(session.totals.totalTokens, tokens);
    EXPECT_EQ(int64_t(session.requests.size()), tokens / 1010);
    EXPECT_EQ(snapshot.filesPerTool().at(ToolKind::codex), 1);
}

// A rollout may lie twice with one copy short of the other: made plain again from its
// compressed copy, copied across file systems, or cut short. The copy that holds the most of
// it counts, whatever its kind, a compressed one by what it unpacks to; of two that hold as
// much, the plain one. Running and after a restart alike.
TEST(EngineChanges, TheCopyThatHoldsTheMostOfARolloutCountsWhateverItsKind) {
    Home home;
    const fs::path plain = home.codexRoot / "2026/01/01" / rolloutName('1');
    const fs::path packed = home.codexArchive / (rolloutName('1') + ".zst");
    std::string whole = codexMeta();
    for (int total = 1010; total <= 5050; total += 1010) whole += codexTokens(total);
    writeFile(packed, zstdCompressed(whole));

    TwoEngines engines{home};
    expectCounted(engines.check({}), packed, 5050);

    SCOPED_TRACE("its first two requests plain in the day folder, the third cut off");
    const std::size_t cut = whole.find("3030") + 4;
    writeFile(plain, whole.substr(0, cut));
    expectCounted(engines.check({plain}), packed, 5050);
    expectCounted(Engine(home.roots(), (home.folder / "told.sqlite").string()).rescan(cached()), packed, 5050);

    SCOPED_TRACE("the plain copy holds as much, then more");
    appendFile(plain, whole.substr(cut));
    expectCounted(engines.check({plain}), plain, 5050);
    appendFile(plain, codexTokens(6060));
    expectCounted(engines.check({plain}), plain, 6060);

    SCOPED_TRACE("the compressed copy made again with more than the plain one");
    writeFile(packed, zstdCompressed(readFile(plain) + codexTokens(7070)));
    expectCounted(engines.check({packed}), packed, 7070);
    expectCounted(Engine(home.roots(), (home.folder / "told.sqlite").string()).rescan(cached()), packed, 7070);
}

// Compressed bytes followed by a skippable frame, which unpacks to nothing, that makes them
// `size` bytes long: copies of one rollout that hold different lengths of it at one size.
std::string paddedTo(std::string packed, std::size_t size) {
    constexpr std::size_t kFrameHeader = 8;  // its magic number and its length, little-endian
    if (size < packed.size() + kFrameHeader) {
        ADD_FAILURE() << packed.size() << " compressed bytes cannot be padded to " << size;
        return packed;
    }
    const auto length = uint32_t(size - packed.size() - kFrameHeader);
    for (const uint32_t field : {uint32_t(ZSTD_MAGIC_SKIPPABLE_START), length})
        for (int shift = 0; shift < 32; shift += 8) packed += char(field >> shift & 0xff);
    return packed + std::string(length, '\0');
}

// What a compressed copy unpacks to is kept until the copy changes. A sync or backup tool
// may put another copy of the same size in its place and give it the old modification time,
// renamed over it (another inode) or rewritten in place (only the status change time tells):
// the new copy is unpacked again, and the copy that now holds the most counts.
TEST(EngineChanges, ACompressedCopySwappedForOneOfTheSameSizeAndTimeIsUnpackedAgain) {
    const auto firstRequests = [](int count) {
        std::string lines = codexMeta();
        for (int request = 1; request <= count; ++request) lines += codexTokens(1010 * request);
        return lines;
    };
    const std::string fuller = zstdCompressed(firstRequests(5));
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "rewritten in place" : "renamed over");
        Home home;
        const fs::path plain = home.codexRoot / "2026/01/01" / rolloutName('1');
        const fs::path packed = home.codexArchive / (rolloutName('1') + ".zst");
        writeFile(plain, firstRequests(3));
        writeFile(packed, paddedTo(zstdCompressed(firstRequests(2)), fuller.size()));

        TwoEngines engines{home};
        expectCounted(engines.check({}), plain, 3030);
        swapKeepingSizeAndTime(packed, fuller, inPlace);
        expectCounted(engines.check({packed}), packed, 5050);
    }
}

// A model call Claude Code made outside a session's conversation, as it records it.
std::string modelCall(const std::string& time, const std::string& what) {
    return R"({"type":"attachment","isSidechain":true,"agentId":"model-calls","cwd":"/work/proj","sessionId":"sess-1",)"
           R"("timestamp":")" + time + R"(","attachment":{"type":"model_call","source":"compact",)" + what + "}}\n";
}
std::string compaction(const std::string& time, const std::string& requestId) {
    return modelCall(time, R"("sent":{"model":"claude-test"})") +
           modelCall(time, R"("came":{"requestId":")" + requestId + R"(","usage":{"input_tokens":100,"output_tokens":20}})");
}

TEST(EngineChanges, TheModelCallsOfASessionAreShownWithinItsSession) {
    Home home;
    const fs::path transcript = home.claudeRoot / "proj/s.jsonl";
    const fs::path calls = home.claudeRoot / "proj/s/subagents/model-calls/calls.jsonl.record";
    writeFile(transcript, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1") +
                              claudeReply("2026-01-01T00:00:09Z", "r2"));
    writeFile(calls, compaction("2026-01-01T00:00:05Z", "c1"));

    TwoEngines engines{home};
    Engine::Snapshot snapshot = engines.check({});
    ASSERT_EQ(snapshot.sessions().size(), 1u);
    const SessionResult& session = snapshot.sessions()[0];
    EXPECT_EQ(session.path, transcript.string());
    ASSERT_EQ(session.requests.size(), 3u);
    EXPECT_EQ(session.requests[1].d[TokenKey::total], 120);  // the compaction, in its place in time
    EXPECT_EQ(session.totals.totalTokens, 15 + 15 + 120);
    EXPECT_EQ(snapshot.filesPerTool().at(ToolKind::claudeCode), 2);
    EXPECT_EQ(engines.told.fullResult(transcript.string())->requests.size(), 3u);

    SCOPED_TRACE("another compaction recorded: the calls log is tailed");
    appendFile(calls, compaction("2026-01-01T00:00:10Z", "c2"));
    snapshot = engines.check({calls});
    ASSERT_EQ(snapshot.sessions().size(), 1u);
    EXPECT_EQ(snapshot.sessions()[0].requests.size(), 4u);

    SCOPED_TRACE("restored from the cache, the same");
    const Engine::Snapshot restored = home.engine()->rescan(cached());
    EXPECT_EQ(restored.parityJSON(), snapshot.parityJSON());

    SCOPED_TRACE("without its transcript the calls log shows its own session, and again within it");
    const std::string lines = readFile(transcript);
    fs::remove(transcript);
    snapshot = engines.check({transcript});
    ASSERT_EQ(snapshot.sessions().size(), 1u);
    EXPECT_EQ(snapshot.sessions()[0].path, calls.string());
    EXPECT_EQ(snapshot.sessions()[0].totals.totalTokens, 240);
    writeFile(transcript, lines);
    snapshot = engines.check({transcript});
    ASSERT_EQ(snapshot.sessions().size(), 1u);
    EXPECT_EQ(snapshot.sessions()[0].totals.totalTokens, 30 + 240);
}

TEST(EngineChanges, LogsThatWereNotNamedAreTakenAsTheyWere) {
    Home home;
    const fs::path named = home.claudeRoot / "proj/named.jsonl", unnamed = home.claudeRoot / "proj/unnamed.jsonl";
    for (const fs::path& log : {named, unnamed})
        writeFile(log, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
    Engine engine(home.roots());
    engine.rescan(ScanOptions{});

    appendFile(named, claudeReply("2026-01-02T00:00:00Z", "r2", 100));
    appendFile(unnamed, claudeReply("2026-01-02T00:00:00Z", "r2", 100));
    const Engine::Snapshot limited = engine.rescan(ScanOptions{}, {named.string()});
    EXPECT_EQ(findSession(limited, named.string())->totals.outputTokens, 105);
    EXPECT_EQ(findSession(limited, unnamed.string())->totals.outputTokens, 5);
    // The next full listing finds the rest.
    EXPECT_EQ(findSession(engine.rescan(ScanOptions{}), unnamed.string())->totals.outputTokens, 105);
}

TEST(EngineChanges, ListsEverythingWhenItCannotStartFromACompleteListing) {
    Home home;
    const fs::path old = home.claudeRoot / "proj/old.jsonl", fresh = home.claudeRoot / "proj/fresh.jsonl";
    writeFile(old, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
    writeFile(fresh, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
    setModified(old, Date{1000});
    struct Case {
        const char* name;
        bool quickPassFirst;
        ScanOptions options;
        std::vector<std::string> paths;
    };
    ScanOptions finishing;
    finishing.finishFiles = true;
    ScanOptions skipping;
    skipping.skipFilesModifiedBefore = Date{500};
    const std::vector<Case> cases = {
        {"after a quick pass", true, ScanOptions{}, {fresh.string()}},
        {"finishing files", false, finishing, {fresh.string()}},
        {"with a cut-off", false, skipping, {fresh.string()}},
        {"a path above a root", false, ScanOptions{}, {home.folder.path().string()}},
        {"a root itself", false, ScanOptions{}, {home.claudeRoot.string() + "/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine(home.roots());
        ScanOptions quick;
        quick.quickCutoff = Date{2000};
        engine.rescan(c.quickPassFirst ? quick : ScanOptions{});
        appendFile(old, claudeReply("2026-01-02T00:00:00Z", "r2", 100));
        setModified(old, Date{1000});
        Engine reference(home.roots());
        expectSameSnapshot(engine.rescan(c.options, c.paths), reference.rescan(c.options));
        writeFile(old, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
        setModified(old, Date{1000});
    }
}

TEST(EngineChanges, SessionsOfTheSameLastActivityKeepTheirPlaces) {
    // All of the same last activity: parsed Codex sessions come first, then parsed Claude
    // Code ones, then restored ones; by path within each.
    Home home;
    const fs::path claude = home.claudeRoot / "proj/a.jsonl";
    const fs::path restored = home.codexRoot / "2026/01/01/a.jsonl", parsed = home.codexRoot / "2026/01/01/b.jsonl",
                   parsedToo = home.codexRoot / "2026/01/01/c.jsonl";
    writeFile(claude, claudeUser("2026-01-01T00:00:00Z") + claudeReply("2026-01-01T00:00:01Z", "r1"));
    for (const fs::path& log : {restored, parsed, parsedToo}) writeFile(log, codexMeta() + codexTokens(100));
    home.engine()->rescan(cached());

    auto engine = home.engine();
    const auto order = [](const Engine::Snapshot& snapshot) {
        std::vector<std::string> paths;
        for (const SessionResult& session : snapshot.sessions()) paths.push_back(session.path);
        return paths;
    };
    EXPECT_EQ(order(engine->rescan(cached())),
              (std::vector<std::string>{claude.string(), restored.string(), parsed.string(), parsedToo.string()}));
    // A line that adds no request makes a restored log parsed, its last activity unchanged.
    for (const fs::path& log : {parsedToo, claude, parsed}) {
        appendFile(log, "not a record\n");
        engine->rescan(cached(), {log.string()});
    }
    EXPECT_EQ(order(engine->currentSnapshot()),
              (std::vector<std::string>{parsed.string(), parsedToo.string(), claude.string(), restored.string()}));
}

}  // namespace
}  // namespace vt
