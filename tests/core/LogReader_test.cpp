// What both log readers do alike, run against each through LogReader: a last line without
// its line feed waits for it, the line filter and malformed lines, files that cannot be
// read, and a log read whole, in pieces as it grows and in ranges giving one result.
#include "VellumtideCore/LogReader.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "VellumtideCore/VTDate.hpp"
#include "core/LogReads.hpp"
#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStamp = "2026-03-05T00:00:00Z";

// Made-up logs of each agent: lines short and long (a tool output longer than ranges of
// hundreds of bytes), empty lines, a line ending in a carriage return, a line that is not
// JSON, calls named by a later record, streamed lines of one request, a side chain, and an
// unterminated last line.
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

// A line that is not JSON: a response record cut off.
constexpr const char* kCutCodexRecord =
    R"({"timestamp":"2026-12-15T00:01:10.000Z","type":"token_usage_record","payload":{"thread_id":)" "\n";

// A turn whose token counts were written after a command that ran across midnight and after
// an approval wait, each request counted by its response's record some lines before; then a
// line that is not JSON, one more response record, and its token count unterminated.
std::string madeUpCodexLogAcrossMidnight() {
    std::string log = test::readFile(test::fixture("codex-response-times-across-midnight.jsonl"));
    log += kCutCodexRecord;
    log += R"({"timestamp":"2026-12-15T00:01:12.000Z","type":"token_usage_record","payload":{"thread_id":"01a276fd-3b52-7a41-9c07-2f5e8d6b4a19","response_id":"resp_4","usage":{"input_tokens":508,"output_tokens":27,"total_tokens":535}}})" "\n";
    log += R"({"timestamp":"2026-12-15T00:01:40.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":17500,"output_tokens":200,"total_tokens":17700}}}})";
    return log;
}

// A thread whose process died while the tool of its second response ran, resumed after
// midnight; then a line that is not JSON, and the record of the next response being written.
std::string madeUpCodexLogOfAProcessThatDied() {
    std::string log = test::readFile(test::fixture("codex-process-died-while-a-tool-ran-then-resumed.jsonl"));
    log += kCutCodexRecord;
    log += R"({"timestamp":"2026-12-15T00:04:02.000Z","type":"token_usage_record","payload":{"thread_id":"01a27702-5a31-7c44-9e1d-3f6a2b8c4d57","response_id":"resp_4","usage":{"input_tokens":5900,"output_tokens":30,"total_tokens":5930}}})";
    return log;
}

// A log whose last whole line is the record of a response whose tool still runs, a line that
// is not JSON before it; the line after it is being written.
std::string madeUpCodexLogEndingOnARecord() {
    std::string log = test::readFile(test::fixture("codex-response-recorded-while-its-tool-runs.jsonl"));
    log.insert(log.rfind('\n', log.size() - 2) + 1, kCutCodexRecord);
    return log + R"({"timestamp":"2026-12-15T00:02:30.871Z","ordinal":6,"type":"event_msg","payload":{"type":"exec_command_end",)";
}

// A thread whose records come before token counts that are not theirs, as a second writer of
// the thread would leave them, the first response's record met again before and after its
// token count; then a line that is not JSON, and the token count of the third response being
// written.
std::string madeUpCodexLogOfTwoWriters() {
    std::string log = test::readFile(test::fixture("codex-two-writers-of-one-thread.jsonl"));
    log += kCutCodexRecord;
    return log + R"({"timestamp":"2026-12-15T10:00:40.000Z","ordinal":11,"type":"event_msg","payload":{"type":"token_count",)";
}

// The same two writers, the token count of the second writer's response written first.
std::string madeUpCodexLogOfTwoWritersCountedTheOtherWayRound() {
    std::string log = test::readFile(test::fixture("codex-two-writers-the-second-counted-first.jsonl"));
    log += kCutCodexRecord;
    return log + R"({"timestamp":"2026-12-15T10:00:40.000Z","ordinal":10,"type":"event_msg","payload":{"type":"token_count",)";
}

