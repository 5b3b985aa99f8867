/*
 * Tests the rollout-log reader on JSON lines that helper functions build, one record per line with
 * a timestamp, a type and a raw payload. The RolloutFiles fixture writes the lines into a scratch
 * folder. RolloutParser::parseFile reads a whole file, and updateState followed by finishEOF reads
 * it in pieces, as a growing log is read. finalize then turns the carried ParseState into a
 * SessionResult without changing that state. Later groups drive flush and extractSource directly
 * on hand-made input. The last group checks real logs, when they exist, against independent
 * simdjson scans of the same bytes.
 */
#include "VellumtideCore/RolloutParser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "VellumtideCore/Aggregator.hpp"
#include "VellumtideCore/FileCacheStore.hpp"
#include "VellumtideCore/JsonLines.hpp"
#include "VellumtideCore/VTDate.hpp"
#include "VellumtideCore/ZstdStream.hpp"
#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

namespace fs = std::filesystem;
using namespace vt;

namespace {

// A scratch folder for one test, removed afterwards.
class RolloutFiles : public ::testing::Test {
protected:
    // Joins the name onto the scratch folder and hands back the path as a string, so a test can
    // pass it straight to the parser. Tests that call this twice with the same name reuse one
    // path, which the cut-anywhere test relies on.
    std::string write(const std::string& bytes, const std::string& name = "rollout.jsonl") {
        const std::string path = (dir_ / name).string();
        test::writeFile(path, bytes);
        return path;
    }
    // Adds bytes after what is already there, so the next updateState sees only the new tail, as
    // it would for a live log that is still being written.
    void append(const std::string& path, const std::string& bytes) { test::appendFile(path, bytes); }
    // The whole file, finished, as the full-result path reads it.
    ParseState parse(const std::vector<std::string>& lines) {
        std::string text;
        // Every line gets its own line break, so the last line is terminated and nothing is left
        // carried as a partial line when the read ends.
        for (const auto& line : lines) text += line + "\n";
        // parseFile gives an empty optional when the file cannot be read. EXPECT_TRUE only records
        // that failure, and the default ParseState returned below lets the test go on and report
        // its other checks.
        auto state = RolloutParser::parseFile(write(text));
        EXPECT_TRUE(state);
        return state.value_or(ParseState{});
    }

    // dir_ is a reference bound from folder_, so folder_ must stay declared first: members are
    // built in declaration order, and swapping the two would bind dir_ before the folder exists.
    test::TempFolder folder_;
    const fs::path& dir_ = folder_.path();
};

// The attribution counters of the session as read so far, every call named.
std::map<std::string, ToolStat> toolsOf(const ParseState& state) {
    // finalize is given only a path string and leaves the state alone, so a test may call this as
    // often as it likes between reads without changing what later reads produce.
    return RolloutParser::finalize(state, "rollout.jsonl", ToolKind::codex).tools;
}

// The label records gave a call id so far.
std::string labelOf(const ParseState& state, const std::string& callID) {
    // A call id that no record has labelled gives "(none)" rather than an empty optional, so a
    // failed comparison prints a readable value.
    const auto label = RolloutParser::callLabel(state, callID);
    return label ? label->str() : "(none)";
}

std::string record(const std::string& type, const std::string& payload,
                   const std::string& ts = "2026-03-02T10:00:00Z") {
    // The payload is spliced in unquoted, so callers pass raw JSON. For example,
    // record("compacted", "{}") gives
    // {"timestamp":"2026-03-02T10:00:00Z","type":"compacted","payload":{}}.
    return R"({"timestamp":")" + ts + R"(","type":")" + type + R"(","payload":)" + payload + "}";
}

// The session id "s1" matches the default thread of responseRecord further down, so those records
// count as this session's own responses. The timestamp goes into both the payload and the
// envelope.
std::string meta(const std::string& cwd = "/work/alpha", const std::string& ts = "2026-03-02T10:00:00Z") {
    return record("session_meta",
                  R"({"id":"s1","timestamp":")" + ts + R"(","cwd":")" + cwd +
                      R"(","originator":"codex_cli_rs","source":"cli"})",
                  ts);
}

std::string tokenCount(const std::string& total, const std::string& last = "", const std::string& limits = "",
                       const std::string& ts = "2026-03-02T10:01:00Z") {
    // An empty last or limits string leaves that key out entirely. This is how tests tell a
    // reading that carries its own last_token_usage from one that gives only the running total.
    std::string info = R"({"total_token_usage":)" + total;
    if (!last.empty()) info += R"(,"last_token_usage":)" + last;
    info += "}";
    std::string payload = R"({"type":"token_count","info":)" + info;
    if (!limits.empty()) payload += R"(,"rate_limits":)" + limits;
    return record("event_msg", payload + "}", ts);
}

// total is passed in rather than computed from the parts, so a test can make the total disagree
// with its parts. reasoning defaults to zero and sits fourth in the key order.
std::string usage(int64_t input, int64_t cached, int64_t output, int64_t total, int64_t reasoning = 0) {
    std::ostringstream text;
    text << R"({"input_tokens":)" << input << R"(,"cached_input_tokens":)" << cached << R"(,"output_tokens":)"
         << output << R"(,"reasoning_output_tokens":)" << reasoning << R"(,"total_tokens":)" << total << "}";
    return text.str();
}

// The text is spliced in without escaping, so a caller that wants a JSON newline must pass the two
// characters backslash and n, as the first-user-message test does.
std::string userMessage(const std::string& text) {
    return record("response_item",
                  R"({"type":"message","role":"user","content":[{"type":"input_text","text":")" + text + R"("}]})");
}

// The default time is 30 seconds after the session start and 30 seconds before tokenCount's
// default time, so by default an answer comes before the reading that counts it.
std::string assistantMessage(const std::string& text, const std::string& ts = "2026-03-02T10:00:30Z") {
    return record("response_item",
                  R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":")" + text + R"("}]})",
                  ts);
}

// arguments is raw JSON, usually a JSON string that itself holds escaped JSON such as
// {\"cmd\":\"git status\"}, which is the form the shell-command labelling reads.
std::string functionCall(const std::string& name, const std::string& callID, const std::string& arguments) {
    return record("response_item", R"({"type":"function_call","name":")" + name + R"(","arguments":)" + arguments +
                                       R"(,"call_id":")" + callID + R"("})");
}

std::string callOutput(const std::string& callID, const std::string& output) {
    return record("response_item",
                  R"({"type":"function_call_output","call_id":")" + callID + R"(","output":")" + output + R"("})");
}

// The invocation's server and tool become the call's label in the form "mcp:server/tool". The
// tests show that label replacing the call's own function name, even when this record arrives in a
// later read.
std::string mcpEnd(const std::string& callID, const std::string& server, const std::string& tool) {
    return record("event_msg", R"({"type":"mcp_tool_call_end","call_id":")" + callID +
                                   R"(","invocation":{"server":")" + server + R"(","tool":")" + tool + R"("}})");
}

