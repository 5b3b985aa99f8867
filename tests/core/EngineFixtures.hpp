// Log homes, log lines and snapshot comparisons for the engine's tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VellumtideCore/Engine.hpp"
#include "VellumtideCore/FileCacheStore.hpp"
#include "VellumtideCore/Files.hpp"
#include "core/SessionDifference.hpp"
#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

namespace vt::test {

namespace fs = std::filesystem;

inline void setModified(const fs::path& path, Date when) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(when.epoch);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

inline std::string isoTime(Date date) {
    const time_t seconds = time_t(date.epoch);
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Claude Code transcript lines: a user turn and an assistant reply with usage.
inline std::string claudeUser(const std::string& time, const std::string& session = "sess-1") {
    return R"({"type":"user","cwd":"/work/proj","sessionId":")" + session + R"(","timestamp":")" + time +
           R"(","message":{"role":"user","content":"hello"}})" "\n";
}
inline std::string claudeReply(const std::string& time, const std::string& requestId, int output = 5,
                        const std::string& session = "sess-1") {
    return R"({"type":"assistant","cwd":"/work/proj","sessionId":")" + session + R"(","requestId":")" +
           requestId + R"(","timestamp":")" + time + R"(","message":{"id":"msg-)" + requestId +
           R"(","model":"claude-test","role":"assistant","content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":10,"cache_read_input_tokens":0,"cache_creation_input_tokens":0,"output_tokens":)" +
           std::to_string(output) + "}}}\n";
}
// An assistant reply whose usage Vellumtide cannot read (no "usage", no request id).
inline std::string claudeReplyWithoutUsage(const std::string& time) {
    return R"({"type":"assistant","cwd":"/work/proj","sessionId":"sess-1","timestamp":")" + time +
           R"(","message":{"model":"claude-test","role":"assistant","content":[]}})" "\n";
}

// A copy, so that it outlives a snapshot that was only a temporary.
inline std::optional<SessionResult> findSession(const Engine::Snapshot& snapshot, const std::string& path) {
    for (const SessionResult& session : snapshot.sessions())
        if (session.path == path) return session;
    return std::nullopt;
}

// Two snapshots alike in everything but the time they were made.
inline void expectSameSnapshot(const Engine::Snapshot& a, const Engine::Snapshot& b) {
    EXPECT_EQ(a.aggregates(), b.aggregates());
    EXPECT_EQ(a.sessionIDs(), b.sessionIDs());
    EXPECT_EQ(a.threadNames(), b.threadNames());
    EXPECT_EQ(a.filesPerTool(), b.filesPerTool());
    EXPECT_EQ(a.malformedLines(), b.malformedLines());
    EXPECT_EQ(a.unreadableLogPaths(), b.unreadableLogPaths());
    EXPECT_EQ(a.unreadableFolderPaths(), b.unreadableFolderPaths());
    EXPECT_EQ(a.formatWarnings(), b.formatWarnings());
    ASSERT_EQ(a.sessions().size(), b.sessions().size());
    for (std::size_t i = 0; i < a.sessions().size(); ++i)
        EXPECT_EQ(sessionDifference(a.sessions()[i], b.sessions()[i]), "") << a.sessions()[i].path;
}

// A temporary home with the agents' log folders, read as the application reads the user's,
// and a cache file beside them. Codex's archive folder is made by the first archive.
struct Home {
    TempFolder folder;
    fs::path codexRoot = folder / ".codex/sessions";
    fs::path codexArchive = folder / ".codex/archived_sessions";
    fs::path claudeRoot = folder / ".claude/projects";
    fs::path cache = folder / "cache/filecache.sqlite";

    Home() {
        fs::create_directories(codexRoot);
        fs::create_directories(claudeRoot);
        fs::create_directories(cache.parent_path());
    }
    std::vector<ToolRoot> roots() const { return ToolRoot::defaults(folder.path().string()); }
    std::unique_ptr<Engine> engine(bool withCache = true) const {
        return std::make_unique<Engine>(roots(), withCache ? std::optional(cache.string()) : std::nullopt);
    }
};

