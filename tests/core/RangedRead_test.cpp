// A long log read in ranges by several threads gives exactly what one read of it gives: on
// every real log, and on made-up logs whose lines straddle ranges of every length.
#include "VellumtideCore/LogReader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VellumtideCore/SessionState.hpp"
#include "core/SessionDifference.hpp"
#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<LogReader> readWhole(ToolKind kind, const std::string& path) {
    std::unique_ptr<LogReader> reader = LogReader::make(kind);
    reader->update(path);
    return reader;
}

// Reads the whole log in ranges of `rangeBytes`, decoding them from one thread in a shuffled
// order; the read must finish exactly with the last range folded.
std::unique_ptr<LogReader> readInRanges(ToolKind kind, const std::string& path, uint64_t rangeBytes,
                                        std::mt19937& random) {
    RangedRead read(LogReader::make(kind), path, fs::file_size(path), rangeBytes);
    std::vector<std::size_t> order(read.ranges());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::shuffle(order.begin(), order.end(), random);
    int finished = 0;
    for (std::size_t range : order) {
        const RangedRead::Step step = read.read(range);
        EXPECT_NE(step, RangedRead::Step::failed) << read.failure();
        finished += step == RangedRead::Step::finished;
    }
    EXPECT_EQ(finished, 1);
    return read.takeReader();
}

// What the engine keeps of a read besides the session: how far it read, the unterminated
// line, and which file it was.
std::string readingDifference(const SessionState& a, const SessionState& b) {
    if (a.bytesConsumed != b.bytesConsumed) return "bytes read";
    if (a.pendingPartial != b.pendingPartial) return "unterminated line";
    if (a.identity != b.identity) return "identity";
    return {};
}

// The ranged read against one read of the whole log, before and after the unterminated last
// line is applied.
void expectSameAsOneRead(ToolKind kind, const std::string& path, uint64_t rangeBytes, std::mt19937& random) {
    SCOPED_TRACE(path + " in ranges of " + std::to_string(rangeBytes) + " bytes");
    const std::unique_ptr<LogReader> whole = readWhole(kind, path);
    const std::unique_ptr<LogReader> ranged = readInRanges(kind, path, rangeBytes, random);
    ASSERT_TRUE(ranged);
    ASSERT_EQ(test::readerDifference(*whole, *ranged, path), "");
    ASSERT_EQ(readingDifference(whole->state(), ranged->state()), "");
    whole->finish();
    ranged->finish();
    ASSERT_EQ(test::readerDifference(*whole, *ranged, path), "") << "finished";
}

// Range lengths from a few lines down to a few bytes: that many ranges, and for a small
// log ranges shorter than most of its lines.
std::vector<uint64_t> rangeLengthsFor(uint64_t size) {
    std::vector<uint64_t> lengths;
    for (uint64_t ranges : {2, 3, 7, 64}) lengths.push_back(std::max<uint64_t>(1, (size + ranges - 1) / ranges));
    if (size <= 64 * 1024) lengths.push_back(61);
    return lengths;
}

TEST(RangedRead, EveryRealLogGivesWhatOneReadGives) {
    std::mt19937 random(21);
    for (const auto& [agent, kind] : {std::pair{"codex", ToolKind::codex}, std::pair{"claude", ToolKind::claudeCode}}) {
        if (!fs::is_directory(test::realLogFolder(agent))) GTEST_SKIP() << "no real " << agent << " logs";
        for (const fs::path& path : test::realLogs(agent))
            for (uint64_t length : rangeLengthsFor(fs::file_size(path)))
                expectSameAsOneRead(kind, path.string(), length, random);
    }
}

// Made-up logs of each agent: lines short and long (a tool output longer than many ranges),
// empty lines, a line ending in a carriage return, a line that is not JSON, calls named by
// a later record, streamed lines of one request, a side chain, and an unterminated last line.
std::string madeUpCodexLog() {
    std::string log = test::readFile(test::fixture("codex-call-labelled-by-a-later-record.jsonl"));
    log += "\n\r\n";
    log += R"({"timestamp":"2026-03-02T10:01:00Z","type":"response_item","payload":{"type":"function_call_output","call_id":"call_late","output":")" +
           std::string(1500, 'o') + "\"}}\r\n";
    log += R"({"timestamp":"2026-03-02T10:01:01Z","type":"event_msg","payload":{"type":"token_count",)" "\n";
    log += R"({"timestamp":"2026-03-02T10:01:02Z","type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"git log\"}","call_id":"call_late"}})" "\n";
    log += R"({"timestamp":"2026-03-02T10:01:03Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":9000,"cached_input_tokens":100,"output_tokens":300,"reasoning_output_tokens":0,"total_tokens":9300}},"rate_limits":{"primary":{"used_percent":12.5,"window_minutes":10080,"resets_at":1797280302}}}})" "\n";
    log += R"({"timestamp":"2026-03-02T10:01:04Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":9500)";
    return log;
}