// Reads one key of the token counts that a request added, so the checks below read as a key name
// and an expected number.
int64_t dkey(const RequestDelta& request, TokenKey key) { return request.d[key]; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Incremental reading

TEST_F(RolloutFiles, UnreadableFileLeavesTheStateUnchanged) {
    ParseState state;
    // Any value other than zero would do here: it only has to survive a failed read untouched.
    state.bytesConsumed = 7;
    EXPECT_FALSE(RolloutParser::updateState((dir_ / "missing.jsonl").string(), state));
    EXPECT_EQ(state.bytesConsumed, 7u);
    // A whole-file read of a missing path gives no state at all, rather than an empty one.
    EXPECT_FALSE(RolloutParser::parseFile((dir_ / "missing.jsonl").string()));
}

TEST_F(RolloutFiles, LineSplitAcrossCallsIsLabelledAndAppliedOnce) {
    const std::string call = functionCall("exec_command", "c1", R"("{\"cmd\":\"git status\"}")");
    // The head cuts the call line after 40 bytes and leaves it without a line break, so the reader
    // must carry those 40 bytes over to the next read.
    const std::string head = meta() + "\n" + call.substr(0, 40);
    const std::string path = write(head);
    ParseState state;
    ASSERT_TRUE(RolloutParser::updateState(path, state));
    // bytesConsumed counts the carried 40 bytes as read, so the next read starts after them rather
    // than reading them from the file a second time.
    EXPECT_EQ(state.bytesConsumed, head.size());
    EXPECT_EQ(state.partialLength, 40u);
    // A carried partial line is not applied, so no response item is counted until the line is
    // complete.
    EXPECT_EQ(state.responseItems, 0);

    // The rest of the call completes the carried line, and a token count closes the request, so
    // the joined line is applied once and labelled from its git command.
    append(path, call.substr(40) + "\n" + tokenCount(usage(100, 0, 10, 110)) + "\n");
    ASSERT_TRUE(RolloutParser::updateState(path, state));
    EXPECT_EQ(state.partialLength, 0u);
    EXPECT_EQ(state.responseItems, 1);
    EXPECT_EQ(labelOf(state, "c1"), "Shell · Git · status");
    EXPECT_EQ(toolsOf(state).at("Shell · Git · status").calls, 1);

    // Nothing new: nothing changes.
    ASSERT_TRUE(RolloutParser::updateState(path, state));
    EXPECT_EQ(state.requests.size(), 1u);
    EXPECT_EQ(toolsOf(state).at("Shell · Git · status").calls, 1);
}

TEST_F(RolloutFiles, LastLineWithoutLineBreakCountsOnlyAfterFinish) {
    // The first line ends in a carriage return and a line break. The token count has no line break
    // at all and so stays carried.
    const std::string path = write(meta() + "\r\n" + tokenCount(usage(100, 0, 10, 110)));
    ParseState state;
    ASSERT_TRUE(RolloutParser::updateState(path, state));
    EXPECT_TRUE(state.metaSet);  // the carriage return of the first line is dropped
    // The unterminated token count has not been applied yet, so there is no request, and without a
    // request the state is not usable.
    EXPECT_TRUE(state.requests.empty());
    EXPECT_FALSE(RolloutParser::usable(state));

    // finishEOF applies the carried line as the last one, and the checks below show it closing the
    // open segment: segCum is emptied and its 110 goes into totals.
    RolloutParser::finishEOF(path, state);
    EXPECT_EQ(state.partialLength, 0u);
    ASSERT_EQ(state.requests.size(), 1u);
    EXPECT_FALSE(state.segCum);
    EXPECT_EQ(state.totals.totalTokens, 110);
    EXPECT_TRUE(RolloutParser::usable(state));
}

TEST_F(RolloutFiles, LinesLongerThanOneReadAndAcrossReadBoundariesAreJoined) {
    // A first line that ends just before the 4 MiB boundary puts the call line across it;
    // the output line is itself longer than one read.
    const std::size_t chunk = 4 * 1024 * 1024;
    std::string text = meta() + "\n";
    const std::string filler = userMessage("");
    // The filler is a user message whose empty text is padded with x's placed before its last 5
    // bytes, which keeps the JSON valid. The meta and filler lines then end 19 bytes before the 4
    // MiB mark, so the call line, longer than 19 bytes, crosses that mark.
    text += filler.substr(0, filler.size() - 5) + std::string(chunk - text.size() - filler.size() - 20, 'x') +
            filler.substr(filler.size() - 5) + "\n";
    text += functionCall("view_image", "c1", R"("{}")") + "\n";
    ASSERT_GT(text.size(), chunk);
    // Checks that everything before the call line fits inside the first 4 MiB, so it is the call
    // line, and not an earlier one, that straddles the boundary.
    ASSERT_LT(text.size() - functionCall("view_image", "c1", R"("{}")").size() - 1, chunk);
    // A 5 MiB output is longer than one 4 MiB read on its own, so the reader has to join it across
    // more than one read.
    text += callOutput("c1", std::string(5 * 1024 * 1024, 'y')) + "\n";
    text += tokenCount(usage(1000, 0, 10, 1010)) + "\n";

    ParseState state;
    ASSERT_TRUE(RolloutParser::updateState(write(text), state));
    EXPECT_EQ(state.bytesConsumed, text.size());
    EXPECT_EQ(state.malformedLines, 0);
    // Three response items: the padded user message, the call, and its output. The meta and token
    // count lines are not response items.
    EXPECT_EQ(state.responseItems, 3);
    ASSERT_EQ(state.requests.size(), 1u);
    // The output's 5 MiB outweighs every other addition before the request, and it takes the label
    // of the call whose id it shares.
    EXPECT_EQ(state.requests[0].dominant.str(), "tool:view_image");  // the 5 MiB output
    EXPECT_EQ(toolsOf(state).at("tool:view_image").calls, 1);
}

TEST_F(RolloutFiles, NewBytesAroundTheSizeOfOneReadGiveTheSameState) {
    // New bytes that fit in one read and new bytes that do not: an MCP call's end after its
    // call, and an unterminated last line, read the same either way.
    const std::size_t chunk = 4 * 1024 * 1024;
    const std::string partial = R"({"timestamp":"2026-03-02T10:02)";
    const std::string rest = functionCall("lookup", "m1", R"("{}")") + "\n" + callOutput("m1", "found") + "\n" +
                             mcpEnd("m1", "docs", "search") + "\n" + tokenCount(usage(100, 0, 10, 110)) + "\n" +
                             partial;
    const std::string filler = userMessage("");
    // Files one byte short of a read, exactly one read, and one byte over it, so new bytes that
    // fill one read exactly are covered along with both of their neighbours.
    for (const std::size_t size : {chunk - 1, chunk, chunk + 1}) {
        std::string text = meta() + "\n";
        // The padding is sized so that the meta line, the filler line and the rest add up to
        // exactly size bytes, which the ASSERT below checks.
        const std::size_t padding = size - text.size() - filler.size() - 1 - rest.size();
        text += filler.substr(0, filler.size() - 5) + std::string(padding, 'x') + filler.substr(filler.size() - 5) +
                "\n" + rest;
        ASSERT_EQ(text.size(), size);

        ParseState state;
        ASSERT_TRUE(RolloutParser::updateState(write(text), state)) << size;
        EXPECT_EQ(state.bytesConsumed, size);
        // The last piece is an unterminated start of a line, so in each of the three sizes exactly
        // those bytes remain carried.
        EXPECT_EQ(state.partialLength, partial.size()) << size;
        EXPECT_EQ(state.malformedLines, 0) << size;
        ASSERT_EQ(state.requests.size(), 1u) << size;
        // The end record names server and tool, so the call is labelled "mcp:docs/search" and its
        // function name "lookup" never gets a counter of its own.
        EXPECT_EQ(labelOf(state, "m1"), "mcp:docs/search") << size;
        EXPECT_EQ(toolsOf(state).at("mcp:docs/search").calls, 1) << size;
        EXPECT_FALSE(toolsOf(state).count("tool:lookup")) << size;
    }
}

TEST_F(RolloutFiles, ACompressedRolloutReadsAsItsPlainBytes) {
    VT_SKIP_WITHOUT_REAL_LOGS("codex");
    for (const fs::path& path : test::realLogs("codex")) {
        SCOPED_TRACE(path.string());
        const std::string packed = test::zstdCompressed(test::readFile(path));
        // The .zst suffix is the only difference from the plain file, and it is what makes the
        // reader treat the bytes as compressed.
        const std::string copy = write(packed, "rollout.jsonl.zst");
        const auto compressed = RolloutParser::parseFile(copy);
        const auto plain = RolloutParser::parseFile(path.string());
        ASSERT_TRUE(compressed && plain);
        // For a compressed file bytesConsumed counts the packed bytes read from disk, not the
        // unpacked lines. Every other field must match the plain read exactly.
        EXPECT_EQ(compressed->bytesConsumed, packed.size());
        EXPECT_EQ(compressed->requests.size(), plain->requests.size());
        EXPECT_EQ(compressed->totals, plain->totals);
        EXPECT_EQ(compressed->stats, plain->stats);
        EXPECT_EQ(compressed->rlDaily, plain->rlDaily);
        EXPECT_EQ(compressed->malformedLines, plain->malformedLines);
        EXPECT_EQ(compressed->firstUserMessage, plain->firstUserMessage);
    }
}

TEST_F(RolloutFiles, ADamagedCompressedRolloutKeepsWhatCameBeforeTheDamage) {
    std::string text = meta() + "\n" + tokenCount(usage(100, 0, 10, 110)) + "\n";
    // Twenty thousand user messages whose numbers vary with i put plenty of compressed bytes
    // between the first token count and the last.
    for (int i = 0; i < 20000; ++i) text += userMessage("line " + std::to_string(i * 7919 % 104729)) + "\n";
    text += tokenCount(usage(300, 0, 30, 330)) + "\n";
    const std::string packed = test::zstdCompressed(text);
    // Keeps only the first half of the packed bytes, so the stream breaks partway through and the
    // second token count at the end is lost.
    const std::string path = write(packed.substr(0, packed.size() / 2), "rollout.jsonl.zst");
    ParseState state;
    ASSERT_TRUE(RolloutParser::updateState(path, state));
    EXPECT_EQ(state.bytesConsumed, packed.size() / 2);
    // The reader keeps the request that came before the break and reports the read as a success
    // rather than a failure.
    EXPECT_EQ(state.requests.size(), 1u);
    EXPECT_TRUE(RolloutParser::usable(state));
    // Nothing new to read until the file changes.
    ASSERT_TRUE(RolloutParser::updateState(path, state));
    EXPECT_EQ(state.requests.size(), 1u);
}

TEST_F(RolloutFiles, ACompressedLineBeyondTheLongestEndsTheReading) {
    // 72 MiB of one line unpack from a file of a few kB: the reader stops there.
    const std::string text = meta() + "\n" + tokenCount(usage(100, 0, 10, 110)) + "\n" +
                             std::string(72u << 20, 'x') + "\n" + tokenCount(usage(300, 0, 30, 330)) + "\n";
    const std::string packed = test::zstdCompressed(text, 1);
    ASSERT_LT(packed.size(), 100000u);
    ParseState state;
    ASSERT_TRUE(RolloutParser::updateState(write(packed, "rollout.jsonl.zst"), state));
    // Only the first token count is counted. The second one comes after the overlong line and is
    // not read.
    EXPECT_EQ(state.requests.size(), 1u);
    // The overlong line is dropped rather than carried, and bytesConsumed still reaches the end of
    // the packed file, so nothing is read again later.
    EXPECT_EQ(state.partialLength, 0u);
    EXPECT_EQ(state.bytesConsumed, packed.size());
}

TEST_F(RolloutFiles, LineFilterAndMalformedLines) {
    ParseState state = parse({
        meta(),
        "",
        "not json and no marker",                                       // ignored, not counted
        R"(garbage \"token_count\" escaped)",                           // an escaped mention is no marker
        R"({"type":"token_count" broken)",                              // counted
        R"(["response_item"])",                                          // an array: counted
        "{\"type\":\"event_msg\",\"payload\":\"\xff\xfe\"}",             // invalid UTF-8: counted
        R"({"timestamp":"2026-03-02T11:00:00Z","type":"world_state"})",  // no marker: ignored
        // A message that quotes a marker is read as what it is.
        R"({"timestamp":"2026-03-02T10:30:00Z","type":"event_msg","payload":{"type":"agent_message","message":"see \"token_count\""}})",
        record("response_item", R"({"type":"message","role":"assistant","content":"\"token_count\""})"),
    });
    // Three malformed lines: the broken token_count, the array, and the invalid UTF-8. Lines
    // without any marker are skipped before they are parsed, so they are never counted as
    // malformed.
    EXPECT_EQ(state.malformedLines, 3);
    EXPECT_TRUE(state.requests.empty());
    // The one response item is the assistant message that quotes a marker. The agent_message event
    // that quotes one is read as an event and adds no request.
    EXPECT_EQ(state.responseItems, 1);
    ASSERT_TRUE(state.lastTs);
    // lastTs is the time of the agent_message line. The world_state line is later in time but was
    // skipped, so its time never reached the state.
    EXPECT_EQ(*state.lastTs, *VTDate::parse("2026-03-02T10:30:00Z"));  // the world_state line was never parsed
}

// ---------------------------------------------------------------------------------------
// Records

TEST_F(RolloutFiles, ALogIsOneCounterStreamNamedByItsFirstSessionMeta) {
    // A later "session_meta" changes neither the session nor its counters; only counts
    // that fall back start a new segment, whose request is the record's own counts.
    ParseState state = parse({
        meta("/work/alpha", "2026-03-02T10:00:00Z"),
        tokenCount(usage(100, 20, 10, 110)),
        tokenCount(usage(300, 50, 30, 330)),
        meta("/work/beta/", "2026-03-02T12:00:00Z"),
        tokenCount(usage(340, 50, 34, 374), "", "", "2026-03-02T12:01:00Z"),
        tokenCount(usage(40, 0, 4, 44), usage(25, 0, 2, 27), "", "2026-03-02T12:02:00Z"),  // restarted
        tokenCount(usage(50, 0, 5, 55), "", "", "2026-03-02T12:03:00Z"),
        tokenCount(usage(9, 0, 1, 10), "", "", "2026-03-02T12:04:00Z"),  // restarted, no own counts
    });
    ASSERT_EQ(state.requests.size(), 6u);
    // The second reading's input minus the first's: 300 - 100 = 200.
    EXPECT_EQ(dkey(state.requests[1], TokenKey::input), 200);
    EXPECT_EQ(dkey(state.requests[2], TokenKey::input), 40);  // the meta reset nothing
    // A running total of 44 below the previous 374 starts a new segment, whose request is the
    // record's own last counts (27) rather than 44.
    EXPECT_EQ(dkey(state.requests[3], TokenKey::total), 27);
    // The next reading continues the new segment: 55 - 44 = 11.
    EXPECT_EQ(dkey(state.requests[4], TokenKey::total), 11);
    // 10 falls back below 55 again, and with no own counts on the record its running total, 10, is
    // the request.
    EXPECT_EQ(dkey(state.requests[5], TokenKey::total), 10);
    // 374, then 27 + 11 from the restart, then 10.
    EXPECT_EQ(state.totals.totalTokens, 422);
    UsageTotals sum;
    for (const RequestDelta& request : state.requests) sum.add(request.d);
    EXPECT_EQ(sum, state.totals);
    EXPECT_EQ(state.started, VTDate::parse("2026-03-02T10:00:00Z"));
    // The project and cwd come from the first session_meta. The later one with /work/beta/ changes
    // neither of them.
    EXPECT_EQ(state.project, "alpha");
    EXPECT_EQ(state.cwd, "/work/alpha");
    EXPECT_EQ(state.source.raw, "cli");
    EXPECT_EQ(state.originator, "codex_cli_rs");
}

TEST_F(RolloutFiles, FinalizeIncludesTheOpenSegmentAndLeavesTheStateAlone) {
    const std::string path =
        write(meta() + "\n" + tokenCount(usage(100, 0, 10, 110)) + "\n" + tokenCount(usage(7, 0, 1, 8)) + "\n");
    ParseState state;
    ASSERT_TRUE(RolloutParser::updateState(path, state));
    const SessionResult result = RolloutParser::finalize(state, path, ToolKind::codex);
    // finalize adds the open segment to its result, 110 + 8 = 118, while the state itself still
    // holds 110 and a pending 8.
    EXPECT_EQ(result.totals.totalTokens, 118);
    EXPECT_EQ(result.path, path);
    EXPECT_EQ(result.requests.size(), 2u);
    ASSERT_TRUE(state.segCum);
    EXPECT_EQ((*state.segCum)[TokenKey::total], 8);
    EXPECT_EQ(state.totals.totalTokens, 110);
}

// ---------------------------------------------------------------------------------------
// Forks, sub-agents and continuation pages: each request counted once, in its own thread

namespace {
// A parent thread started on 2026-03-01 and forked on 2026-03-02 at 10:00:00.500 UTC.
constexpr int64_t kParentStart = 1772355600;     // seconds since 1970
constexpr int64_t kForkMillis = 1772445600500;   // milliseconds since 1970
const std::string kForkTime = "2026-03-02T10:00:00.500Z";

// A version-7 UUID made at `millis`, as Codex makes thread and turn ids.
std::string uuidV7(int64_t millis, int serial) {
    char text[40];
    // The millisecond time fills the first 48 bits, as 8 and 4 hex digits, then come the version
    // digit 7 and the serial. Ids made in the same millisecond still differ by their serial.
    std::snprintf(text, sizeof text, "%08llx-%04llx-7%03x-8000-%012x", (unsigned long long)(millis >> 16),
                  (unsigned long long)(millis & 0xFFFF), serial & 0xFFF, serial);
    return text;
}
// The child's id carries the fork's millisecond and the parent's id carries the parent's start, so
// the ids themselves tell which thread is older.
const std::string kChild = uuidV7(kForkMillis, 1);
const std::string kParent = uuidV7(kParentStart * 1000, 2);

// The envelope times of lines written `millis` after the fork.
std::string afterFork(int64_t millis) {
    const Date at{double(kForkMillis + millis) / 1000};
    char text[80];
    // gmtime_r works in whole seconds, so the milliseconds are printed separately from the integer
    // sum. afterFork(1000) therefore ends in ":01.500Z", one second after the fork.
    const time_t seconds = time_t(at.epoch);
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, (long long)((kForkMillis + millis) % 1000));
    return text;
}