// Records a token above their token counts, a response whose token count never came beside a
// later token count far from it; then a line that is not JSON, and the record of the next
// response being written.
std::string madeUpCodexLogOfRecordsATokenAbove() {
    std::string log = test::readFile(test::fixture("codex-record-and-token-count-differ-by-a-token.jsonl"));
    log += kCutCodexRecord;
    return log + R"({"timestamp":"2026-12-16T09:06:02.000Z","type":"token_usage_record","payload":{"thread_id":"01a27e14-7680-7c55-8d21-5e9f0a3c6b18","response_id":"resp_5","usage":{"input_tokens":5900,"output_tokens":30,"total_tokens":5930}}})";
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

// A fork-type sub-agent's log: it opens with the reference to its parent's context, here
// one that carries the working directory and session id, followed by the parent's spawning
// reply copied without them; the rest of the made-up log follows.
std::string madeUpClaudeForkLog() {
    std::string log;
    log += R"({"type":"fork-context-ref","cwd":"/w/fork","sessionId":"s0","agentId":"a1","parentSessionId":"s0","contextLength":3})" "\n";
    log += R"({"type":"assistant","isSidechain":true,"agentId":"a1","requestId":"r0","message":{"model":"claude-opus-4-6","content":[{"type":"tool_use","id":"t0","name":"Agent","input":{"prompt":"go"}}],"usage":{"input_tokens":4,"cache_read_input_tokens":0,"cache_creation_input_tokens":0,"output_tokens":2}}})" "\n";
    return log + madeUpClaudeLog();
}

// One agent's lines, as the shared cases need them.
struct Agent {
    const char* name;
    ToolKind kind;
    std::string session;                   // a line that makes the requests after it a session
    std::string marker;                    // one of the words that make the reader parse a line
    std::string (*request)(int n);         // the line of the log's n-th request, from 1
    std::string (*stamped)(bool marked);   // a line of time kStamp, holding a marker or not
    std::vector<std::string (*)()> madeUpLogs;
};

Agent codex() {
    return {"Codex", ToolKind::codex,
            R"({"timestamp":"2026-03-02T10:00:00Z","type":"session_meta","payload":{"id":"s1","timestamp":"2026-03-02T10:00:00Z","cwd":"/work/alpha","originator":"codex_cli_rs","source":"cli"}})",
            R"("event_msg")",
            [](int n) {
                const auto count = [n](int each) { return std::to_string(each * n); };
                return R"({"timestamp":"2026-03-02T10:01:00Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
                       count(100) + R"(,"cached_input_tokens":0,"output_tokens":)" + count(10) +
                       R"(,"reasoning_output_tokens":0,"total_tokens":)" + count(110) + "}}}}";
            },
            [](bool marked) {
                return std::string(R"({"timestamp":")") + kStamp +
                       (marked ? R"(","type":"event_msg","payload":{"type":"agent_message","message":"x"}})"
                               : R"(","type":"world_state"})");
            },
            {madeUpCodexLog, madeUpCodexLogAcrossMidnight, madeUpCodexLogOfAProcessThatDied,
             madeUpCodexLogEndingOnARecord, madeUpCodexLogOfTwoWriters,
             madeUpCodexLogOfTwoWritersCountedTheOtherWayRound, madeUpCodexLogOfRecordsATokenAbove}};
}

Agent claude() {
    return {"ClaudeCode", ToolKind::claudeCode, R"({"type":"user","cwd":"/w/p","sessionId":"s1","message":{"content":"hi"}})",
            R"("cwd")",
            [](int n) {
                return R"({"type":"assistant","requestId":"r)" + std::to_string(n) +
                       R"(","message":{"model":"claude-opus-4-6","content":[],"usage":{"input_tokens":5,"cache_read_input_tokens":0,"cache_creation_input_tokens":0,"output_tokens":5}}})";
            },
            [](bool marked) {
                return std::string(R"({"type":"user",)") + (marked ? R"("cwd":"/w/p",)" : "") + R"("timestamp":")" +
                       kStamp + R"(","message":{"content":"hi"}})";
            },
            {madeUpClaudeLog, madeUpClaudeForkLog}};
}

void PrintTo(const Agent& agent, std::ostream* out) { *out << agent.name; }

class SharedReading : public ::testing::TestWithParam<Agent> {
protected:
    const Agent& agent() const { return GetParam(); }
    std::unique_ptr<LogReader> reader() const { return LogReader::make(agent().kind); }
    // The log, written afresh.
    const std::string& write(const std::string& bytes) {
        test::writeFile(path_, bytes);
        return path_;
    }
    void append(const std::string& bytes) { test::appendFile(path_, bytes); }
    std::size_t requests(const LogReader& reader) const { return reader.state().requests.size(); }