inline ScanOptions cached() {
    ScanOptions options;
    options.useCache = true;
    return options;
}

// A rollout log's session metadata and a token count with cumulative totals.
inline std::string codexMeta() {
    return R"({"timestamp":"2026-01-01T00:00:00Z","type":"session_meta","payload":{"cwd":"/work/proj"}})" "\n";
}
inline std::string codexTokens(int total) {
    const std::string n = std::to_string(total);
    return R"({"timestamp":"2026-01-01T00:00:01Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
           n + R"(,"output_tokens":0,"total_tokens":)" + n + "}}}}\n";
}

// Lays the real logs out as the agents would: Codex logs (compressed ones too) in dated
// folders, Claude Code transcripts in project folders with their sub-agent folders (and the
// records of model calls made outside a conversation).
// Returns false when the corpus is absent.
inline bool layOutRealLogs(const Home& home) {
    if (!fs::is_directory(VT_REAL_CORPUS)) return false;
    std::vector<fs::path> rollouts = realLogs("codex");
    for (const fs::path& log : realLogs("codex", ".jsonl.zst")) rollouts.push_back(log);
    for (const fs::path& log : rollouts) {
        const std::string path = log.string();
        const std::size_t sessions = path.find("/sessions/");
        const fs::path target = sessions != std::string::npos ? home.codexRoot / path.substr(sessions + 10)
                                                              : home.codexRoot / "2026/01/01" / log.filename();
        fs::create_directories(target.parent_path());
        fs::copy_file(log, target, fs::copy_options::overwrite_existing);
    }
    std::vector<fs::path> transcripts = realLogs("claude");
    for (const fs::path& log : realLogs("claude", ".jsonl.record")) transcripts.push_back(log);
    for (const fs::path& log : transcripts) {
        const fs::path target = home.claudeRoot / fs::relative(log, realLogFolder("claude"));
        fs::create_directories(target.parent_path());
        fs::copy_file(log, target);
    }
    return true;
}

// Marks every row of a cache in a part no sum reads, the first message, so that a session
// restored from its row can be told from one whose log was read again.
inline constexpr const char* kRowMark = "(restored from its row)";
inline void markEveryRow(const fs::path& cache) {
    FileCacheStore store(cache.string());
    for (auto& [path, row] : store.loadAll()) {
        row.file.firstMessage = kRowMark;
        ASSERT_TRUE(store.upsert(row.file, row.consumed, row.size, row.mtime)) << path;
    }
}
inline void expectEverySessionRestored(const Engine::Snapshot& snapshot) {
    for (const SessionResult& session : snapshot.sessions())
        EXPECT_EQ(session.firstMessage, kRowMark) << session.path << " was read again";
}

// Puts other bytes of the same length at `log` and gives it back its modification time, as
// sync and backup tools do: renamed over it, or rewritten in place. The system stamps a
// change with a coarse clock; this waits until the log's change time moved on, as it has
// when a scan lies between two changes.
inline void swapKeepingSizeAndTime(const fs::path& log, const std::string& bytes, bool inPlace) {
    const Files::Status before = *Files::status(log);
    ASSERT_EQ(bytes.size(), before.size);
    if (inPlace) {
        writeFile(log, bytes);
    } else {
        writeFile(log.string() + ".new", bytes);
        fs::rename(log.string() + ".new", log);
    }
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(before.modifiedSeconds);
    times[1].tv_nsec = long(before.modifiedNanoseconds);
    while (true) {
        ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
        if (Files::status(log)->changedNanoseconds != before.changedNanoseconds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Files::Status after = *Files::status(log);
    ASSERT_EQ(after.size, before.size);
    ASSERT_EQ(after.modifiedMilliseconds(), before.modifiedMilliseconds());
    ASSERT_EQ(after.inode != before.inode, !inPlace);
}

#define REQUIRE_REAL_LOGS(home)                                                     \
    do {                                                                            \
        if (!layOutRealLogs(home)) GTEST_SKIP() << "real logs not found at " VT_REAL_CORPUS; \
    } while (false)

}  // namespace vt::test