// extra is spliced in just before the payload's closing brace, so it must start with a comma.
// millis moves only the envelope time: the payload timestamp always stays at the fork.
std::string childMeta(const std::string& extra, int64_t millis = 0) {
    return record("session_meta",
                  R"({"id":")" + kChild + R"(","timestamp":")" + kForkTime +
                      R"(","cwd":"/work/child","originator":"codex_exec","source":"exec")" + extra + "}",
                  afterFork(millis));
}
std::string forkedChildMeta(int64_t millis = 0) { return childMeta(R"(,"forked_from_id":")" + kParent + "\"", millis); }
// The parent's own id, cwd, originator and start, written one millisecond after the fork, as a
// fork copies its parent's first record.
std::string copiedParentMeta() {
    return record("session_meta",
                  R"({"id":")" + kParent + R"(","timestamp":"2026-03-01T09:00:00Z","cwd":"/work/parent",)"
                  R"("originator":"codex_cli_rs","source":"cli"})",
                  afterFork(1));
}
std::string turnContext(const std::string& turn, int64_t millis) {
    return record("turn_context", R"({"turn_id":")" + turn + R"(","model":"gpt-test"})", afterFork(millis));
}
std::string taskStarted(const std::string& turn, int64_t startedAt, int64_t millis) {
    std::string payload = R"({"type":"task_started")";
    // An empty turn leaves out turn_id, and the fork tests without turn ids then tell turns apart
    // by started_at in whole seconds alone.
    if (!turn.empty()) payload += R"(,"turn_id":")" + turn + "\"";
    payload += R"(,"started_at":)" + std::to_string(startedAt) + "}";
    return record("event_msg", payload, afterFork(millis));
}
// Every reading built here has a window of 10080 minutes, the length the weekly-window test
// prefers.
std::string limits(double usedPercent) {
    return R"({"primary":{"used_percent":)" + std::to_string(usedPercent) + R"(,"window_minutes":10080}})";
}
std::string withOrdinal(const std::string& line, int ordinal) {
    // Replaces the line's opening brace with an ordinal key and a comma, so the line must begin
    // with '{'.
    return "{\"ordinal\":" + std::to_string(ordinal) + "," + line.substr(1);
}

// The parent's two turns as a fork copies them: envelope times of the fork, the parent's
// turn ids and start times, its cumulative counts and its rate-limit readings (11 %). Its
// second turn began in the second the fork was made, 200 ms before it.
std::vector<std::string> copiedParentTurns() {
    // The first turn id is dated one second after the parent's start. The second is dated 200 ms
    // before the fork, inside the same second as the fork.
    const std::string first = uuidV7(kParentStart * 1000 + 1000, 3), second = uuidV7(kForkMillis - 200, 4);
    return {
        turnContext(first, 2),
        taskStarted(first, kParentStart + 1, 2),
        userMessage("the parent's question"),
        tokenCount(usage(1000, 0, 100, 1100), usage(1000, 0, 100, 1100), limits(11), afterFork(3)),
        turnContext(second, 3),
        taskStarted(second, kForkMillis / 1000, 3),
        tokenCount(usage(3000, 0, 300, 3300), usage(2000, 0, 200, 2200), limits(11), afterFork(4)),
    };
}

// The fork's own turn: its counters go on from the parent's 3300 with 550 and 770.
std::vector<std::string> ownTurn(bool withTurnId = true) {
    // Without a turn id this turn writes no turn_context, and its task_started starts one second
    // after the fork, later than every copied turn.
    const std::string turn = withTurnId ? uuidV7(kForkMillis + 100, 5) : "";
    std::vector<std::string> lines;
    if (withTurnId) lines.push_back(turnContext(turn, 100));
    lines.push_back(taskStarted(turn, kForkMillis / 1000 + 1, 100));
    lines.push_back(userMessage("the fork's question"));
    lines.push_back(assistantMessage("the fork's first answer", afterFork(900)));
    // 3850 - 3300 = 550, the fork's first response.
    lines.push_back(tokenCount(usage(3500, 0, 350, 3850), usage(500, 0, 50, 550), limits(22), afterFork(1000)));
    lines.push_back(assistantMessage("the fork's second answer", afterFork(1900)));
    // 4620 - 3850 = 770, so the fork's two requests add up to 550 + 770 = 1320.
    lines.push_back(tokenCount(usage(4200, 0, 420, 4620), usage(700, 0, 70, 770), limits(23), afterFork(2000)));
    return lines;
}

// A turn that begins with a compaction: before the turn's first response, Codex repeats the
// running total it holds, which for a fork is its parent's 3300 (with the parent's last
// response as the record's own counts).
std::vector<std::string> compactionFirst(std::vector<std::string> turn) {
    const auto question = std::find_if(turn.begin(), turn.end(), [](const std::string& line) {
        return line.find("the fork's question") != std::string::npos;
    });
    // The repeated 3300 is inserted just before the user question, at 150 ms, after task_started
    // at 100 ms and before the first answer.
    turn.insert(question, tokenCount(usage(3000, 0, 300, 3300), usage(2000, 0, 200, 2200), limits(22), afterFork(150)));
    return turn;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> lines;
    for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
    return lines;
}
}  // namespace

TEST_F(RolloutFiles, ForksAndSubAgentsCountOnlyTheirOwnRequests) {
    // Sub-agents' and continuation pages' lines carry ordinals, as paginated logs do.
    auto numbered = [](std::vector<std::string> lines, int from) {
        // Numbers the lines consecutively from `from`. In the paginated case the copied meta and
        // seven copied turn lines take ordinals 1 to 8, and the own turn starts at 9, which is the
        // meta's subagent_history_start_ordinal.
        for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = withOrdinal(lines[i], from + int(i));
        return lines;
    };
    const std::string subAgentSource =
        R"(,"source":{"subagent":{"thread_spawn":{"parent_thread_id":")" + kParent + R"(","depth":1}}})";
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::size_t requests;
        int64_t total;
        std::string firstMessage;
    };
    // Every case except the empty fork expects two requests totalling 1320. Copied parent counts,
    // repeated metas, a compaction's repeat of 3300, and a continuation page whose lines start
    // after ordinal 40 must all add nothing.
    const std::vector<Case> cases = {
        {"user fork", joined({{forkedChildMeta(), copiedParentMeta()}, copiedParentTurns(), ownTurn()}), 2, 1320,
         "the fork's question"},
        {"fork that repeats its own meta after the copies",
         joined({{forkedChildMeta(), copiedParentMeta()}, copiedParentTurns(),
                 {forkedChildMeta(5), tokenCount(usage(3000, 0, 300, 3300), "", "", afterFork(6))}, ownTurn()}),
         2, 1320, "the fork's question"},
        {"fork whose turns name no ids: told by their start in seconds",
         joined({{forkedChildMeta(), copiedParentMeta(), taskStarted("", kParentStart + 1, 2),
                  tokenCount(usage(3000, 0, 300, 3300), "", limits(11), afterFork(3))},
                 ownTurn(false)}),
         2, 1320, "the fork's question"},
        {"empty fork", joined({{forkedChildMeta(), copiedParentMeta()}, copiedParentTurns()}), 0, 0, ""},
        {"fork whose first turn begins with a compaction: its first reading holds the parent's total",
         joined({{childMeta(R"(,"forked_from_id":")" + kParent + R"(","history_base":{"thread_id":")" + kParent +
                            R"(","end_ordinal_exclusive":40})")},
                 compactionFirst(ownTurn())}),
         2, 1320, "the fork's question"},
        {"paginated sub-agent with copied history",
         joined({{withOrdinal(childMeta(R"(,"forked_from_id":")" + kParent + R"(","subagent_history_start_ordinal":9)" +
                                        subAgentSource),
                              0)},
                 numbered(joined({{copiedParentMeta()}, copiedParentTurns()}), 1), numbered(ownTurn(), 9)}),
         2, 1320, "the fork's question"},
        {"continuation page pointing at its earlier pages",
         joined({{withOrdinal(childMeta(R"(,"history_base":{"thread_id":")" + kParent + R"(","end_ordinal_exclusive":40})"), 40)},
                 numbered(ownTurn(), 41)}),
         2, 1320, "the fork's question"},
        {"sub-agent without copied history, counting from zero",
         {childMeta(subAgentSource), userMessage("the task"), assistantMessage("an answer", afterFork(900)),
          tokenCount(usage(500, 0, 50, 550), usage(500, 0, 50, 550), limits(22), afterFork(1000)),
          assistantMessage("another answer", afterFork(1900)),
          tokenCount(usage(1200, 0, 120, 1320), usage(700, 0, 70, 770), limits(23), afterFork(2000))},
         2, 1320, "the task"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseState state = parse(c.lines);
        const SessionResult result = RolloutParser::finalize(state, "fork.jsonl", ToolKind::codex);
        EXPECT_EQ(state.requests.size(), c.requests);
        EXPECT_EQ(result.totals.totalTokens, c.total);
        UsageTotals sum;
        for (const RequestDelta& request : state.requests) sum.add(request.d);
        EXPECT_EQ(sum, result.totals);
        if (c.requests > 0) {
            // The first request is always the fork's 550, so neither the copied 3300 nor any
            // copied turn ever becomes a request of the child.
            EXPECT_EQ(dkey(state.requests[0], TokenKey::total), 550);
        }
        // The child's identity, whatever the copies say.
        EXPECT_EQ(state.cwd, "/work/child");
        EXPECT_EQ(state.originator, "codex_exec");
        // The start is the payload timestamp of the child's first meta, even in the case where a
        // later copy of that meta has a later envelope time.
        EXPECT_EQ(state.started, VTDate::parse(kForkTime));
        EXPECT_EQ(state.firstUserMessage.value_or(""), c.firstMessage);
        // No rate-limit reading from the copies: the day's first sample is the child's.
        if (c.requests == 0) {
            // With only copied lines, the copied readings at 11 % give neither a daily sample nor
            // a last reading, and with no request the state is not usable.
            EXPECT_TRUE(state.rlDaily.empty());
            EXPECT_FALSE(state.lastRateLimit);
            EXPECT_FALSE(RolloutParser::usable(state));
            continue;
        }
        ASSERT_EQ(state.rlDaily.size(), 1u);
        // One day's sample, and it is the child's first reading at 22 %, not the copied 11 %.
        EXPECT_EQ(state.rlDaily.begin()->second.usedPercent, 22);
        EXPECT_EQ(state.lastRateLimit->usedPercent, 23);
    }
}

TEST_F(RolloutFiles, AReadingWhoseCountsDidNotGrowIsNoRequest) {
    // A turn that begins with a compaction repeats the running total, and again after the
    // compaction; older releases repeat it after many responses.
    const ParseState state = parse({
        meta(),
        userMessage("the question"),
        assistantMessage("an answer"),
        tokenCount(usage(100, 20, 10, 110), usage(100, 20, 10, 110), limits(10), "2026-03-02T10:01:00Z"),
        callOutput("c1", "a tool's long output, context of the next request"),
        tokenCount(usage(100, 20, 10, 110), usage(100, 20, 10, 110), limits(12), "2026-03-02T10:02:00Z"),
        record("compacted", R"({"message":"summary","window_id":"w2","compaction_response_id":"r1",)"
                            R"("latest_token_usage_record":{"response_id":"r1","usage":{"total_tokens":110}}})"),
        tokenCount(usage(100, 20, 10, 110), usage(60, 0, 0, 60), limits(13), "2026-03-02T10:03:00Z"),
        assistantMessage("a second answer"),
        tokenCount(usage(300, 50, 30, 330), usage(200, 30, 20, 220), limits(14), "2026-03-02T10:04:00Z"),
        tokenCount(usage(300, 50, 30, 330), usage(200, 30, 20, 220), limits(15), "2026-03-03T00:01:00Z"),
    });
    // Readings of 110, 110, 110 and 330, then 330 again on the next day, give two requests: 110,
    // and then 330 - 110 = 220 from its own counts.
    const SessionResult result = RolloutParser::finalize(state, "rollout.jsonl", ToolKind::codex);
    ASSERT_EQ(result.requests.size(), 2u);
    EXPECT_EQ(result.requests[1].d, (TokenCounts{{200, 30, 0, 20, 0, 220}, 0x3f}));
    EXPECT_EQ(result.totals.totalTokens, 330);
    // The context read before the repeats belongs to the next request.
    EXPECT_EQ(result.requests[1].dominant, Atom::of("tool:result"));
    EXPECT_GT(result.tools.at("tool:result").attribInput, 0);
    // The repeats' rate limits are readings all the same.
    EXPECT_EQ(state.lastRateLimit->usedPercent, 15);
    EXPECT_EQ(state.rlDaily.at("2026-03-03").usedPercent, 15);
}