std::string madeUpClaudeLog() {
    const std::string head = R"({"type":"user","cwd":"/w/proj","sessionId":"s1","timestamp":"2026-03-02T10:00:00Z",)";
    std::string log;
    log += R"({"type":"file-history-snapshot","messageId":"m0"})" "\n";
    log += head + R"("message":{"role":"user","content":"<command-name>/clear</command-name>"}})" "\n";
    log += head + R"("message":{"role":"user","content":"make the tests pass"}})" "\n";
    log += R"({"type":"assistant","cwd":"/w/proj","requestId":"r1","timestamp":"2026-03-02T10:00:01Z","message":{"model":"claude-opus-4-6","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"cd /w && npm test"}}],"usage":{"input_tokens":10,"cache_read_input_tokens":500,"cache_creation_input_tokens":20,"output_tokens":5}}})" "\n";
    log += R"({"type":"assistant","cwd":"/w/proj","requestId":"r1","timestamp":"2026-03-02T10:00:02Z","message":{"model":"claude-opus-4-6","content":[{"type":"text","text":"running"}],"usage":{"input_tokens":10,"cache_read_input_tokens":500,"cache_creation_input_tokens":20,"output_tokens":40}}})" "\r\n";
    log += "\n";
    log += head + R"("message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":")" +
           std::string(1500, 'r') + "\"}]}}\n";
    log += R"({"type":"system","subtype":"compact_boundary","cwd":"/w/proj","isSidechain":true,"agentId":"a1"})" "\n";
    log += R"({"type":"assistant","cwd":"/w/proj","isSidechain":true,"agentId":"a1","requestId":"r2","timestamp":"2026-03-02T10:00:03Z","message":{"model":"claude-haiku","content":[],"usage":{"input_tokens":7,"cache_read_input_tokens":0,"cache_creation_input_tokens":0,"output_tokens":3}}})" "\n";
    log += R"({"type":"assistant","cwd":"/w/proj","requestId":)" "\n";
    log += R"({"type":"attachment","cwd":"/w/proj","attachment":{"type":"file","content":"x"}})" "\n";
    log += R"({"type":"assistant","cwd":"/w/proj","requestId":"r3","timestamp":"2026-03-02T10:00:04Z","message":{"model":"claude-opus-4-6","content":[],"usage":{"input_tokens":1,"cache_read_input_tokens":900,"cache_creation_input_tokens":0,"output_tokens":9}}})";
    return log;
}

TEST(RangedRead, LinesAcrossTheRangesGiveWhatOneReadGives) {
    test::TempFolder folder;
    std::mt19937 random(21);
    for (const auto& [log, kind] : {std::pair{madeUpCodexLog(), ToolKind::codex},
                                    std::pair{madeUpClaudeLog(), ToolKind::claudeCode}}) {
        const std::string path = (folder / "log.jsonl").string();
        test::writeFile(path, log);
        const std::unique_ptr<LogReader> whole = readWhole(kind, path);
        ASSERT_TRUE(whole->usable());
        ASSERT_GT(whole->state().malformedLines, 0);
        ASSERT_FALSE(whole->state().pendingPartial.empty());
        // Every length up to a few lines, then a spread of longer ones.
        for (uint64_t length = 1; length <= log.size(); length += length < 400 ? 1 : 97)
            expectSameAsOneRead(kind, path, length, random);
    }
}

TEST(RangedRead, ThreadsFoldTheRangesInFileOrder) {
    VT_SKIP_WITHOUT_REAL_LOGS("claude");
    std::vector<fs::path> logs = test::realLogs("claude");
    const fs::path path = *std::max_element(logs.begin(), logs.end(), [](const fs::path& a, const fs::path& b) {
        return fs::file_size(a) < fs::file_size(b);
    });
    const uint64_t size = fs::file_size(path);
    RangedRead read(LogReader::make(ToolKind::claudeCode), path.string(), size, std::max<uint64_t>(1, size / 200));
    std::atomic<std::size_t> next{0};
    std::atomic<int> finished{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < read.ranges();) {
                // Every other range from the end, so that ranges wait to be folded.
                const std::size_t range = i % 2 ? read.ranges() - 1 - i / 2 : i / 2;
                const RangedRead::Step step = read.read(range);
                finished += step == RangedRead::Step::finished;
                failed += step == RangedRead::Step::failed;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(failed, 0);
    const std::unique_ptr<LogReader> whole = readWhole(ToolKind::claudeCode, path.string());
    const std::unique_ptr<LogReader> ranged = read.takeReader();
    EXPECT_EQ(test::readerDifference(*whole, *ranged, path.string()), "");
    EXPECT_EQ(readingDifference(whole->state(), ranged->state()), "");
}

TEST(RangedRead, ALogThatCannotBeOpenedFailsOnceAndIsReadNoFurther) {
    test::TempFolder folder;
    RangedRead read(LogReader::make(ToolKind::claudeCode), (folder / "gone.jsonl").string(), 1000, 100);
    ASSERT_EQ(read.ranges(), 10u);
    EXPECT_EQ(read.read(3), RangedRead::Step::failed);
    EXPECT_EQ(read.failure(), "the log could not be opened");
    for (std::size_t range = 0; range < read.ranges(); ++range) EXPECT_EQ(read.read(range), RangedRead::Step::going);
}

}  // namespace
}  // namespace vt