    void expectWholeInPiecesAndInRangesGiveTheSame(const std::string& log) {
        write(log);
        const std::unique_ptr<LogReader> whole = test::readWhole(agent().kind, path_);
        ASSERT_TRUE(whole->usable());
        ASSERT_GT(whole->state().malformedLines, 0);
        ASSERT_GT(whole->state().partialLength, 0u);

        // Read as it grows, by a byte at a time and by pieces that end anywhere in a line;
        // and the whole log read no further than ends as far apart, as the engine reads a
        // log no further than its look at the log found it.
        for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(61), std::size_t(997)}) {
            SCOPED_TRACE("in pieces of " + std::to_string(piece) + " bytes");
            std::unique_ptr<LogReader> grown = reader();
            write("");
            for (std::size_t at = 0; at < log.size(); at += piece) {
                const std::string bytes = log.substr(at, piece);
                append(bytes);
                ASSERT_TRUE(grown->update(path_));
                // What the log shows while it grows is what one read of its bytes so far gives;
                // only a line feed can change it.
                if (bytes.find('\n') == std::string::npos) continue;
                ASSERT_EQ(test::readerDifference(*test::readWhole(agent().kind, path_), *grown, path_), "")
                    << "after " << at + bytes.size() << " bytes";
            }
            test::expectSameReads(*test::readWhole(agent().kind, path_), *grown, path_);

            std::unique_ptr<LogReader> upToEnds = reader();
            for (std::size_t end = piece;; end += piece) {
                ASSERT_TRUE(upToEnds->update(path_, end));
                ASSERT_EQ(upToEnds->state().bytesConsumed, std::min(end, log.size()));
                if (end >= log.size()) break;
            }
            test::expectSameReads(*test::readWhole(agent().kind, path_), *upToEnds, path_);
        }

        // Ranges of every length up to a few lines, then a spread of longer ones.
        std::mt19937 random(21);
        for (uint64_t length = 1; length <= log.size(); length += length < 400 ? 1 : 97)
            test::expectSameAsOneRead(agent().kind, path_, length, random);
    }

    test::TempFolder folder_;
    const std::string path_ = (folder_ / "log.jsonl").string();
};

TEST_P(SharedReading, ALastLineIsReadOnceItsLineFeedArrives) {
    const std::string first = agent().session + "\n";
    const std::string last = agent().request(1);
    std::unique_ptr<LogReader> waiting = reader();
    ASSERT_TRUE(waiting->update(write(first + last)));
    EXPECT_EQ(waiting->state().partialLength, last.size());
    EXPECT_EQ(waiting->state().bytesConsumed, first.size() + last.size());
    EXPECT_EQ(requests(*waiting), 0u);

    append("\n");
    ASSERT_TRUE(waiting->update(path_));
    EXPECT_EQ(waiting->state().partialLength, 0u);
    EXPECT_EQ(requests(*waiting), 1u);
    ASSERT_TRUE(waiting->update(path_));
    EXPECT_EQ(requests(*waiting), 1u);
}

TEST_P(SharedReading, FinishReadsTheLastLineAsItIsAndWhatFollowsStartsANewLine) {
    // Cut before its closing brace, the last line is malformed when finished; joined to the
    // brace that follows it would read as a request.
    const std::string first = agent().session + "\n";
    const std::string request = agent().request(1);
    const std::string cut = request.substr(0, request.size() - 1);
    std::unique_ptr<LogReader> finished = reader();
    ASSERT_TRUE(finished->update(write(first + cut)));
    finished->finish(path_);
    EXPECT_EQ(finished->state().partialLength, 0u);
    EXPECT_EQ(finished->state().bytesConsumed, first.size() + cut.size());
    EXPECT_EQ(finished->state().malformedLines, 1);

    append("}\n" + agent().request(2) + "\n");
    ASSERT_TRUE(finished->update(path_));
    EXPECT_EQ(finished->state().malformedLines, 1);
    EXPECT_EQ(requests(*finished), 1u);
}

// A line longer than a read, written in pieces over several reads: the reader keeps where it
// starts, not its bytes, reads it once when its line feed comes, and finishes it as it
// stands until then.
TEST_P(SharedReading, ALongLineWrittenInPiecesIsReadOnceComplete) {
    const std::string head = agent().session + "\n" + agent().request(1) + "\n";
    // The second request, made longer than two reads by a member the readers pass over.
    const std::string request = agent().request(2);
    const std::string longLine =
        request.substr(0, request.size() - 1) + R"(,"pad":")" + std::string(9u << 20, 'x') + "\"}";
    std::unique_ptr<LogReader> growing = reader();
    ASSERT_TRUE(growing->update(write(head)));
    std::size_t written = 0;
    for (const std::size_t cut : {std::size_t(1) << 20, std::size_t(6) << 20, longLine.size()}) {
        SCOPED_TRACE("the line's first " + std::to_string(cut) + " bytes");
        append(longLine.substr(written, cut - written));
        written = cut;
        ASSERT_TRUE(growing->update(path_));
        EXPECT_EQ(growing->state().bytesConsumed, head.size() + cut);
        EXPECT_EQ(growing->state().partialLength, cut);
        EXPECT_EQ(requests(*growing), 1u);

        std::unique_ptr<LogReader> finished = growing->copy();
        finished->finish(path_);
        std::unique_ptr<LogReader> whole = test::readWhole(agent().kind, path_);
        whole->finish(path_);
        EXPECT_EQ(test::readerDifference(*whole, *finished, path_), "");
        EXPECT_EQ(requests(*finished), cut == longLine.size() ? 2u : 1u);
        EXPECT_EQ(finished->state().malformedLines, cut == longLine.size() ? 0 : 1);
    }
    append("\n" + agent().request(3) + "\n");
    ASSERT_TRUE(growing->update(path_));
    EXPECT_EQ(growing->state().partialLength, 0u);
    EXPECT_EQ(requests(*growing), 3u);
    test::expectSameReads(*test::readWhole(agent().kind, path_), *growing, path_);
}