TEST_F(RolloutFiles, CopiedItemsAreContextOfTheForksFirstRequestButNotItsCalls) {
    const ParseState state = parse(joined({
        {forkedChildMeta(), copiedParentMeta()},
        {functionCall("apply_patch", "p1", R"("{}")"), callOutput("p1", "done")},
        copiedParentTurns(),
        ownTurn(),
    }));
    ASSERT_EQ(state.requests.size(), 2u);
    // The copied apply_patch call counts no call in the fork, but its bytes are input context of
    // the fork's first request, and it gets no output because it is not the fork's own response.
    EXPECT_EQ(toolsOf(state).at("tool:apply_patch").calls, 0);
    EXPECT_GT(toolsOf(state).at("tool:apply_patch").attribInput, 0);
    EXPECT_EQ(toolsOf(state).at("tool:apply_patch").attribOutput, 0);
}

// ---------------------------------------------------------------------------------------
// Responses counted by their records, when they came

namespace {
// A record of a response that `thread` received, as Codex writes one when the response comes.
// Each response has an id of its own, here made from its time unless one is given; an empty
// thread or id is left out.
std::string responseRecord(const std::string& ts, const std::string& thread = "s1",
                           const std::string& counts = usage(100, 0, 10, 110),
                           const std::optional<std::string>& id = std::nullopt) {
    std::string payload = "{";
    if (!thread.empty()) payload += R"("thread_id":")" + thread + R"(",)";
    // Without an id, each record's id is "resp@" followed by its time, so two records at the same
    // time share an id. An explicitly empty id leaves the key out.
    const std::string responseId = id.value_or("resp@" + ts);
    if (!responseId.empty()) payload += R"("response_id":")" + responseId + R"(",)";
    return record("token_usage_record", payload + R"("usage":)" + counts + "}", ts);
}

// The total tokens of each request of a session, whose totals must be their sum.
std::vector<int64_t> requestTotals(const SessionResult& result) {
    std::vector<int64_t> totals;
    UsageTotals sum;
    for (const RequestDelta& request : result.requests) {
        // Collects each request's total and checks that the result's totals equal their sum, so no
        // test case can pass with totals counted apart from the requests.
        totals.push_back(request.d[TokenKey::total]);
        sum.add(request.d);
    }
    EXPECT_EQ(result.totals, sum);
    return totals;
}

// Times as seconds since 1970, which a failing test prints.
using Times = std::vector<std::optional<double>>;

Times requestTimes(const std::vector<RequestDelta>& requests) {
    Times times;
    for (const RequestDelta& request : requests)
        times.push_back(request.ts ? std::optional(request.ts->epoch) : std::nullopt);
    return times;
}

Times timesOf(const std::vector<std::string>& texts) {
    Times times;
    for (const std::string& text : texts) {
        const std::optional<Date> time = VTDate::parse(text);
        times.push_back(time ? std::optional(time->epoch) : std::nullopt);
    }
    return times;
}
}  // namespace

TEST_F(RolloutFiles, ARequestIsDatedWhenItsResponseCameNotWhenItsToolRanOrWasApproved) {
    // Three responses of one turn, each recorded as it came: the first asked for a 4-second
    // command that ran across midnight UTC, the second for one that waited 30 seconds for
    // the user's approval. Each token count was written after the command.
    const std::string path = test::fixture("codex-response-times-across-midnight.jsonl").string();
    const std::optional<ParseState> state = RolloutParser::parseFile(path);
    ASSERT_TRUE(state);
    const SessionResult result = RolloutParser::finalize(*state, path, ToolKind::codex);
    // The first response came before midnight UTC and the other two after it, each dated by its
    // own record rather than by the token count written after its tool ran.
    EXPECT_EQ(requestTimes(state->requests),
              timesOf({"2026-12-14T23:59:58.757Z", "2026-12-15T00:00:05.103Z", "2026-12-15T00:00:36.309Z"}));
    const Aggregates sums({result}, 1, std::nullopt);
    // Daily sums split at midnight UTC: 5578 falls on the first day and the other two responses'
    // 11587 on the next.
    EXPECT_EQ(sums.daily, (std::map<std::string, int64_t>{{"2026-12-14", 5578}, {"2026-12-15", 11587}}));

    // The rest of the session keeps the times of its lines: the rate limits are the token
    // count's reading, made when it was written.
    EXPECT_EQ(state->started, VTDate::parse("2026-12-14T23:59:40.096Z"));
    EXPECT_EQ(state->lastTs, VTDate::parse("2026-12-15T00:00:36.330Z"));
    ASSERT_EQ(state->rlDaily.size(), 1u);
    // The day's sample takes the time of the token count line that carried it, not the time of any
    // response record.
    EXPECT_EQ(state->rlDaily.at("2026-12-15").ts, *VTDate::parse("2026-12-15T00:00:02.893Z"));

    // The parse cache restores the same times.
    const std::optional<std::string> cached = CachedFile(result, 0, 0, 0, std::nullopt, true).encode();
    ASSERT_TRUE(cached);
    const std::optional<CachedFile> decoded = CachedFile::decode(*cached);
    ASSERT_TRUE(decoded);
    const SessionResult restored = decoded->toSessionResult();
    EXPECT_EQ(requestTimes(restored.requests), requestTimes(result.requests));
}

TEST_F(RolloutFiles, WhichResponseRecordDatesARequest) {
    // A record of the parent's thread written at the fork: in the fork's file it must date neither
    // of the fork's own requests.
    const std::string copiedRecord = responseRecord(afterFork(5), kParent);
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::vector<std::string> times;  // of the requests
    };
    const std::vector<Case> cases = {
        {"a log without response records: the token count's time",
         {meta(), tokenCount(usage(100, 0, 10, 110), "", "", "2026-03-02T10:01:00Z")},
         {"2026-03-02T10:01:00Z"}},
        {"two responses recorded before one token count: each when it came",
         {meta(), responseRecord("2026-03-02T10:00:50Z"), responseRecord("2026-03-02T10:00:55Z"),
          tokenCount(usage(200, 0, 20, 220), "", "", "2026-03-02T10:01:00Z")},
         {"2026-03-02T10:00:50Z", "2026-03-02T10:00:55Z"}},
        {"responses recorded before readings that repeat the total, then a reading without a record",
         {meta(), responseRecord("2026-03-02T10:00:50Z"),
          tokenCount(usage(100, 0, 10, 110), "", "", "2026-03-02T10:01:00Z"), responseRecord("2026-03-02T10:01:10Z"),
          tokenCount(usage(100, 0, 10, 110), "", "", "2026-03-02T10:01:20Z"),
          tokenCount(usage(300, 0, 30, 330), "", "", "2026-03-02T10:01:30Z")},
         {"2026-03-02T10:00:50Z", "2026-03-02T10:01:10Z", "2026-03-02T10:01:30Z"}},
        {"a response whose token count never came", {meta(), responseRecord("2026-03-02T10:00:50Z")},
         {"2026-03-02T10:00:50Z"}},
        {"a response of another thread: the token count's time",
         {meta(), responseRecord("2026-03-02T10:00:50Z", "s2"),
          tokenCount(usage(100, 0, 10, 110), "", "", "2026-03-02T10:01:00Z")},
         {"2026-03-02T10:01:00Z"}},
        {"a record without a time dates nothing, not even the request of the record before it: "
         "its own request takes the token count's time",
         {meta(), responseRecord("2026-03-02T10:00:40Z"), responseRecord("not a time"),
          tokenCount(usage(200, 0, 20, 220), "", "", "2026-03-02T10:01:00Z")},
         {"2026-03-02T10:00:40Z", "2026-03-02T10:01:00Z"}},
        {"a record without a time whose token count never came", {meta(), responseRecord("not a time")}, {"none"}},
        {"a record that says no usage counts nothing: the token count's time",
         {meta(), record("token_usage_record", R"({"thread_id":"s1","response_id":"resp"})", "2026-03-02T10:00:50Z"),
          tokenCount(usage(100, 0, 10, 110), "", "", "2026-03-02T10:01:00Z")},
         {"2026-03-02T10:01:00Z"}},
        {"a fork's copy of its parent's record",
         joined({{forkedChildMeta(), copiedParentMeta()}, copiedParentTurns(), {copiedRecord}, ownTurn()}),
         {afterFork(1000), afterFork(2000)}},
        {"a fork's copy of its parent's record that names no thread",
         joined({{forkedChildMeta(), copiedParentMeta()},
                 copiedParentTurns(),
                 {responseRecord(afterFork(5), "", usage(2000, 0, 200, 2200))},
                 ownTurn()}),
         {afterFork(1000), afterFork(2000)}},
    };
    // For each case, the requests' times in order must equal the listed times. "none" and "not a
    // time" both stand for a request without a time.
    for (const Case& c : cases) EXPECT_EQ(requestTimes(parse(c.lines).requests), timesOf(c.times)) << c.name;
}

// Codex records a response when it comes, and writes its token count once the tool the
// response asked for has run. A process that dies meanwhile writes no token count, and the
// running totals of its resumed turns leave the response out.
TEST_F(RolloutFiles, AResponseCountsOnceByItsRecordWhateverEndsItsTurn) {
    struct Case {
        std::string name;
        std::string fixture;
        std::vector<std::string> times;  // of the requests
        std::map<std::string, int64_t> daily;
        int64_t calls;
    };
    const std::vector<Case> cases = {
        {"the process died while the tool ran; the thread was resumed after midnight",
         "codex-process-died-while-a-tool-ran-then-resumed.jsonl",
         {"2026-12-14T23:58:10.100Z", "2026-12-14T23:58:15.103Z", "2026-12-15T00:03:22.309Z"},
         {{"2026-12-14", 5578 + 5763}, {"2026-12-15", 5824}},
         2},
        {"the record is the log's last line while its tool runs, or for good",
         "codex-response-recorded-while-its-tool-runs.jsonl",
         {"2026-12-14T23:59:58.757Z"},
         {{"2026-12-14", 5578}},
         1},
        {"each token count came after its tool, across midnight and an approval wait",
         "codex-response-times-across-midnight.jsonl",
         {"2026-12-14T23:59:58.757Z", "2026-12-15T00:00:05.103Z", "2026-12-15T00:00:36.309Z"},
         {{"2026-12-14", 5578}, {"2026-12-15", 5763 + 5824}},
         2},
        {"two writers of the thread, the first response's record met three times, the third's "
         "token count not yet written",
         "codex-two-writers-of-one-thread.jsonl",
         {"2026-12-15T10:00:10.000Z", "2026-12-15T10:00:12.000Z", "2026-12-15T10:00:30.000Z"},
         {{"2026-12-15", 110 + 55 + 77}},
         0},
        {"the same, the token count of the second writer's response written first",
         "codex-two-writers-the-second-counted-first.jsonl",
         {"2026-12-15T10:00:10.000Z", "2026-12-15T10:00:12.000Z", "2026-12-15T10:00:30.000Z"},
         {{"2026-12-15", 110 + 55 + 77}},
         0},
        {"records a token above their token counts; a process that died while its tool ran, and a "
         "resumed turn's response that only its token count tells",
         "codex-record-and-token-count-differ-by-a-token.jsonl",
         {"2026-12-16T09:00:10.100Z", "2026-12-16T09:00:15.103Z", "2026-12-16T09:00:17.103Z",
          "2026-12-16T09:05:22.312Z"},
         {{"2026-12-16", 5578 + 5763 + 6000 + 300}},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::fixture(c.fixture).string();
        const std::optional<ParseState> state = RolloutParser::parseFile(path);
        ASSERT_TRUE(state);
        const SessionResult result = RolloutParser::finalize(*state, path, ToolKind::codex);
        // Each case names, in order, the time of every request, including responses whose token
        // count never came or whose resumed turn left them out of the running totals.
        EXPECT_EQ(requestTimes(result.requests), timesOf(c.times));
        EXPECT_EQ(Aggregates({result}, 1, std::nullopt).daily, c.daily);
        UsageTotals sum;
        for (const RequestDelta& request : result.requests) {
            sum.add(request.d);
            // Every request in these logs takes the model its turn named, including requests
            // counted from a record alone.
            EXPECT_EQ(request.model, Atom::of("gpt-5.5"));
        }
        EXPECT_EQ(result.totals, sum);
        int64_t calls = 0;
        for (const auto& [label, stat] : result.tools) calls += stat.calls;
        // The sum of the call counters over all labels. The two-writer logs expect zero calls.
        EXPECT_EQ(calls, c.calls);
        // A response's context is what came before it, not the output of the tool it asked for.
        ASSERT_FALSE(result.requests.empty());
        // Each log's first request is dominated by the user's messages that came before it, not by
        // the output of the tool that its response asked for.
        EXPECT_EQ(result.requests[0].dominant, Atom::of("user messages"));
    }
}

// Where a token count's running total grew by other counts than the records before it, each
// record counts its response: it is that response's own usage.
TEST_F(RolloutFiles, WhereRecordsAndTheirTokenCountDisagreeTheRecordsCount) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::vector<int64_t> requests;  // total tokens of each
        int64_t total;
    };
    // First case: records of 110, 175 and 110 give 395, although the readings end at 220. Second:
    // three records of 110 against a reading that grew by 110 give 330. Fourth: the other thread's
    // 77 is ignored, and the reading counts its own 110.
    const std::vector<Case> cases = {
        {"a compaction recorded, then a reading that repeats the old total",
         {meta(), responseRecord("2026-03-02T10:00:10Z"), tokenCount(usage(100, 0, 10, 110)),
          responseRecord("2026-03-02T10:00:20Z", "s1", usage(170, 120, 5, 175)), tokenCount(usage(100, 0, 10, 110)),
          responseRecord("2026-03-02T10:00:30Z"), tokenCount(usage(200, 0, 20, 220))},
         {110, 175, 110},
         395},
        {"the process died after a response; the resumed turn's totals leave it out",
         {meta(), responseRecord("2026-03-02T10:00:10Z"), tokenCount(usage(100, 0, 10, 110)),
          responseRecord("2026-03-02T10:00:20Z"), responseRecord("2026-03-02T10:05:00Z"),
          tokenCount(usage(200, 0, 20, 220))},
         {110, 110, 110},
         330},
        {"a fork's first reading holds its parent's total and no counts of its own",
         joined({{forkedChildMeta(), copiedParentMeta()},
                 copiedParentTurns(),
                 {taskStarted(uuidV7(kForkMillis + 100, 5), kForkMillis / 1000 + 1, 100),
                  responseRecord(afterFork(900), kChild, usage(500, 0, 50, 550)),
                  tokenCount(usage(3500, 0, 350, 3850), "", limits(22), afterFork(1000))}}),
         {550},
         550},
        {"a record of another thread, and a token count that counts its own response",
         {meta(), responseRecord("2026-03-02T10:00:10Z", "s2", usage(70, 0, 7, 77)),
          tokenCount(usage(100, 0, 10, 110))},
         {110},
         110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseState state = parse(c.lines);
        const SessionResult result = RolloutParser::finalize(state, "rollout.jsonl", ToolKind::codex);
        // The requests' totals, in order, must equal the records' figures, whatever the token
        // counts' running totals say.
        EXPECT_EQ(requestTotals(result), c.requests);
        EXPECT_EQ(result.totals.totalTokens, c.total);
    }
}