// The unfinished line is read again at finish, and only from the file that was read: a file
// renamed over the log since, or its removal, leaves it out.
TEST_P(SharedReading, FinishReadsTheUnfinishedLineFromTheFileReadOnly) {
    const std::string first = agent().session + "\n";
    std::unique_ptr<LogReader> read = reader();
    ASSERT_TRUE(read->update(write(first + agent().request(1))));
    std::unique_ptr<LogReader> finished = read->copy();
    finished->finish(path_);
    EXPECT_EQ(requests(*finished), 1u);

    const fs::path other = folder_ / "other.jsonl";
    test::writeFile(other, first + agent().request(2));
    fs::rename(other, path_);
    std::unique_ptr<LogReader> replaced = read->copy();
    replaced->finish(path_);
    fs::remove(path_);
    std::unique_ptr<LogReader> removed = read->copy();
    removed->finish(path_);
    for (const LogReader* left : {replaced.get(), removed.get()}) {
        EXPECT_EQ(requests(*left), 0u);
        EXPECT_EQ(left->state().malformedLines, 0);
        EXPECT_EQ(left->state().partialLength, 0u);
    }
}

// A line is parsed only when it holds one of the agent's markers; a parsed line that is no
// JSON object is counted and passed over, and the lines after it are read.
TEST_P(SharedReading, TheLineFilterAndMalformedLines) {
    struct Case {
        const char* what;
        std::string line;
        int64_t malformed;
        bool parsed;
    };
    const std::string& marker = agent().marker;
    const std::vector<Case> cases = {
        {"an empty line", "", 0, false},
        {"text without a marker", "no marker here", 0, false},
        {"JSON without a marker", agent().stamped(false), 0, false},
        {"JSON with a marker", agent().stamped(true), 0, true},
        {"a line cut off", "{" + marker + R"(:"cut off)", 1, false},
        {"a list", "[" + marker + "]", 1, false},
        {"invalid UTF-8", "{" + marker + ":\"\xff\xfe\"}", 1, false},
    };
    const Date stamp = *VTDate::parse(kStamp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<LogReader> log = reader();
        ASSERT_TRUE(log->update(write(agent().session + "\n" + c.line + "\n" + agent().request(1) + "\n")));
        EXPECT_EQ(log->state().malformedLines, c.malformed);
        EXPECT_EQ(requests(*log), 1u);
        EXPECT_EQ(log->state().lastTs == stamp, c.parsed);
    }
}

TEST_P(SharedReading, AFileThatCannotBeReadLeavesTheStateAsItWas) {
    std::unique_ptr<LogReader> log = reader();
    ASSERT_TRUE(log->update(write(agent().session + "\n" + agent().request(1) + "\n")));
    const uint64_t read = log->state().bytesConsumed;
    // Gone, a FIFO that would block the read, a device that would never end.
    const fs::path fifo = folder_ / "fifo.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder_ / "zero.jsonl");
    for (const fs::path& path : {folder_ / "gone.jsonl", fifo, folder_ / "zero.jsonl"}) {
        EXPECT_FALSE(log->update(path.string())) << path;
        EXPECT_EQ(log->state().bytesConsumed, read);
        EXPECT_EQ(requests(*log), 1u);
    }
}

TEST_P(SharedReading, WholeInPiecesAndInRangesGiveTheSame) {
    for (std::size_t made = 0; made < agent().madeUpLogs.size(); ++made) {
        SCOPED_TRACE("made-up log " + std::to_string(made));
        expectWholeInPiecesAndInRangesGiveTheSame(agent().madeUpLogs[made]());
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, SharedReading, ::testing::Values(codex(), claude()),
                         [](const ::testing::TestParamInfo<Agent>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vt