// A response counts once, by its id, whichever token count takes it up. Codex refuses a
// second writer of a thread, but a record met twice, or records before token counts that are
// not theirs, as a second writer would leave them, count each response once all the same.
TEST_F(RolloutFiles, EachResponseCountsOnceByItsId) {
    const std::string first = usage(100, 0, 10, 110), second = usage(50, 0, 5, 55);
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::vector<int64_t> requests;  // total tokens of each
    };
    // In these cases, a record met twice counts once by its id. A reading that grew by 110 while
    // only a 550 record waited counts both. A record one token above its reading is the same
    // response, counted by the record's figures. A reading of 300 against a waiting 5000 counts
    // both.
    const std::vector<Case> cases = {
        {"a record met twice before its token count",
         {meta(), responseRecord("2026-03-02T10:00:10Z", "s1", usage(1000, 0, 10, 1010), "resp_1"),
          responseRecord("2026-03-02T10:00:11Z", "s1", usage(1000, 0, 10, 1010), "resp_1"),
          tokenCount(usage(1000, 0, 10, 1010))},
         {1010}},
        {"a record met again after its token count",
         {meta(), responseRecord("2026-03-02T10:00:10Z", "s1", first, "resp_1"), tokenCount(first, first),
          responseRecord("2026-03-02T10:01:10Z", "s1", first, "resp_1")},
         {110}},
        {"two records before two token counts, the second after the counters restarted",
         {meta(), responseRecord("2026-03-02T10:00:10Z", "s1", first, "resp_1"),
          responseRecord("2026-03-02T10:00:20Z", "s1", second, "resp_2"), tokenCount(first, first),
          tokenCount(second, second)},
         {110, 55}},
        {"the same, the second token count telling no counts of its own",
         {meta(), responseRecord("2026-03-02T10:00:10Z", "s1", first, "resp_1"),
          responseRecord("2026-03-02T10:00:20Z", "s1", second, "resp_2"), tokenCount(first, first),
          tokenCount(second)},
         {110, 55}},
        {"records without an id count each, as they always did",
         {meta(), responseRecord("2026-03-02T10:00:10Z", "s1", first, ""),
          responseRecord("2026-03-02T10:00:20Z", "s1", first, ""), tokenCount(usage(200, 0, 20, 220))},
         {110, 110}},
        {"a token count that grew by no record waiting counts its own response",
         {meta(), responseRecord("2026-03-02T10:00:10Z", "s1", usage(500, 0, 50, 550), "resp_1"),
          tokenCount(first)},
         {550, 110}},
        {"two writers, the token count of the response recorded second coming first: the other's "
         "running total grew by less than its own usage",
         {meta(), responseRecord("2026-03-02T10:00:10Z", "s1", first, "resp_1"),
          responseRecord("2026-03-02T10:00:20Z", "s1", second, "resp_2"), tokenCount(second, second),
          tokenCount(first, first)},
         {110, 55}},
        // Two accounts of one response that differ by a token are one response, counted by its
        // record's figures (the session's totals are its requests').
        {"a record one cached input token above its token count, which tells its own usage",
         {meta(), responseRecord("2026-03-02T10:00:10Z", "s1", usage(1000, 0, 10, 1010), "resp_1"),
          tokenCount(usage(1000, 0, 10, 1010), usage(1000, 0, 10, 1010)),
          responseRecord("2026-03-02T10:00:20Z", "s1", usage(2000, 1501, 20, 2020), "resp_2"),
          tokenCount(usage(3000, 1500, 30, 3030), usage(2000, 1500, 20, 2020))},
         {1010, 2020}},
        {"a record one reasoning token above what its token count grew by, which tells no usage of its own",
         {meta(), responseRecord("2026-03-02T10:00:10Z", "s1", usage(1000, 0, 10, 1010), "resp_1"),
          tokenCount(usage(1000, 0, 10, 1010)),
          responseRecord("2026-03-02T10:00:20Z", "s1", usage(2000, 1500, 21, 2021, 5), "resp_2"),
          tokenCount(usage(3000, 1500, 30, 3030, 4))},
         {1010, 2021}},
        {"a token count far from the record of a response that died waiting counts its own response",
         {meta(), responseRecord("2026-03-02T10:00:10Z", "s1", usage(4900, 0, 100, 5000), "resp_1"),
          tokenCount(usage(290, 0, 10, 300), usage(290, 0, 10, 300))},
         {5000, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // finalize's requests, in order, must carry exactly the listed totals, and requestTotals
        // also checks that the session's totals are their sum.
        EXPECT_EQ(requestTotals(RolloutParser::finalize(parse(c.lines), "rollout.jsonl", ToolKind::codex)), c.requests);
    }
}

// Responses whose token counts never came wait for good; a token count looks through the 64
// newest only, so that a log full of them costs each token count the same.
TEST_F(RolloutFiles, ATokenCountLooksForItsResponseAmongTheNewestRecordedOnes) {
    const std::string counted = usage(100, 0, 10, 110), neverCounted = usage(500, 0, 50, 550);
    // With 63 later records, resp_first is still among the 64 newest and the token count matches
    // it. With 64, it has dropped out of reach.
    for (const int later : {63, 64}) {
        SCOPED_TRACE(std::to_string(later) + " responses recorded after it");
        std::vector<std::string> lines = {meta(), responseRecord("2026-03-02T10:00:00Z", "s1", counted, "resp_first")};
        for (int i = 0; i < later; ++i)
            lines.push_back(responseRecord("2026-03-02T10:00:01Z", "s1", neverCounted, "resp_" + std::to_string(i)));
        lines.push_back(tokenCount(counted, counted));
        const ParseState state = parse(lines);
        const bool foundIt = later < 64;
        // Each never-counted record is a request of its own. With 63, that gives 1 + 63 requests.
        // With 64, it gives 1 + 64 plus the token count's own request, so 66.
        EXPECT_EQ(state.requests.size(), std::size_t(1 + later + (foundIt ? 0 : 1)));
        // The totals follow the same cases: 110 + 63 × 550 with 63, and 110 + 64 × 550 + 110 with
        // 64, where resp_first is counted twice, once by its record and once by the token count.
        EXPECT_EQ(RolloutParser::finalize(state, "rollout.jsonl", ToolKind::codex).totals.totalTokens,
                  110 + later * 550 + (foundIt ? 0 : 110));
    }
}

TEST_F(RolloutFiles, SessionMetaWithoutPayloadTakesDefaults) {
    // A session_meta without a payload still marks the metadata as set. The start comes from the
    // envelope time, cwd and project become "?", and originator and source stay empty.
    ParseState state = parse({R"({"timestamp":"2026-03-02T09:00:00Z","type":"session_meta"})"});
    EXPECT_TRUE(state.metaSet);
    EXPECT_EQ(state.cwd, "?");
    EXPECT_EQ(state.project, "?");
    EXPECT_EQ(state.originator, "");
    EXPECT_EQ(state.source, SourceInfo{});
    EXPECT_EQ(state.started, VTDate::parse("2026-03-02T09:00:00Z"));
}

TEST_F(RolloutFiles, UsableNeedsMetadataAndARequest) {
    EXPECT_FALSE(RolloutParser::usable(parse({meta()})));
    EXPECT_FALSE(RolloutParser::usable(parse({tokenCount(usage(1, 0, 1, 2))})));
    // The order of the two lines does not matter: a request before the metadata still makes the
    // state usable once both have been read.
    EXPECT_TRUE(RolloutParser::usable(parse({tokenCount(usage(1, 0, 1, 2)), meta()})));
}

TEST_F(RolloutFiles, TokenCountsWithoutTotalsAreIgnoredWithTheirRateLimits) {
    const std::string limits = R"({"primary":{"used_percent":5,"window_minutes":10080}})";
    ParseState state = parse({
        meta(),
        record("event_msg", R"({"type":"token_count","info":null,"rate_limits":)" + limits + "}"),
        record("event_msg", R"({"type":"token_count","info":{"total_token_usage":[]},"rate_limits":)" + limits + "}"),
        tokenCount(usage(10, 0, 1, 11)),
    });
    ASSERT_EQ(state.requests.size(), 1u);
    EXPECT_FALSE(state.lastRateLimit);
    EXPECT_TRUE(state.sawRequests);
}

TEST_F(RolloutFiles, NumbersOutsideTheCountRangeReadAsMissing) {
    ParseState state = parse({
        meta(),
        tokenCount(R"({"input_tokens":1e30,"cached_input_tokens":18446744073709551615,"output_tokens":12.9,)"
                   R"("reasoning_output_tokens":true,"total_tokens":-9223372036854775808})",
                   R"({"output_tokens":1e300})"),
        tokenCount(R"({"input_tokens":-1,"output_tokens":20,"total_tokens":30})", R"({"output_tokens":-4})"),
    });
    ASSERT_EQ(state.requests.size(), 2u);
    const TokenCounts& d = state.requests[0].d;
    EXPECT_EQ(d[TokenKey::input], 0);
    EXPECT_EQ(d[TokenKey::cachedInput], 0);
    EXPECT_EQ(d[TokenKey::output], 12);
    EXPECT_EQ(d[TokenKey::reasoningOutput], 0);
    EXPECT_EQ(d[TokenKey::total], 0);  // a negative count is no count
    EXPECT_EQ(d.present, 0x3f);
    // The session totals are the second reading's running totals, with the -1 input read as zero.
    EXPECT_EQ(state.totals, (UsageTotals{0, 0, 0, 20, 0, 30}));
}

TEST_F(RolloutFiles, ModelComesFromTurnContextAndThreadSettings) {
    ParseState state = parse({
        meta(),
        tokenCount(usage(1, 0, 1, 2)),
        record("turn_context", R"({"cwd":"/w","model":"gpt-5.3-codex","effort":"high"})"),
        tokenCount(usage(2, 0, 2, 4)),
        record("event_msg", R"({"type":"thread_settings_applied","thread_settings":{"model":"gpt-5.5"}})"),
        tokenCount(usage(3, 0, 3, 6)),
        record("turn_context", R"({"model":7})"),  // not text: no change
        tokenCount(usage(4, 0, 4, 8)),
    });
    ASSERT_EQ(state.requests.size(), 4u);
    // The first request comes before any model was named. A numeric model in the last turn_context
    // leaves gpt-5.5 in place for the fourth request.
    EXPECT_FALSE(state.requests[0].model);
    EXPECT_EQ(state.requests[1].model.str(), "gpt-5.3-codex");
    EXPECT_EQ(state.requests[2].model.str(), "gpt-5.5");
    EXPECT_EQ(state.requests[3].model.str(), "gpt-5.5");
    EXPECT_EQ(state.model, "gpt-5.5");
}

TEST_F(RolloutFiles, FirstUserMessageSkipsInjectedTexts) {
    ParseState state = parse({
        meta(),
        userMessage("<environment_context>cwd</environment_context>"),
        userMessage("# AGENTS.md instructions for /work/alpha\\n\\nBe brief."),
        record("response_item", R"({"type":"message","role":"system","content":"system text"})"),
        record("response_item", R"({"type":"message","role":"assistant","content":"hello"})"),
        userMessage("  fix the build\\n"),
        userMessage("later"),
    });
    // Injected environment and instruction texts, system text and the assistant's message are
    // passed over. The first real user text is trimmed of its spaces and its trailing escaped
    // newline.
    EXPECT_EQ(state.firstUserMessage, "fix the build");
}

struct WindowCase {
    std::string name;
    std::string limits;
    std::optional<double> usedPercent;
    std::optional<int64_t> windowMinutes;
};

TEST_F(RolloutFiles, RateLimitsReadTheWeeklyWindow) {
    // The expected picks follow nearness to 10080 minutes: 10079 beats 299, 10000 and 10160 tie
    // and the primary wins, the largest int64 beats the smallest, and a window with no length
    // loses to the primary.
    const std::vector<WindowCase> cases = {
        {"five hours then a week",
         R"({"primary":{"used_percent":1,"window_minutes":300},"secondary":{"used_percent":2,"window_minutes":10080}})", 2,
         10080},
        {"weekly first, none second", R"({"primary":{"used_percent":3,"window_minutes":10080},"secondary":null})", 3,
         10080},
        {"old lengths",
         R"({"primary":{"used_percent":1,"window_minutes":299},"secondary":{"used_percent":4,"window_minutes":10079}})", 4,
         10079},
        {"no lengths", R"({"primary":{"used_percent":5},"secondary":{"used_percent":6}})", 5, std::nullopt},
        {"a tie", R"({"primary":{"used_percent":7,"window_minutes":10000},"secondary":{"used_percent":8,"window_minutes":10160}})",
         7, 10000},
        {"only the second", R"({"primary":null,"secondary":{"used_percent":9,"window_minutes":300}})", 9, 300},
        {"second without length", R"({"primary":{"used_percent":10,"window_minutes":300},"secondary":{"used_percent":11}})",
         10, 300},
        {"extreme lengths",
         R"({"primary":{"used_percent":12,"window_minutes":-9223372036854775808},"secondary":{"used_percent":13,"window_minutes":9223372036854775807}})",
         13, std::numeric_limits<int64_t>::max()},
    };
    for (const auto& c : cases) {
        ParseState state = parse({meta(), tokenCount(usage(1, 0, 1, 2), "", c.limits)});
        ASSERT_TRUE(state.lastRateLimit) << c.name;
        EXPECT_EQ(state.lastRateLimit->usedPercent, c.usedPercent) << c.name;
        EXPECT_EQ(state.lastRateLimit->windowMinutes, c.windowMinutes) << c.name;
        ASSERT_EQ(state.rlDaily.size(), 1u) << c.name;
        // Each case also gives the day one sample, whose percent is the chosen window's percent.
        EXPECT_EQ(state.rlDaily.begin()->second.usedPercent, *c.usedPercent) << c.name;
    }
}

TEST_F(RolloutFiles, RateLimitReadingsAndDailySamples) {
    ParseState state = parse({
        meta(),
        tokenCount(usage(1, 0, 1, 2), "",
                   R"({"primary":{"used_percent":10.5,"window_minutes":10080,"resets_at":1772355703.9},"plan_type":"plus"})",
                   "2026-03-02T10:00:00Z"),
        tokenCount(usage(2, 0, 2, 4), "", R"({"primary":{"used_percent":12}})", "2026-03-02T23:59:00Z"),
        tokenCount(usage(3, 0, 3, 6), "", R"({"primary":{"used_percent":14}})", "2026-03-03T00:01:00Z"),
        tokenCount(usage(4, 0, 4, 8), "", R"(null)", "2026-03-03T00:02:00Z"),  // keeps the reading
        tokenCount(usage(5, 0, 5, 10), "", R"({"plan_type":"pro"})", "2026-03-04T00:00:00Z"),
    });
    ASSERT_EQ(state.rlDaily.size(), 2u);
    // A day keeps its first sample: 10.5 from 10:00, not the 12 read at 23:59. The fractional
    // resets_at of .9 is cut to a whole second.
    const RateSample& first = state.rlDaily.at("2026-03-02");
    EXPECT_EQ(first.usedPercent, 10.5);
    EXPECT_EQ(first.resetsAt, 1772355703);
    EXPECT_EQ(first.ts, *VTDate::parse("2026-03-02T10:00:00Z"));
    EXPECT_EQ(state.rlDaily.at("2026-03-03").usedPercent, 14);
    // A reading without a window holds only the plan and takes no sample.
    EXPECT_EQ(state.lastRateLimit, (RateLimitInfo{std::nullopt, std::nullopt, std::nullopt, "pro"}));
}

// ---------------------------------------------------------------------------------------
// Labels and attribution through whole files

TEST_F(RolloutFiles, CallLabels) {
    ParseState state = parse({
        meta(),
        functionCall("exec_command", "c1", R"("{\"cmd\":\"npm install\"}")"),
        callOutput("c1", "added 3 packages"),
        functionCall("shell", "c2", R"("{\"cmd\":\"(cd x\"}")"),
        callOutput("c2", "ok"),
        functionCall("shell", "c3", R"("{\"cmd\":[]}")"),  // no command word
        functionCall("exec", "c4", R"("not json")"),
        functionCall("apply_patch", "c5", R"("{}")"),
        functionCall("apply_patch", "c5", R"("{}")"),  // the first call keeps the id
        callOutput("unknown", "?"),
        record("response_item", R"({"type":"custom_tool_call","name":"exec","call_id":"c6","input":"ls -la"})"),
        record("response_item", R"({"type":"web_search_call","action":{"query":"x"}})"),
        record("response_item", R"({"type":"local_shell_call","action":{"command":["ls"]}})"),
        record("response_item", R"({"type":"function_call","arguments":"{}"})"),  // no id, no name
        tokenCount(usage(1000, 0, 100, 1100)),
    });
    EXPECT_EQ(labelOf(state, "c1"), "Shell · Package installs · npm");
    // The two calls counted under tool:shell below must be c3 and the local_shell_call, since the
    // ls label counts only c6.
    EXPECT_EQ(labelOf(state, "c2"), "Shell · Other commands");
    EXPECT_EQ(labelOf(state, "c3"), "tool:shell");
    EXPECT_EQ(labelOf(state, "c4"), "exec");
    // Both apply_patch calls are counted, but the id keeps the label of the call that named it
    // first.
    EXPECT_EQ(labelOf(state, "c5"), "tool:apply_patch");
    EXPECT_EQ(labelOf(state, "c6"), "Shell · File & text reads · ls");
    const std::vector<std::pair<std::string, int64_t>> calls = {
        {"Shell · Package installs · npm", 1}, {"Shell · Other commands", 1}, {"tool:shell", 2},
        {"exec", 1}, {"tool:apply_patch", 2}, {"Shell · File & text reads · ls", 1}, {"tool:web_search", 1},
        {"tool:?", 1}, {"tool:result", 0}};
    for (const auto& [label, count] : calls) {
        ASSERT_TRUE(toolsOf(state).count(label)) << label;
        EXPECT_EQ(toolsOf(state).at(label).calls, count) << label;
    }
}

TEST_F(RolloutFiles, ACallIsLabelledAsInOneReadWhereverTheReadsEnd) {
    // A live log is read whenever Codex has written some of it: here the request that made
    // an MCP call is counted before the call's end record names its server and tool, and
    // an output stands before its call. Read in two pieces cut anywhere, the log gives the
    // labels and dominant additions of one read of the whole.
    const std::string log = test::readFile(test::fixture("codex-call-labelled-by-a-later-record.jsonl"));
    ASSERT_FALSE(log.empty());
    const std::string path = write(log);
    ParseState whole;
    ASSERT_TRUE(RolloutParser::updateState(path, whole));
    const SessionResult expected = RolloutParser::finalize(whole, path, ToolKind::codex);
    EXPECT_EQ(expected.tools.at("mcp:docs/search").calls, 1);
    // The MCP call appears only under its server and tool. Its function name never gets a counter,
    // even though the request that made it was counted before its end record came.
    EXPECT_FALSE(expected.tools.count("tool:docs__search"));
    EXPECT_EQ(expected.tools.at("Shell · Git · status").calls, 1);
    EXPECT_FALSE(expected.tools.count("tool:result"));
    ASSERT_EQ(expected.requests.size(), 3u);
    EXPECT_EQ(expected.requests[1].dominant.str(), "mcp:docs/search");
    EXPECT_EQ(expected.requests[2].dominant.str(), "Shell · Git · status");

    // Every cut from the empty file to the whole file, so the two reads split the log inside
    // lines, exactly between lines and at both ends.
    for (std::size_t cut = 0; cut <= log.size(); ++cut) {
        write(log.substr(0, cut));
        ParseState pieces;
        ASSERT_TRUE(RolloutParser::updateState(path, pieces));
        append(path, log.substr(cut));
        ASSERT_TRUE(RolloutParser::updateState(path, pieces));
        const SessionResult result = RolloutParser::finalize(pieces, path, ToolKind::codex);
        // ASSERT rather than EXPECT stops at the first cut that differs, which keeps a failure
        // from printing one message for every byte of the log.
        ASSERT_EQ(result.tools, expected.tools) << "cut at " << cut;
        ASSERT_EQ(result.requests.size(), expected.requests.size()) << "cut at " << cut;
        for (std::size_t i = 0; i < result.requests.size(); ++i)
            ASSERT_EQ(result.requests[i].dominant, expected.requests[i].dominant) << "cut at " << cut << ", request " << i;
    }
}

TEST_F(RolloutFiles, McpEndRecordInTheSameReadLabelsTheCallBeforeIt) {
    ParseState state = parse({
        meta(),
        functionCall("lookup", "m1", R"("{}")"),
        mcpEnd("m1", "docs", "search"),
        record("event_msg", R"({"type":"mcp_tool_call_end","call_id":"m2"})"),
        callOutput("m1", "found"),
        tokenCount(usage(100, 0, 10, 110)),
    });
    // An end record without an invocation still labels its id, with "?" for both the server and
    // the tool.
    EXPECT_EQ(labelOf(state, "m2"), "mcp:?/?");
    EXPECT_EQ(toolsOf(state).at("mcp:docs/search").calls, 1);
    EXPECT_FALSE(toolsOf(state).count("tool:lookup"));
}

TEST_F(RolloutFiles, FinishRepairsTheCarriedLineForTheLabelTestOnly) {
    // The unterminated call line holds invalid UTF-8: it still labels its call id, but
    // as a record it is malformed.
    const std::string call = functionCall("exec_command", "c9", "\"{\\\"cmd\\\":\\\"make \xff\\\"}\"");
    ParseState state;
    const std::string path = write(meta() + "\n" + call);
    ASSERT_TRUE(RolloutParser::updateState(path, state));
    RolloutParser::finishEOF(path, state);
    // The label comes from the carried line even though the same line, read as a record, counts as
    // malformed.
    EXPECT_EQ(labelOf(state, "c9"), "Shell · Builds · make");
    EXPECT_EQ(state.malformedLines, 1);
}

TEST_F(RolloutFiles, WindowEntriesAndTheirSizes) {
    ParseState state;
    for (const std::string& line : {
             meta(),
             record("response_item", R"({"type":"message","role":"user","content":"héllo"})"),
             record("response_item", R"({"type":"message","role":"system","content":null})"),
             record("response_item", R"({"type":"reasoning","summary":[]})"),
             record("response_item", R"({"type":"function_call_output","call_id":"x","output":"😀"})"),
             record("response_item", R"({"type":"custom_tool_call_output","call_id":"y"})"),
             record("response_item", R"({"type":"other_item","a":1})"),
             record("response_item", "7"),
         })
        RolloutParser::apply(line, state);
    // Six response items: the bare number 7 is not counted. Five window entries: the unknown
    // other_item adds none.
    EXPECT_EQ(state.responseItems, 6);
    ASSERT_EQ(state.window.size(), 5u);
    const std::vector<std::tuple<RequestItemKind, std::string, int64_t>> expected = {
        {RequestItemKind::addition, "user messages", 5},
        {RequestItemKind::addition, "user messages", 4},
        {RequestItemKind::assistant, "assistant output (replayed)", 33},  // {"type":"reasoning","summary":[]}
        {RequestItemKind::addition, "tool:result", 2},
        {RequestItemKind::addition, "tool:result", 8},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(state.window[i].kind, std::get<0>(expected[i])) << i;
        EXPECT_EQ(state.window[i].label.str(), std::get<1>(expected[i])) << i;
        EXPECT_EQ(state.window[i].bytes, std::get<2>(expected[i])) << i;
    }
}

// ---------------------------------------------------------------------------------------
// Request accounting on hand-made windows

namespace {
TokenCounts counts(int64_t input, int64_t output) {
    TokenCounts c;
    // Sets every key to zero before the three that matter, so these counts present all keys, and
    // total is always input plus output.
    for (std::size_t i = 0; i < kTokenKeyCount; ++i) c.set(TokenKey(i), 0);
    c.set(TokenKey::input, input);
    c.set(TokenKey::output, output);
    c.set(TokenKey::total, input + output);
    return c;
}

// A hand-made window entry that has a kind, a label and a size in bytes.
WindowEntry entry(RequestItemKind kind, const char* label, int64_t bytes) { return {kind, Atom::of(label), bytes}; }
constexpr auto kAsst = RequestItemKind::assistant;
constexpr auto kAdd = RequestItemKind::addition;
}  // namespace

TEST(RolloutAccounting, SharesInputAndOutputBySize) {
    ParseState state;
    // Three entries of the same size share input 100 as 33 each and output 30 as 10 each, and each
    // assistant entry counts one call.
    state.window = {entry(kAsst, "tool:a", 10), entry(kAsst, "tool:b", 10), entry(kAsst, "tool:c", 10)};
    RolloutParser::flush(state, counts(100, 30), std::nullopt, std::nullopt, std::nullopt);
    for (const char* label : {"tool:a", "tool:b", "tool:c"})
        EXPECT_EQ(state.stats.at(label), (ToolStat{1, 33, 10})) << label;

    state.window = {entry(kAdd, "user messages", 1), entry(kAsst, "assistant output (replayed)", 1)};
    // The second flush's deltas are 101 - 100 = 1 input and 31 - 30 = 1 output. Only the assistant
    // entry takes the output.
    RolloutParser::flush(state, counts(101, 31), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(state.stats.at("user messages"), (ToolStat{0, 1, 0}));  // 0.5 rounds away from zero
    EXPECT_EQ(state.stats.at("assistant output (replayed)"), (ToolStat{0, 1, 1}));
    // flush empties the window, so the next request starts from no context.
    EXPECT_TRUE(state.window.empty());
}

TEST(RolloutAccounting, EmptySizesStillCountCalls) {
    ParseState state;
    state.window = {entry(kAsst, "exec", 0), entry(kAsst, "exec_command", 0), entry(kAsst, "exec:x", 0),
                    entry(kAsst, "Shell · Tests", 0), entry(kAsst, "mcp:s/t", 0), entry(kAsst, "apply", 0),
                    entry(kAdd, "tool:r", 0)};
    // With every size zero there is nothing to share, yet the shell, exec and MCP labels still
    // count a call. "apply" and the addition get a counter with nothing in it.
    RolloutParser::flush(state, counts(100, 10), std::nullopt, std::nullopt, std::nullopt);
    for (const char* label : {"exec", "exec_command", "exec:x", "Shell · Tests", "mcp:s/t"})
        EXPECT_EQ(state.stats.at(label), (ToolStat{1, 0, 0})) << label;
    EXPECT_EQ(state.stats.at("apply"), ToolStat{});
    EXPECT_EQ(state.stats.at("tool:r"), ToolStat{});
}

TEST(RolloutAccounting, OutputOfTheFirstAndLaterRequests) {
    struct Case {
        std::string name;
        bool first;
        std::optional<int64_t> lastOut;
        int64_t attributedOutput;
    };
    // Cumulative output 50, previously 20.
    const std::vector<Case> cases = {
        {"first, reported", true, 7, 7},
        {"first, reported zero", true, 0, 50},
        {"first, not reported", true, std::nullopt, 50},
        {"later, reported", false, 7, 7},
        {"later, reported zero", false, 0, 0},
        {"later, not reported", false, std::nullopt, 30},
    };
    for (const auto& c : cases) {
        ParseState state;
        // A prevTotal makes the request a later one. Without it, the request is the session's
        // first.
        if (!c.first) state.prevTotal = counts(0, 20);
        state.window = {entry(kAsst, "tool:a", 10)};
        RolloutParser::flush(state, counts(0, 50), c.lastOut, std::nullopt, std::nullopt);
        EXPECT_EQ(state.stats.at("tool:a").attribOutput, c.attributedOutput) << c.name;
    }
}

TEST(RolloutAccounting, DeltasNeverGoNegative) {
    ParseState state;
    state.prevTotal = counts(1000, 10);
    // Input falls from 1000 to 400 and is counted as zero, not as -600. Output grows from 10 to 15
    // by 5, and prevTotal moves on to 400.
    RolloutParser::flush(state, counts(400, 15), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(state.requests[0].d[TokenKey::input], 0);
    EXPECT_EQ(state.requests[0].d[TokenKey::output], 5);
    EXPECT_EQ((*state.prevTotal)[TokenKey::input], 400);

    // Extreme counts saturate instead of wrapping.
    state.prevTotal = counts(std::numeric_limits<int64_t>::min(), 0);
    // The true difference, max minus min, does not fit in int64, so the delta stops at max instead
    // of wrapping around.
    RolloutParser::flush(state, counts(std::numeric_limits<int64_t>::max(), 0), std::nullopt, std::nullopt,
                         std::nullopt);
    EXPECT_EQ(state.requests[1].d[TokenKey::input], std::numeric_limits<int64_t>::max());
}

TEST(RolloutAccounting, DominantAddition) {
    ParseState state;
    RolloutParser::flush(state, counts(1, 1), std::nullopt, std::nullopt, std::nullopt);
    state.window = {entry(kAsst, "tool:big", 100), entry(kAdd, "tool:x", 5), entry(kAdd, "tool:y", 5)};
    // The assistant's 100 bytes are not an addition. The two additions tie at 5, and the first one
    // in window order, tool:x, dominates.
    RolloutParser::flush(state, counts(2, 2), std::nullopt, std::nullopt, std::nullopt);
    state.window = {entry(kAdd, "tool:x", 5), entry(kAdd, "tool:y", 6)};
    RolloutParser::flush(state, counts(3, 3), std::nullopt, std::nullopt, std::nullopt);
    // The first flush had an empty window, so its request has no dominant addition.
    EXPECT_FALSE(state.requests[0].dominant);
    EXPECT_EQ(state.requests[1].dominant.str(), "tool:x");
    EXPECT_EQ(state.requests[2].dominant.str(), "tool:y");
}

TEST(RolloutAccounting, RequestsBeforeTheCutoffAreNotAttributed) {
    const Date cutoff{1'000'000};
    const std::vector<std::pair<std::optional<Date>, bool>> cases = {
        {Date{999'999}, false}, {std::nullopt, false}, {cutoff, true}, {Date{1'000'001}, true}};
    for (const auto& [ts, attributed] : cases) {
        ParseState state;
        state.attribCutoff = cutoff;
        state.window = {entry(kAsst, "tool:a", 4), entry(kAdd, "tool:b", 4)};
        RolloutParser::flush(state, counts(10, 10), std::nullopt, ts, std::nullopt);
        EXPECT_EQ(state.stats.count("tool:a"), attributed ? 1u : 0u);
        // Even unattributed requests keep their time and their dominant addition, and the window
        // is emptied either way.
        EXPECT_EQ(state.requests[0].dominant.str(), "tool:b");
        EXPECT_EQ(state.requests[0].ts, ts);
        EXPECT_TRUE(state.window.empty());
    }
}

// ---------------------------------------------------------------------------------------
// Sources

namespace {
simdjson::dom::element json(simdjson::dom::parser& parser, const std::string& text) {
    // Takes the value of a parse that every case here expects to succeed.
    return parser.parse(text).value();
}
}  // namespace

TEST(RolloutSource, ExtractSource) {
    // A string is the raw source name. An object marks a sub-agent and may carry a nickname, a
    // parent thread and the last flag. A number or null gives default values.
    const std::vector<std::pair<std::string, SourceInfo>> cases = {
        {R"("vscode")", {"vscode", false, std::nullopt, std::nullopt, false}},
        {R"({})", {"", true, std::nullopt, std::nullopt, false}},
        {R"({"subagent":{"thread_spawn":{"agent_nickname":"Scout","parent_thread_id":"t-1","depth":1}}})",
         {"", true, "Scout", "t-1", false}},
        {R"({"subagent":{"other":"guardian"}})", {"", true, std::nullopt, std::nullopt, true}},
        {R"({"subagent":"review"})", {"", true, std::nullopt, std::nullopt, false}},
        {"12", {}},
        {"null", {}},
    };
    simdjson::dom::parser parser;
    for (const auto& [text, expected] : cases) EXPECT_EQ(RolloutParser::extractSource(json(parser, text)), expected) << text;
    // With no element at all, the result is the default too.
    EXPECT_EQ(RolloutParser::extractSource(std::nullopt), SourceInfo{});
}

// ---------------------------------------------------------------------------------------
// Real rollout logs

namespace {
const fs::path kRealCodex = test::realLogFolder("codex");

// The sum of the last cumulative "total_token_usage" of each segment, read on its own, and
// the usage of the responses recorded before a reading that repeats the running total, which
// leaves them out (a /compact turn, in some releases); none for a fork or a continuation,
// whose counts began in another thread (they are checked against their own response records
// below).
std::optional<UsageTotals> segmentTotals(const fs::path& path) {
    UsageTotals sum, recorded;
    // The running totals of the segment still open, which are empty before the first reading.
    std::optional<std::map<std::string, int64_t>> open;
    std::ifstream in(path);
    simdjson::dom::parser parser;
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        simdjson::dom::object record;
        // Lines that are not JSON objects, or that have no string type, are skipped without being
        // counted.
        if (parser.parse(line).get_object().get(record)) continue;
        std::string_view type;
        if (record["type"].get_string().get(type)) continue;
        if (type == "session_meta") {
            simdjson::dom::object payload;
            // Only the first session_meta can mark a fork or a continuation, and such a file gets
            // no totals at all.
            if (first && !record["payload"].get_object().get(payload) &&
                (payload["forked_from_id"].is_string() || payload["history_base"].is_object()))
                return std::nullopt;
            first = false;
            // Each session_meta closes the open segment, adding its last running totals to the
            // sum.
            if (open) sum.add(*open);
            open.reset();
        }
        simdjson::dom::object counts;
        if (type == "token_usage_record" && !record["payload"]["usage"].get_object().get(counts)) {
            for (auto [key, value] : counts) {
                int64_t count;
                // Records' counts add up key by key until the next reading.
                if (!value.get_int64().get(count)) recorded.set(key, recorded.get(key) + count);
            }
        }
        if (type == "event_msg" && !record["payload"]["info"]["total_token_usage"].get_object().get(counts)) {
            // Moving the old totals out before emplacing the new ones is what lets the comparison
            // below see whether this reading repeated the last.
            const std::optional<std::map<std::string, int64_t>> previous = std::move(open);
            open.emplace();
            for (auto [key, value] : counts) {
                int64_t count;
                if (!value.get_int64().get(count)) (*open)[std::string(key)] = count;
            }
            // A repeated running total leaves out the responses recorded since the last reading,
            // so their recorded usage is added here instead. Records before a reading that grew
            // are already inside that reading.
            if (open == previous) sum.add(recorded);
            recorded = {};
        }
    }
    // The segment still open when the file ends is added too.
    if (open) sum.add(*open);
    return sum;
}
}  // namespace

TEST(RolloutRealLogs, EveryFileParsesAndTotalsMatchTheLogs) {
    VT_SKIP_WITHOUT_REAL_LOGS("codex");
    const auto files = test::realLogs("codex");
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        auto state = RolloutParser::parseFile(path.string());
        ASSERT_TRUE(state) << path;
        // Every byte of each real log is consumed, which means no last line was left carried.
        EXPECT_EQ(state->bytesConsumed, fs::file_size(path)) << path;
        const SessionResult result = RolloutParser::finalize(*state, path.string(), ToolKind::codex);
        if (const auto expected = segmentTotals(path)) {
            EXPECT_EQ(result.totals, *expected) << path;
        }
    }
}

namespace {
// A rollout's lines, plain or compressed.
std::string rolloutBytes(const fs::path& path) {
    if (!RolloutParser::isCompressed(path.string())) return test::readFile(path);
    JsonLines::ReadOnlyFile file(path.string());
    ZstdStream stream(file);
    std::string bytes;
    std::vector<char> chunk(1 << 16);
    while (const std::size_t got = stream.read(chunk.data(), chunk.size())) bytes.append(chunk.data(), got);
    EXPECT_FALSE(stream.damaged()) << path;
    return bytes;
}

// What Codex itself recorded of the responses a file's own thread received: the usage and
// time of each "token_usage_record" whose "thread_id" is the thread its first "session_meta"
// names.
struct OwnResponses {
    std::string cliVersion;
    int64_t count = 0;
    UsageTotals usage;
    std::vector<std::string> times;
};

OwnResponses ownResponses(const std::string& bytes) {
    OwnResponses own;
    std::string thread;
    simdjson::dom::parser parser;
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
        simdjson::dom::object record;
        std::string_view type, text;
        if (parser.parse(line).get_object().get(record) || record["type"].get_string().get(type)) continue;
        // Only the first session_meta that names the thread counts. A fork's copied parent meta
        // comes later and does not replace it.
        if (type == "session_meta" && thread.empty()) {
            if (!record["payload"]["id"].get_string().get(text)) thread = text;
            if (!record["payload"]["cli_version"].get_string().get(text)) own.cliVersion = text;
        }
        simdjson::dom::object usage;
        // Skips records of other threads and records without a usage object, the same records that
        // the parser gives no request.
        if (type != "token_usage_record" || record["payload"]["thread_id"].get_string().get(text) || text != thread ||
            record["payload"]["usage"].get_object().get(usage))
            continue;
        ++own.count;
        // A record without a timestamp gets an empty time, which timesOf reads as no time.
        own.times.emplace_back(record["timestamp"].get_string().get(text) ? "" : text);
        for (auto [key, value] : usage) {
            int64_t count = 0;
            if (!value.get_int64().get(count)) own.usage.set(key, own.usage.get(key) + count);
        }
    }
    return own;
}
}  // namespace

TEST(RolloutRealLogs, EachResponseCountsOnceInTheFileOfItsThread) {
    // Homes that Codex 0.172.0 wrote (one thread by 0.128.0): paginated forks pointing at
    // their parent, forks of legacy threads that copy everything, sub-agents with and without
    // copied history, and rollouts kept compressed. And one that Codex 0.177.3 wrote: turns
    // that begin with a compaction (manual, automatic, and as a fork's first turn), which
    // repeat the running total, a sub-agent that never answered, and a queued message.
    struct Home {
        std::string folder, cwd;
        std::size_t files, compressed;
    };
    for (const Home& home : {Home{"cli-0.172.0-offline", "/home/dev/work/repo", 23, 2},
                             Home{"cli-0.177.3-offline", "/home/d/w/repo", 13, 0}}) {
        const fs::path folder = kRealCodex / home.folder;
        // GTEST_SKIP leaves the whole test, so the second home is also skipped when the first is
        // absent.
        if (!fs::is_directory(folder)) GTEST_SKIP() << "no Codex home at " << folder;
        std::size_t files = 0, compressed = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const fs::path& path = entry.path();
            if (!entry.is_regular_file() || !path.filename().string().starts_with("rollout-")) continue;
            SCOPED_TRACE(path.filename().string());
            const auto state = RolloutParser::parseFile(path.string());
            ASSERT_TRUE(state);
            EXPECT_EQ(state->malformedLines, 0);
            const SessionResult result = RolloutParser::finalize(*state, path.string(), ToolKind::codex);
            const OwnResponses own = ownResponses(rolloutBytes(path));
            ++files;
            compressed += RolloutParser::isCompressed(path.string());
            // A file is usable exactly when its own thread has response records, or when it was
            // written by the one older version that wrote none.
            EXPECT_EQ(RolloutParser::usable(*state), own.count > 0 || own.cliVersion == "0.128.0");
            if (own.cliVersion == "0.128.0") {
                // That version wrote no response records: only its turn resumed by 0.172.0 has one.
                EXPECT_EQ(own.count, 1);
                EXPECT_EQ(result.totals, segmentTotals(path));
                // For that version's file, the last request is the one resumed turn, which must
                // match its single record's total and time.
                EXPECT_EQ(result.requests.back().d[TokenKey::total], own.usage.totalTokens);
                EXPECT_EQ(requestTimes(result.requests).back(), timesOf(own.times).back());
                continue;
            }
            // Otherwise the session's totals, its number of requests and their times must all
            // match the thread's own records one for one.
            EXPECT_EQ(result.totals, own.usage);
            EXPECT_EQ(int64_t(result.requests.size()), own.count);
            EXPECT_EQ(requestTimes(result.requests), timesOf(own.times));  // each dated when its response came
            EXPECT_EQ(result.cwd, home.cwd);
        }
        EXPECT_EQ(files, home.files);
        EXPECT_EQ(compressed, home.compressed);
    }
}

TEST(RolloutRealLogs, IncrementalReadingMatchesOneRead) {
    VT_SKIP_WITHOUT_REAL_LOGS("codex");
    // Read each file in uneven slices through a growing copy, as a live session is read.
    const test::TempFolder scratch;
    const fs::path copy = scratch / "slices.jsonl";
    for (const auto& path : test::realLogs("codex")) {
        const std::string bytes = test::readFile(path);
        test::writeFile(copy, "");
        ParseState sliced;
        // Step sizes run 1, 8, 57, 400, 2801, 9635 and so on (each step times 7, modulo 9973, plus
        // 1), so slices range from one byte to nearly ten kilobytes and cut lines anywhere.
        for (std::size_t offset = 0, step = 1; offset < bytes.size(); offset += step, step = step * 7 % 9973 + 1) {
            test::appendFile(copy, bytes.substr(offset, step));
            ASSERT_TRUE(RolloutParser::updateState(copy.string(), sliced));
        }
        // Applies the unterminated last line, if there is one, as parseFile does for the whole
        // file.
        RolloutParser::finishEOF(copy.string(), sliced);
        const ParseState whole = *RolloutParser::parseFile(path.string());
        EXPECT_EQ(sliced.requests.size(), whole.requests.size()) << path;
        EXPECT_EQ(sliced.totals, whole.totals) << path;
        const SessionResult slicedResult = RolloutParser::finalize(sliced, path, ToolKind::codex);
        const SessionResult wholeResult = RolloutParser::finalize(whole, path, ToolKind::codex);
        EXPECT_EQ(slicedResult.tools, wholeResult.tools) << path;
        // Compares dominants only over the requests that both reads have, so a difference in count
        // is reported once by the check above rather than per request.
        for (std::size_t i = 0; i < wholeResult.requests.size() && i < slicedResult.requests.size(); ++i)
            EXPECT_EQ(slicedResult.requests[i].dominant, wholeResult.requests[i].dominant) << path << " request " << i;
        EXPECT_EQ(sliced.malformedLines, whole.malformedLines) << path;
        EXPECT_EQ(sliced.firstUserMessage, whole.firstUserMessage) << path;
    }
}

TEST(RolloutRealLogs, KnownFacts) {
    VT_SKIP_WITHOUT_REAL_LOGS("codex");

    const auto excerpt = RolloutParser::parseFile((kRealCodex / "agentcmd-excerpt/rollout-2025-10-29-excerpt.jsonl").string());
    ASSERT_TRUE(excerpt);
    // The excerpt holds one line that counts as malformed.
    EXPECT_EQ(excerpt->malformedLines, 1);
    EXPECT_EQ(excerpt->model, "gpt-5-codex");
    EXPECT_EQ(excerpt->firstUserMessage, "what is 2+2? just give me the answer");

    const auto noCounts = RolloutParser::parseFile(
        (kRealCodex / "codemie-code/sessions/2026/05/11/rollout-2026-05-11T13-28-45-019e1695-0522-7c83-8b39-0dd379793f80.jsonl")
            .string());
    ASSERT_TRUE(noCounts);
    EXPECT_TRUE(noCounts->metaSet);
    // A session with metadata but no token counts is not usable.
    EXPECT_FALSE(RolloutParser::usable(*noCounts));

    // The sanitised sessions state the totals of their UTC day (one runs on into the next).
    const Date dayStart = *VTDate::parse("2026-02-23T00:00:00Z");
    UsageTotals day;
    std::optional<RateLimitInfo> limit;
    for (const auto& item : fs::directory_iterator(kRealCodex / "madshn-localpush/sessions/2026/02/23")) {
        const auto state = RolloutParser::parseFile(item.path().string());
        ASSERT_TRUE(state);
        EXPECT_TRUE(RolloutParser::usable(*state)) << item.path();
        EXPECT_EQ(state->model, "gpt-5.3-codex") << item.path();
        for (const RequestDelta& request : state->requests)
            if (request.ts && *request.ts >= dayStart && *request.ts < dayStart + 86400) day.add(request.d);
        if (state->lastRateLimit) limit = state->lastRateLimit;
    }
    EXPECT_EQ(day.inputTokens, 34'082'306);
    EXPECT_EQ(day.cachedInputTokens, 32'389'760);
    EXPECT_EQ(day.outputTokens, 156'921);
    EXPECT_EQ(day.totalTokens, 34'239'227);
    ASSERT_TRUE(limit);
    // The reading kept is one from these files, and it must be the weekly window of 10080 minutes.
    EXPECT_EQ(limit->windowMinutes, 10080);  // the weekly window, not the 5-hour one

    // Codex 0.156.1 counts a /compact turn's response in its record only: the token count
    // after it repeats the old total, and every later running total leaves it out (52,457 at
    // the end). The thread's total in its last record says 70,073.
    const auto compacted = RolloutParser::parseFile(
        (kRealCodex / "newer/doctrine-skills/tui-rollout-01a0e95a-44f2-74e3-b8ab-c0726ad2c52c-excerpt.jsonl").string());
    ASSERT_TRUE(compacted);
    std::vector<int64_t> responses;
    for (const RequestDelta& request : compacted->requests) responses.push_back(request.d[TokenKey::total]);
    // Four responses, each counted by its own record: 17443 + 17508 + 17616 + 17506 = 70073, the
    // thread's total.
    EXPECT_EQ(responses, (std::vector<int64_t>{17443, 17508, 17616, 17506}));
    EXPECT_EQ(RolloutParser::finalize(*compacted, "tui.jsonl", ToolKind::codex).totals.totalTokens, 70073);

    // A sub-agent spawned with fork_turns "none": no copied history, counters from zero.
    const auto subAgent = RolloutParser::parseFile(
        (kRealCodex / "forks/doctrine-skills-subagent/rollout-2026-09-28T13-01-37-01a0e81b-4af7-7330-a113-bad47ba77c3e-excerpt.jsonl")
            .string());
    ASSERT_TRUE(subAgent);
    // The sub-agent's source names its parent thread, and its one request counts from zero.
    EXPECT_TRUE(subAgent->source.isSubagent);
    EXPECT_EQ(subAgent->source.parentThread, "01a0e81b-2a8b-7240-b94c-ad2ada7813da");
    ASSERT_EQ(subAgent->requests.size(), 1u);
    EXPECT_EQ(subAgent->totals.totalTokens, 16804);
}
