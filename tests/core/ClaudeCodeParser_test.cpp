/*
 * Tests the transcript parser, which folds JSONL lines one at a time into a State through apply.
 * updateState reads files incrementally, resuming at bytesConsumed and keeping an unterminated
 * last line in pendingPartial until its line feed arrives or finishEOF is called. Each assistant
 * line is keyed by requestId or message id into requests. Context items wait in nextAdds and move
 * to curAdds when the next request arrives, and attributePending then shares the pending request's
 * tokens over curAdds and curAsst by size into stats. finalize turns a State into a SessionResult
 * without changing it, and the real-transcript tests compare against an independent reading of the
 * same bytes.
 */
#include "VellumtideCore/ClaudeCodeParser.hpp"

#include <gtest/gtest.h>

#include <simdjson.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
namespace cc = ClaudeCodeParser;
using cc::State;

// ---------------------------------------------------------------------------------------
// Helpers

State applyAll(const std::vector<std::string>& lines) {
    // Applies whole lines in order to a fresh state; lines carry no line feed and no tail is held
    // back, so finishEOF is not needed.
    State state;
    for (const std::string& line : lines) cc::apply(line, state);
    return state;
}

// An assistant line of one request; `extra` is spliced into the top-level object.
std::string assistantLine(const std::string& requestId, int64_t input, int64_t output,
                          const std::string& content = "[]", const std::string& extra = "",
                          const std::string& model = "claude-opus-4-6") {
    // Cache read and cache write are always 0, so the request's input equals `input` and its total
    // is input + output. `extra` must end with a comma because it is spliced in right before the
    // message key; an empty requestId leaves that key out.
    std::string line = R"({"type":"assistant",)";
    if (!requestId.empty()) line += R"("requestId":")" + requestId + R"(",)";
    line += extra;
    line += R"("message":{"model":")" + model + R"(","content":)" + content +
            R"(,"usage":{"input_tokens":)" + std::to_string(input) +
            R"(,"cache_read_input_tokens":0,"cache_creation_input_tokens":0,"output_tokens":)" +
            std::to_string(output) + "}}}";
    return line;
}

// Every user line carries cwd /w/p, which gets it through the marker filter; `extra` needs a
// trailing comma as in assistantLine.
std::string userLine(const std::string& content, const std::string& extra = "") {
    return R"({"type":"user",)" + extra + R"("cwd":"/w/p","message":{"role":"user","content":)" + content + "}}";
}

// Sets the working directory and session id; its text "hi" is a 2-unit user message that later
// tests see among the context items.
const char* const kCwdLine = R"({"type":"user","cwd":"/w/p","sessionId":"s1","message":{"content":"hi"}})";

// On a parse failure the expectation fails and shows the JSON, but a default object is returned so
// the test goes on; the object points into the parser's buffer and is valid only until that parser
// parses again.
simdjson::dom::object parseObject(simdjson::dom::parser& parser, const std::string& json) {
    simdjson::dom::object object;
    EXPECT_EQ(parser.parse(json).get(object), simdjson::SUCCESS) << json;
    return object;
}

// One log file in a fresh folder; empty at first.
class TempFile {
public:
    // Writes an empty file so the path exists before the first read.
    TempFile() { write(""); }
    void write(const std::string& bytes) { test::writeFile(path_, bytes); }
    void append(const std::string& bytes) { test::appendFile(path_, bytes); }
    std::string path() const { return path_.string(); }

private:
    // Declared before path_ so the folder is built first; path_ is computed from it in its
    // initializer.
    test::TempFolder folder_;
    fs::path path_ = folder_ / "claude.jsonl";
};

std::map<std::string, int64_t> statsInput(const std::map<std::string, ToolStat>& stats) {
    std::map<std::string, int64_t> input;
    for (const auto& [label, stat] : stats) input[label] = stat.attribInput;
    return input;
}

// Atoms are compared through optional() so an absent label and a present one differ; on a size
// mismatch the assertion ends only this helper.
void expectSameRequests(const std::vector<RequestDelta>& a, const std::vector<RequestDelta>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_EQ(a[i].ts, b[i].ts);
        EXPECT_EQ(a[i].d, b[i].d);
        EXPECT_EQ(a[i].dominant.optional(), b[i].dominant.optional());
        EXPECT_EQ(a[i].model.optional(), b[i].model.optional());
    }
}

// Compares field by field so a failure names the field that differs.
void expectSameResult(const SessionResult& a, const SessionResult& b) {
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.tool, b.tool);
    EXPECT_EQ(a.project, b.project);
    EXPECT_EQ(a.cwd, b.cwd);
    EXPECT_EQ(a.originator, b.originator);
    EXPECT_EQ(a.source, b.source);
    EXPECT_EQ(a.model, b.model);
    EXPECT_EQ(a.firstMessage, b.firstMessage);
    EXPECT_EQ(a.started, b.started);
    EXPECT_EQ(a.lastTs, b.lastTs);
    expectSameRequests(a.requests, b.requests);
    EXPECT_EQ(a.totals, b.totals);
    EXPECT_EQ(a.tools, b.tools);
    EXPECT_EQ(a.rateLimit, b.rateLimit);
    EXPECT_EQ(a.rlDaily, b.rlDaily);
    EXPECT_EQ(a.insights, b.insights);
}

// ---------------------------------------------------------------------------------------
// Marker filter and malformed lines

TEST(ClaudeCodeParser, MarkerFilterDecidesWhichLinesAreParsed) {
    // A line is parsed only if it contains one of the markers as a quoted token. sawMainChain
    // serves as the sign that a line was interpreted, since none of these lines is a side-chain
    // record.
    struct Case {
        const char* name;
        std::string line;
        int64_t malformed;
        bool interpreted;
    };
    // An unparsed line is never malformed, even when its JSON is fine. A line that holds a marker
    // but is cut off, is not an object, or is not valid UTF-8 counts as malformed. The match is
    // case-sensitive, and an unquoted cwd is no match.
    const std::vector<Case> cases = {
        {"valid JSON without a marker", R"({"type":"user","message":{"content":"hi"}})", 0, false},
        {"bare word cwd", R"({"type":"user","note":"the cwd is set"})", 0, false},
        {"marker as a string value", R"({"type":"progress","k":"cwd"})", 0, true},
        {"marker as a key", R"({"cwd":"/a"})", 0, true},
        {"cut-off line", R"({"type":"user","cwd":"/a)", 1, false},
        {"empty line", "", 0, false},
        {"list holding the marker", R"(["cwd"])", 1, false},
        {"invalid UTF-8", "{\"cwd\":\"/a\xff\xfe\"}", 1, false},
        {"marker case differs", R"({"CWD":"/a"})", 0, false},
        {"compact marker", R"({"type":"system","subtype":"compact_boundary"})", 0, true},
        {"usage marker", R"({"x":{"input_tokens":1}})", 0, true},
        {"fork context marker", R"({"type":"fork-context-ref"})", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State state = applyAll({c.line});
        EXPECT_EQ(state.malformedLines, c.malformed);
        EXPECT_EQ(state.sawMainChain, c.interpreted);
    }
    // The third marker is the cwd key with its quotes, five bytes, which is why the unquoted word
    // does not match.
    EXPECT_EQ(cc::markers()[2], "\"cwd\"");
    EXPECT_EQ(cc::markers()[2].size(), 5u);
}

// ---------------------------------------------------------------------------------------
// Metadata

TEST(ClaudeCodeParser, ProjectIsTheLastPathComponent) {
    // Trailing slashes are dropped before the last component is taken; an empty cwd or a lone
    // slash gives "?", while cwd itself is stored verbatim.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Users/a/proj/", "proj"}, {"/Users/a/proj", "proj"}, {"proj", "proj"}, {"/", "?"}, {"", "?"},
        {"/a/b//", "b"}};
    for (const auto& [cwd, project] : cases) {
        State state = applyAll({R"({"cwd":")" + cwd + R"("})"});
        EXPECT_TRUE(state.metaSet) << cwd;
        EXPECT_EQ(state.cwd, cwd);
        EXPECT_EQ(state.project, project) << cwd;
    }
    // A state that never saw a cwd reports "?" for both.
    EXPECT_EQ(State().cwd, "?");
    EXPECT_EQ(State().project, "?");
}

TEST(ClaudeCodeParser, SessionIdIsReadUpToTheFirstCwdLine) {
    // Before the cwd line, the fallback key, and the first found wins.
    EXPECT_EQ(applyAll({R"({"sessionId":"a","input_tokens":1})", R"({"cwd":"/x","sessionId":"b"})"}).sessionId, "a");
    // A sessionId that is not a string falls back to session_id.
    EXPECT_EQ(applyAll({R"({"cwd":"/x","sessionId":7,"session_id":"c"})"}).sessionId, "c");
    // Never after the first cwd line, and the first cwd stays.
    State late = applyAll({R"({"cwd":"/x"})", R"({"cwd":"/y","sessionId":"d"})"});
    EXPECT_EQ(late.sessionId, std::nullopt);
    EXPECT_EQ(late.cwd, "/x");
    // A cwd that is not a string is not the first cwd.
    State typed = applyAll({R"({"cwd":5})", R"({"cwd":"/y","sessionId":"e"})"});
    // The numeric cwd is skipped, so the second line is the first cwd line and its session id is
    // taken.
    EXPECT_EQ(typed.cwd, "/y");
    EXPECT_EQ(typed.sessionId, "e");
}

// The unparsable string and the numeric stamp are ignored. started keeps the first parsed stamp,
// 21:11:52, even though a later line is earlier. lastTs keeps the maximum, 22:00, rather than the
// last line's 21:30.
TEST(ClaudeCodeParser, StartedKeepsTheFirstTimeStampAndLastTsTheLatest) {
    State state = applyAll({
        R"({"cwd":"/x","timestamp":"not a date"})",
        R"({"cwd":"/x","timestamp":"2026-02-10T21:11:52.000Z"})",
        R"({"cwd":"/x","timestamp":"2026-02-10T21:00:00.000Z"})",
        R"({"cwd":"/x","timestamp":"2026-02-10T22:00:00.000Z"})",
        R"({"cwd":"/x","timestamp":"2026-02-10T21:30:00.000Z"})",
        R"({"cwd":"/x","timestamp":12})",
    });
    ASSERT_TRUE(state.started && state.lastTs);
    EXPECT_DOUBLE_EQ(state.started->epoch, 1770757912.0);
    EXPECT_DOUBLE_EQ(state.lastTs->epoch, 1770760800.0);
}

// Leading and trailing white space is trimmed, and text blocks are joined with one space while
// other block types are skipped. A message starting with an angle bracket, or one marked isMeta
// true, is passed over for the next one. 100 characters are cut to 90.
TEST(ClaudeCodeParser, FirstUserMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::optional<std::string> expected;
    };
    const std::string hundred(100, 'x');
    const std::vector<Case> cases = {
        {"plain text", {userLine(R"("  fix the bug \n")")}, "fix the bug"},
        {"text blocks joined", {userLine(R"([{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}])")}, "a b"},
        {"angle bracket skipped", {userLine(R"("<command-name>/clear</command-name>")"), userLine(R"("real")")}, "real"},
        {"meta record skipped",
         {userLine(R"("Caveat: the messages below were generated")", R"("isMeta":true,)"), userLine(R"("asked")")},
         "asked"},
        {"meta false taken", {userLine(R"("taken")", R"("isMeta":false,)")}, "taken"},
        {"only spaces", {userLine(R"("   ")")}, std::nullopt},
        {"cut to 90 characters", {userLine("\"" + hundred + "\"")}, std::string(90, 'x')},
        {"assistant text is not a user message", {assistantLine("r1", 1, 1, R"([{"type":"text","text":"no"}])")}, std::nullopt},
        {"first one stays", {userLine(R"("one")"), userLine(R"("two")")}, "one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applyAll(c.lines).firstUserMessage, c.expected);
    }
}

// ---------------------------------------------------------------------------------------
// Requests

TEST(ClaudeCodeParser, DeltasFromAUsageObject) {
    // This one parser outlives every object parsed from it in the loop.
    simdjson::dom::parser parser;
    struct Case {
        std::string usage;
        std::array<int64_t, 6> expected;  // input, cached, cache write, output, reasoning, total
    };
    // The first row shows input as input plus cache read plus cache write (5 + 100 + 20 = 125),
    // and total as input plus output (125 + 7 = 132). Strings, null, negatives and numbers beyond
    // int64_t read as 0; a fraction is truncated (5.9 to 5), and true reads as 1.
    const std::vector<Case> cases = {
        {R"({"input_tokens":5,"cache_read_input_tokens":100,"cache_creation_input_tokens":20,"output_tokens":7})",
         {125, 100, 20, 7, 0, 132}},
        {R"({"input_tokens":"5","output_tokens":7})", {0, 0, 0, 7, 0, 7}},
        {R"({"input_tokens":5.9,"output_tokens":true})", {5, 0, 0, 1, 0, 6}},
        {R"({"input_tokens":18446744073709551615,"output_tokens":1e300})", {0, 0, 0, 0, 0, 0}},
        {R"({"input_tokens":null,"output_tokens":-2.5})", {0, 0, 0, 0, 0, 0}},  // no negative counts
        {R"({"input_tokens":-1,"cache_read_input_tokens":-9223372036854775808,"output_tokens":3})", {0, 0, 0, 3, 0, 3}},
        {R"({})", {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage);
        TokenCounts d = cc::deltas(parseObject(parser, c.usage));
        // All six keys are always marked present, even for an empty usage object.
        EXPECT_EQ(d.present, 0x3F);
        EXPECT_EQ(d.value, c.expected);
    }
}

TEST(ClaudeCodeParser, RepeatedRequestIdCountsOneRequestAndKeepsTheLastCounts) {
    const std::string text = R"([{"type":"text","text":"abcd"}])";
    const std::string tool = R"([{"type":"tool_use","id":"t1","name":"Read","input":{"p":1}}])";
    // Three lines of request r1: the request takes its model and time stamp from its first line
    // and its counts from its last, so totals hold 40 output tokens, not 2 + 9 + 40. The second
    // line's stamp is not used.
    State state = applyAll({
        kCwdLine,
        assistantLine("r1", 100, 2, text, R"("timestamp":"2026-02-10T21:00:00Z",)"),
        assistantLine("r1", 100, 9, tool, R"("timestamp":"2026-02-10T21:00:05Z",)", "other-model"),
        assistantLine("r1", 100, 40, "[]"),
    });
    ASSERT_EQ(state.requests.size(), 1u);
    const RequestDelta& request = state.requests[0];
    EXPECT_EQ(request.d[TokenKey::output], 40);
    EXPECT_EQ(request.d[TokenKey::input], 100);
    EXPECT_EQ(request.d[TokenKey::total], 140);
    EXPECT_EQ(request.model.str(), "claude-opus-4-6");
    ASSERT_TRUE(request.ts);
    EXPECT_DOUBLE_EQ(request.ts->epoch, 1770757200.0);
    EXPECT_EQ(state.totals.outputTokens, 40);
    EXPECT_EQ(state.totals.totalTokens, 140);
    // Every line's blocks join the pending request.
    ASSERT_EQ(state.curAsst.size(), 2u);
    EXPECT_EQ(state.curAsst[0].label.str(), "assistant output (replayed)");
    EXPECT_EQ(state.curAsst[1].label.str(), "tool:Read");
    // The cache tracker saw the request once.
    EXPECT_EQ(state.insights.startupInput, 100);
}

TEST(ClaudeCodeParser, LaterLinesOfAnEarlierRequestReplaceItsCountsInPlace) {
    // r1 reappears after r2, and its entry is overwritten in place with 12 in and 30 out. Totals
    // become 12 + 20 input and 30 + 2 output, and r2 stays the pending request.
    State state = applyAll({kCwdLine, assistantLine("r1", 10, 1), assistantLine("r2", 20, 2),
                            assistantLine("r1", 12, 30)});
    ASSERT_EQ(state.requests.size(), 2u);
    EXPECT_EQ(state.requests[0].d[TokenKey::input], 12);
    EXPECT_EQ(state.requests[0].d[TokenKey::output], 30);
    EXPECT_EQ(state.totals.inputTokens, 32);
    EXPECT_EQ(state.totals.outputTokens, 32);
    EXPECT_EQ(state.totals.totalTokens, 64);
    EXPECT_EQ(state.pendingIdx, 1u);
}

// assistantWithoutUsage counts assistant lines that yield no request because they have no key, no
// usage or no message. A line whose model is <synthetic> yields no request and is not counted
// there either.
TEST(ClaudeCodeParser, RequestKeyAndLinesWithoutARequest) {
    const std::string messageId = R"("message":{"id":"msg_1","model":"m","usage":{"input_tokens":3,"output_tokens":1}})";
    const std::string laterId = R"("message":{"id":"msg_1","model":"m","usage":{"input_tokens":3,"output_tokens":8}})";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::size_t requests;
        int64_t withoutUsage;
        int64_t output;
    };
    // In the third row the two keys are distinct, so output is 1 from request a plus 8 from b. The
    // last rows carry a cwd or input_tokens key only to pass the marker filter.
    const std::vector<Case> cases = {
        {"message id without requestId", {R"({"type":"assistant",)" + messageId + "}"}, 1, 0, 1},
        {"repeated message id streams one request",
         {R"({"type":"assistant",)" + messageId + "}", R"({"type":"assistant",)" + laterId + "}"}, 1, 0, 8},
        {"requestId wins over message id",
         {R"({"type":"assistant","requestId":"a",)" + messageId + "}",
          R"({"type":"assistant","requestId":"b",)" + laterId + "}"},
         2, 0, 9},
        {"requestId that is not a string falls back",
         {R"({"type":"assistant","requestId":5,)" + messageId + "}"}, 1, 0, 1},
        {"neither key", {R"({"type":"assistant","message":{"model":"m","usage":{"input_tokens":3}}})"}, 0, 1, 0},
        {"no usage", {R"({"type":"assistant","requestId":"a","message":{"model":"m","cwd":1}})"}, 0, 1, 0},
        {"no message", {R"({"type":"assistant","requestId":"a","cwd":"/x"})"}, 0, 1, 0},
        {"synthetic model counts nowhere",
         {R"({"type":"assistant","message":{"model":"<synthetic>","usage":{"input_tokens":0}}})"}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State state = applyAll(c.lines);
        EXPECT_EQ(state.requests.size(), c.requests);
        EXPECT_EQ(state.assistantWithoutUsage, c.withoutUsage);
        EXPECT_EQ(state.totals.outputTokens, c.output);
    }
}

TEST(ClaudeCodeParser, RepliesCopiedFromAnotherSessionAreContextNotRequests) {
    // A fork's file: the parent's turn copied with its request ids, then the fork's own.
    const std::string copy = R"("sessionId":"fork","requestSessionId":"parent",)";
    const std::string call = R"([{"type":"tool_use","id":"t1","name":"Read","input":{"p":"x"}},{"type":"text","text":"abc"}])";
    State state = applyAll({
        R"({"type":"user","cwd":"/w/p","sessionId":"fork","message":{"content":"hi"}})",
        assistantLine("r1", 100, 10, call, copy),
        userLine(R"([{"type":"tool_result","tool_use_id":"t1","content":"12345"}])"),
        assistantLine("r1", 100, 20, "[]", copy),
        userLine(R"("again")"),
        assistantLine("r2", 300, 7, R"([{"type":"text","text":"ok"}])", R"("sessionId":"fork",)"),
    });
    // Only r2 is a request; the copied r1 lines add no output and are not counted as lines without
    // usage.
    ASSERT_EQ(state.requests.size(), 1u);
    EXPECT_EQ(state.totals.outputTokens, 7);
    EXPECT_EQ(state.assistantWithoutUsage, 0);
    // The copied blocks are additions before the fork's own request, and the copied call
    // still names its copied result; no call is counted for them.
    const std::vector<std::pair<std::string, int64_t>> expected = {
        {"user messages", 2}, {"tool:Read", 9}, {"assistant output (replayed)", 3}, {"tool:Read", 5},
        {"user messages", 5}};
    // The context before r2, in order: "hi" (2), the copied call's input {"p":"x"} (9), its copied
    // text "abc" (3), the result "12345" labeled by the call it answers (5), then "again" (5).
    ASSERT_EQ(state.curAdds.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(state.curAdds[i].label.str(), expected[i].first) << i;
        EXPECT_EQ(state.curAdds[i].bytes, expected[i].second) << i;
    }
    // finalize attributes r2, so the copied call gets input tokens while its call count stays 0.
    const SessionResult result = cc::finalize(state, "fork.jsonl");
    EXPECT_EQ(result.tools.at("tool:Read").calls, 0);
    EXPECT_GT(result.tools.at("tool:Read").attribInput, 0);

    // A reply of this very session, or one that names no session of its own, is a request.
    for (const std::string& extra : {std::string(R"("sessionId":"s","requestSessionId":"s",)"),
                                     std::string(R"("requestSessionId":"parent",)")}) {
        SCOPED_TRACE(extra);
        EXPECT_EQ(applyAll({kCwdLine, assistantLine("r1", 1, 1, "[]", extra)}).requests.size(), 1u);
    }
}

TEST(ClaudeCodeParser, TheParentsReplyCopiedIntoAForkTypeSubAgentIsContextNotARequest) {
    // A fork-type sub-agent's file: a reference to the parent's context, the parent's
    // spawning reply copied with its ids and usage (the parent's session id, no
    // "requestSessionId"), then the sub-agent's prompt and its own replies.
    const std::string side = R"("isSidechain":true,"agentId":"a1","sessionId":"parent","cwd":"/w/p",)";
    const std::string spawn = R"([{"type":"tool_use","id":"t1","name":"Agent","input":{"prompt":"go"}}])";
    State state = applyAll({
        R"({"type":"fork-context-ref","agentId":"a1","parentSessionId":"parent","contextLength":21})",
        assistantLine("r7", 11000, 69, spawn, side),
        userLine(R"([{"type":"tool_result","tool_use_id":"t1","content":"Fork started"},{"type":"text","text":"task"}])",
                 R"("isSidechain":true,"agentId":"a1",)"),
        assistantLine("r8", 12000, 76, R"([{"type":"text","text":"done"}])", side),
        assistantLine("r9", 13000, 5, R"([{"type":"text","text":"more"}])", side),
    });
    // r7 comes before the sub-agent's first user line, so it is read as the parent's context: only
    // r8 and r9 count, and r7 never enters seenRequestIds.
    ASSERT_EQ(state.requests.size(), 2u);
    EXPECT_EQ(state.seenRequestIds.count("r7"), 0u);
    EXPECT_EQ(state.totals.outputTokens, 76 + 5);
    EXPECT_EQ(state.assistantWithoutUsage, 0);
    const SessionResult result = cc::finalize(state, "agent.jsonl");
    EXPECT_TRUE(result.source.isSubagent);  // the reference is no main-chain record
    // The spawning call is context only, so it earns input tokens but no call.
    EXPECT_EQ(result.tools.at("tool:Agent").calls, 0);
    EXPECT_GT(result.tools.at("tool:Agent").attribInput, 0);
}

TEST(ClaudeCodeParser, NumbersBeyondRangeCountAsMissing) {
    // The first line survives values beyond the ranges of int64_t and double, both inside and
    // outside usage. input_tokens of 1e20 and output_tokens of 1e400 read as missing, which leaves
    // input at 7 from the cache read. The second line's leading zero is invalid JSON, making it
    // the one malformed line, so request b never exists.
    State state = applyAll({
        R"({"type":"assistant","requestId":"a","cwd":"/x","n":[-1e999,"1e999\"",123456789012345678901],)"
        R"("message":{"usage":{"input_tokens":100000000000000000000,"output_tokens":1e400,"cache_read_input_tokens":7}}})",
        R"({"type":"assistant","requestId":"b","message":{"usage":{"input_tokens":01}}})",
    });
    EXPECT_EQ(state.malformedLines, 1);
    ASSERT_EQ(state.requests.size(), 1u);
    EXPECT_EQ(state.requests[0].d[TokenKey::input], 7);
    EXPECT_EQ(state.requests[0].d[TokenKey::output], 0);
    EXPECT_EQ(state.cwd, "/x");
}

TEST(ClaudeCodeParser, NegativeCountsReadAsMissing) {
    // Reads a fixture whose usage holds negative counts; the totals show those counts read as 0.
    State state;
    ASSERT_TRUE(cc::updateState(test::fixture("claude-negative-usage-counts.jsonl").string(), state));
    ASSERT_EQ(state.requests.size(), 2u);
    EXPECT_EQ(state.totals, (UsageTotals{107, 100, 0, 5, 0, 112}));
}

TEST(ClaudeCodeParser, UnpairedSurrogateEscapesDoNotLoseTheLine) {
    // A tool output cut inside a character: the lone half still counts one unit.
    State state = applyAll({
        kCwdLine,
        assistantLine("r1", 10, 1, R"([{"type":"tool_use","id":"t","name":"Read","input":{}}])"),
        userLine(R"([{"type":"tool_result","tool_use_id":"t","content":"ab\ud83d"},{"type":"text","text":"\ude00\ud83d\ude00\\ud800"}])"),
        userLine(R"("\u12")"),
    });
    EXPECT_EQ(state.malformedLines, 1);
    ASSERT_EQ(state.nextAdds.size(), 2u);
    EXPECT_EQ(state.nextAdds[0].label.str(), "tool:Read");
    // a, b and the lone high half make 3 units.
    EXPECT_EQ(state.nextAdds[0].bytes, 3);
    EXPECT_EQ(state.nextAdds[1].bytes, 9);  // unit, pair (2), backslash, "ud800"
}

TEST(ClaudeCodeParser, SyntheticModelIsNoModel) {
    // A <synthetic> model leaves its request without a model and does not become the session
    // model. The first real model does, and a later one does not replace it.
    State state = applyAll({assistantLine("r1", 1, 1, "[]", "", "<synthetic>"), assistantLine("r2", 1, 1, "[]", "", "real"),
                            assistantLine("r3", 1, 1, "[]", "", "later")});
    ASSERT_EQ(state.requests.size(), 3u);
    EXPECT_FALSE(state.requests[0].model);
    EXPECT_EQ(state.requests[1].model.str(), "real");
    EXPECT_EQ(state.model, "real");
}

TEST(ClaudeCodeParser, ContextItemsFlowFromOneRequestToTheNext) {
    // Context before r1 is "hi" and the attachment object serialized as {"a":1}, while r1's own
    // call input and thinking text go to curAsst. Blocks after r1 wait in nextAdds: a result takes
    // the label of the call it answers, a result for an unknown id is labeled tool:result, and the
    // image block adds nothing.
    State state = applyAll({
        kCwdLine,  // "hi": 2 units
        R"({"type":"attachment","cwd":"/w/p","attachment":{"a":1}})",
        assistantLine("r1", 100, 10, R"([{"type":"tool_use","id":"t1","name":"Read","input":{"p":"x"}},{"type":"thinking","thinking":"hmm"}])"),
        userLine(R"([{"type":"tool_result","tool_use_id":"t1","content":"12345"},{"type":"tool_result","tool_use_id":"zz","content":"1"},{"type":"text","text":"ab"},{"type":"image","source":1}])"),
        userLine(R"("😀😀😀")"),
        userLine(R"([{"type":"text","text":"ab"},"not an object"])"),
        userLine("7"),
    });
    ASSERT_EQ(state.curAdds.size(), 2u);
    EXPECT_EQ(state.curAdds[0].label.str(), "user messages");
    EXPECT_EQ(state.curAdds[0].bytes, 2);
    EXPECT_EQ(state.curAdds[1].label.str(), "attachments");
    EXPECT_EQ(state.curAdds[1].bytes, 7);  // {"a":1}
    ASSERT_EQ(state.curAsst.size(), 2u);
    EXPECT_EQ(state.curAsst[0].label.str(), "tool:Read");
    EXPECT_EQ(state.curAsst[0].bytes, 9);  // {"p":"x"}
    EXPECT_EQ(state.curAsst[1].label.str(), "assistant output (replayed)");
    EXPECT_EQ(state.curAsst[1].bytes, 3);
    const std::vector<std::pair<std::string, int64_t>> expected = {
        {"tool:Read", 5}, {"tool:result", 1}, {"user messages", 2}, {"user messages", 27}, {"user messages", 6}};
    ASSERT_EQ(state.nextAdds.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(state.nextAdds[i].label.str(), expected[i].first) << i;
        EXPECT_EQ(state.nextAdds[i].bytes, expected[i].second) << i;
    }
    // The next request takes them over and settles the first one.
    cc::apply(assistantLine("r2", 50, 5), state);
    EXPECT_EQ(state.curAdds.size(), expected.size());
    EXPECT_TRUE(state.nextAdds.empty());
    EXPECT_TRUE(state.curAsst.empty());
    // The dominant label is the largest item in curAdds, attachments at 7; the larger call input
    // in curAsst is not considered.
    EXPECT_EQ(state.requests[0].dominant.str(), "attachments");
    // The call among r1's own blocks counts one call for its tool once r1 is settled.
    EXPECT_EQ(state.stats.at("tool:Read").calls, 1);
}

TEST(ClaudeCodeParser, CompactionMarksOnlyItsOwnChain) {
    // A compaction boundary in a side chain sets pendingCompaction only on that chain's tracker,
    // keyed side: plus the agent id, and creates no main tracker; the record still counts in
    // sidechainRecords.
    State state = applyAll({
        kCwdLine,
        R"({"type":"system","subtype":"compact_boundary","isSidechain":true,"agentId":"a1"})",
        R"({"type":"system","subtype":"other","cwd":"/x"})",
    });
    ASSERT_EQ(state.trackers.count("side:a1"), 1u);
    EXPECT_TRUE(state.trackers.at("side:a1").pendingCompaction);
    EXPECT_EQ(state.trackers.count("main"), 0u);
    EXPECT_EQ(state.sidechainRecords, 1);
    // The system line with a cwd is a main-chain record, so sawMainChain is set.
    EXPECT_TRUE(state.sawMainChain);

    // Side-chain requests are compared only with their own chain.
    State chains = applyAll({
        assistantLine("r1", 1000, 1, "[]", R"("isSidechain":true,)"),
        assistantLine("r2", 50000, 1),
    });
    // A side-chain line without an agentId gets the tracker side:. Both chains feed the same
    // insights, so the peak is the main chain's 50000.
    EXPECT_EQ(chains.trackers.count("side:"), 1u);
    EXPECT_EQ(chains.trackers.count("main"), 1u);
    EXPECT_EQ(chains.insights.peakInput, 50000);
}

// ---------------------------------------------------------------------------------------
// Tool labels and attribution

TEST(ClaudeCodeParser, ToolLabels) {
    simdjson::dom::parser parser;
    struct Case {
        std::string name;
        std::optional<std::string> input;
        std::string label;
    };
    // An mcp__ name splits at the first separator after the prefix, and one with no second part
    // stays tool:mcp__x. For Bash, leading cd steps and variable assignments are skipped across ;,
    // && and line breaks, and the first real command picks the label. When no command is left,
    // when the command is missing or not a string, or when the tool name differs in case, the
    // label falls back to tool: plus the name.
    const std::vector<Case> cases = {
        {"mcp__github__create_issue", std::nullopt, "mcp:github/create_issue"},
        {"mcp__a__b__c", std::nullopt, "mcp:a/b__c"},
        {"mcp__x", std::nullopt, "tool:mcp__x"},
        {"Read", R"({"command":"ls"})", "tool:Read"},
        {"Bash", R"({"command":"cd /repo && npm test"})", "Shell · Tests"},
        {"Bash", R"({"command":"FOO=1\nBAR=2"})", "tool:Bash"},
        {"Bash", R"({"command":"export FOO=1"})", "Shell · Other commands · export"},
        {"Bash", R"({"command":""})", "tool:Bash"},
        {"Bash", std::nullopt, "tool:Bash"},
        {"Bash", R"({})", "tool:Bash"},
        {"Bash", R"({"command":["ls"]})", "tool:Bash"},
        {"Bash", R"({"command":"cd"})", "tool:Bash"},
        {"Bash", R"({"command":"cd\tx; FOO=a\r\nls"})", "Shell · File & text reads · ls"},
        {"Bash", R"({"command":"cdk deploy"})", "Shell · Other commands · cdk"},
        {"Bash", R"({"command":"  cd x ; ls -la"})", "Shell · File & text reads · ls"},
        {"Bash", R"({"command":"FOO=a b"})", "Shell · Other commands · b"},
        {"bash", R"({"command":"ls"})", "tool:bash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.input.value_or("(none)"));
        std::optional<simdjson::dom::object> input;
        // A fresh parser per row keeps each input object valid while toolLabel reads it.
        simdjson::dom::parser inputParser;
        if (c.input) input = parseObject(inputParser, *c.input);
        EXPECT_EQ(cc::toolLabel(c.name, input), c.label);
    }
}

// A state whose pending request has the given counts and items.
State pendingState(int64_t in, int64_t out, std::vector<std::pair<std::string, int64_t>> adds,
                   std::vector<std::pair<std::string, int64_t>> asst) {
    // The single request at index 0 is pending; nextAdds gets one item so tests can see
    // attribution leave it alone.
    State state;
    TokenCounts d;
    d.set(TokenKey::input, in);
    d.set(TokenKey::output, out);
    state.requests.push_back(RequestDelta{std::nullopt, d, Atom::of("stale"), Atom()});
    state.pendingIdx = 0;
    for (auto& [label, bytes] : adds) state.curAdds.push_back({Atom::of(label), bytes});
    for (auto& [label, bytes] : asst) state.curAsst.push_back({Atom::of(label), bytes});
    state.nextAdds.push_back({Atom::of("user messages"), 3});
    return state;
}

TEST(ClaudeCodeParser, AttributionSharesTokensBySize) {
    // Sizes sum to 500, so the 1000 input tokens split 600, 200, 160 and 40. The 30 output tokens
    // go only to the request's own blocks, whose sizes sum to 100, giving 24 and 6. Only the tool
    // item in curAsst counts a call, and tool:Read is dominant as the largest addition.
    State state = pendingState(1000, 30, {{"tool:Read", 300}, {"user messages", 100}},
                               {{"tool:Edit", 80}, {"assistant output (replayed)", 20}});
    cc::attributePending(state);
    EXPECT_EQ(state.requests[0].dominant.str(), "tool:Read");
    const std::map<std::string, ToolStat> expected = {
        {"tool:Read", {0, 600, 0}},
        {"user messages", {0, 200, 0}},
        {"tool:Edit", {1, 160, 24}},
        {"assistant output (replayed)", {0, 40, 6}},
    };
    EXPECT_EQ(state.stats, expected);
    // Attribution ends the pending request and empties curAdds and curAsst, but keeps nextAdds for
    // the next request.
    EXPECT_FALSE(state.pendingIdx);
    EXPECT_TRUE(state.curAdds.empty());
    EXPECT_TRUE(state.curAsst.empty());
    EXPECT_EQ(state.nextAdds.size(), 1u);
}

TEST(ClaudeCodeParser, AttributionEdgeCases) {
    // Nothing before and nothing of its own: no dominant label, no statistics.
    State empty = pendingState(100, 10, {}, {});
    cc::attributePending(empty);
    EXPECT_FALSE(empty.requests[0].dominant);
    EXPECT_TRUE(empty.stats.empty());

    // No tokens: calls still count.
    State zero = pendingState(0, 0, {}, {{"tool:Bash", 5}, {"tool:Bash", 0}});
    cc::attributePending(zero);
    // Two tool items give two calls, even with a zero size and no tokens.
    EXPECT_EQ(zero.stats.at("tool:Bash"), (ToolStat{2, 0, 0}));

    // Equal additions: the earlier is dominant; halves round away from zero.
    State halves = pendingState(1, 1, {{"a", 1}, {"b", 1}}, {});
    cc::attributePending(halves);
    // Each share is 1 * 1 / 2 = 0.5, which rounds up to 1.
    EXPECT_EQ(halves.requests[0].dominant.str(), "a");
    EXPECT_EQ(statsInput(halves.stats), (std::map<std::string, int64_t>{{"a", 1}, {"b", 1}}));

    // All items of size 0: the divisor is 1 and every share is 0.
    State sizeless = pendingState(100, 100, {{"a", 0}}, {{"tool:X", 0}});
    cc::attributePending(sizeless);
    EXPECT_EQ(sizeless.requests[0].dominant.str(), "a");
    EXPECT_EQ(sizeless.stats.at("tool:X"), (ToolStat{1, 0, 0}));

    // Without a pending request nothing is attributed, but the lists are emptied.
    State none = pendingState(100, 100, {{"a", 1}}, {});
    none.pendingIdx.reset();
    cc::attributePending(none);
    EXPECT_TRUE(none.stats.empty());
    EXPECT_TRUE(none.curAdds.empty());
}

// ---------------------------------------------------------------------------------------
// Session result

TEST(ClaudeCodeParser, UsableNeedsACwdAndARequest) {
    // Either half alone, a cwd line or a request, is not enough.
    EXPECT_FALSE(cc::usable(applyAll({assistantLine("r1", 1, 1)})));
    EXPECT_FALSE(cc::usable(applyAll({kCwdLine})));
    EXPECT_TRUE(cc::usable(applyAll({kCwdLine, assistantLine("r1", 1, 1)})));
}

TEST(ClaudeCodeParser, SubAgentSessions) {
    const std::string side = R"("isSidechain":true,"agentId":"a",)";
    State allSide = applyAll({assistantLine("r1", 1, 1, "[]", side + R"("cwd":"/x",)")});
    State mixed = applyAll({assistantLine("r1", 1, 1, "[]", side + R"("cwd":"/x",)"), kCwdLine});
    // A session is a sub-agent when none of its records is main-chain, or when its path lies under
    // a subagents folder even though it has main-chain records.
    EXPECT_TRUE(cc::finalize(allSide, "/p/s.jsonl").source.isSubagent);
    EXPECT_FALSE(cc::finalize(mixed, "/p/s.jsonl").source.isSubagent);
    EXPECT_TRUE(cc::finalize(mixed, "/p/s/subagents/agent-1.jsonl").source.isSubagent);
}

TEST(ClaudeCodeParser, FinalizeAttributesTheNewestRequestOnACopy) {
    // Attribution runs on a copy. 100 input tokens over sizes 5 ("hello") and 2 ("{}") give user
    // messages 100 * 5 / 7, about 71, and the edit about 29. The edit alone owns curAsst, so it
    // takes all 10 output tokens.
    State state = applyAll({
        R"({"type":"user","cwd":"/w/proj","sessionId":"s","timestamp":"2026-02-10T21:00:00Z","message":{"content":"hello"}})",
        assistantLine("r1", 100, 10, R"([{"type":"tool_use","id":"t","name":"Edit","input":{}}])", "", "m1"),
    });
    const State before = state;
    SessionResult result = cc::finalize(state, "/p/x.jsonl");
    EXPECT_EQ(result.path, "/p/x.jsonl");
    EXPECT_EQ(result.tool, ToolKind::claudeCode);
    EXPECT_EQ(result.project, "proj");
    EXPECT_EQ(result.cwd, "/w/proj");
    EXPECT_EQ(result.originator, "Claude Code");
    EXPECT_EQ(result.source, SourceInfo{});
    EXPECT_EQ(result.model, "m1");
    EXPECT_EQ(result.firstMessage, "hello");
    EXPECT_FALSE(result.rateLimit);
    ASSERT_EQ(result.requests.size(), 1u);
    EXPECT_EQ(result.requests[0].dominant.str(), "user messages");
    EXPECT_EQ(result.tools.at("tool:Edit"), (ToolStat{1, 29, 10}));  // 100 * 2 / 7
    EXPECT_EQ(result.tools.at("user messages"), (ToolStat{0, 71, 0}));
    // The live state keeps the request pending and unchanged.
    EXPECT_EQ(state.pendingIdx, 0u);
    EXPECT_TRUE(state.stats.empty());
    EXPECT_FALSE(state.requests[0].dominant);
    // A second finalize of the untouched state gives the same result.
    expectSameResult(cc::finalize(state, "/p/x.jsonl"), result);
    EXPECT_EQ(state.curAsst.size(), before.curAsst.size());
}

// ---------------------------------------------------------------------------------------
// Reading files

TEST(ClaudeCodeParser, UnreadableFileLeavesTheStateUntouched) {
    State state;
    state.bytesConsumed = 5;
    // A read failure returns false before any field changes.
    EXPECT_FALSE(cc::updateState("/nonexistent/dir/file.jsonl", state));
    EXPECT_EQ(state.bytesConsumed, 5u);
}

TEST(ClaudeCodeParser, UnterminatedLastLine) {
    TempFile file;
    const std::string first = std::string(kCwdLine) + "\n";
    const std::string last = assistantLine("r1", 5, 5);
    file.write(first + last);

    // Held back until its line feed arrives, then read once.
    State waiting;
    // The unterminated tail sits in pendingPartial but is already counted in bytesConsumed, so the
    // next read starts after it.
    ASSERT_TRUE(cc::updateState(file.path(), waiting));
    EXPECT_EQ(waiting.pendingPartial, last);
    EXPECT_EQ(waiting.bytesConsumed, first.size() + last.size());
    EXPECT_TRUE(waiting.requests.empty());
    file.append("\n");
    // Once the line feed arrives the held line is applied, and a third read finds nothing new and
    // adds no request.
    ASSERT_TRUE(cc::updateState(file.path(), waiting));
    EXPECT_EQ(waiting.requests.size(), 1u);
    EXPECT_TRUE(waiting.pendingPartial.empty());
    ASSERT_TRUE(cc::updateState(file.path(), waiting));
    EXPECT_EQ(waiting.requests.size(), 1u);

    // finishEOF reads it in place; what follows starts a new line.
    file.write(first + last);
    State finished;
    ASSERT_TRUE(cc::updateState(file.path(), finished));
    // finishEOF applies the held line without a line feed and leaves bytesConsumed unchanged.
    cc::finishEOF(finished);
    EXPECT_EQ(finished.requests.size(), 1u);
    EXPECT_TRUE(finished.pendingPartial.empty());
    EXPECT_EQ(finished.bytesConsumed, first.size() + last.size());
    // The fragment up to the next line feed holds a marker but is not valid JSON, so it is the one
    // malformed line; r2 after it is read normally.
    file.append(R"(,"x":1}{"cwd":"/y"})" "\n" + assistantLine("r2", 1, 1) + "\n");
    ASSERT_TRUE(cc::updateState(file.path(), finished));
    EXPECT_EQ(finished.malformedLines, 1);
    EXPECT_EQ(finished.requests.size(), 2u);
}

TEST(ClaudeCodeParser, ChunksAndScansGiveTheSameResultAsOneRead) {
    // Lines that straddle the 4 MiB read boundary, and a tail that arrives in pieces.
    std::string bytes = std::string(kCwdLine) + "\r\n";
    const std::string filler = std::string(3000, 'y');
    // Rounds are added until the data passes 4 MiB by 20000 bytes, so the file takes more than one
    // read chunk. Each round adds a 3000-character user message, a request with a git status call,
    // and a progress line.
    for (int i = 0; bytes.size() < 4194304 + 20000; ++i) {
        bytes += userLine("\"" + filler + "\"") + "\n";
        bytes += assistantLine("r" + std::to_string(i), 1000 + i, i % 7,
                               R"([{"type":"tool_use","id":"t)" + std::to_string(i) +
                                   R"(","name":"Bash","input":{"command":"git status"}}])") +
                 "\n";
        bytes += R"({"type":"progress","cwd":"/w/p","data":{"n":)" + std::to_string(i) + "}}\n";
    }
    State whole;
    // The reference state applies each line directly; bytes always ends with a line feed, so find
    // never misses.
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        std::string_view line(bytes.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        cc::apply(line, whole);
        start = end + 1;
    }

    TempFile file;
    file.write(bytes);
    State read;
    ASSERT_TRUE(cc::updateState(file.path(), read));
    EXPECT_EQ(read.bytesConsumed, bytes.size());
    expectSameResult(cc::finalize(read, "f"), cc::finalize(whole, "f"));

    State tailed;
    std::size_t written = 0;
    file.write("");
    // Appends 1 byte, then 7000, then 4 MiB, then the rest (clamped by min), reading after each
    // step, so lines are cut at arbitrary points between reads.
    for (std::size_t step : {std::size_t(1), std::size_t(7000), std::size_t(4194304), bytes.size()}) {
        std::size_t upto = std::min(bytes.size(), written + step);
        file.append(bytes.substr(written, upto - written));
        written = upto;
        ASSERT_TRUE(cc::updateState(file.path(), tailed));
    }
    EXPECT_EQ(tailed.bytesConsumed, bytes.size());
    expectSameResult(cc::finalize(tailed, "f"), cc::finalize(whole, "f"));
    EXPECT_EQ(tailed.malformedLines, 0);
    EXPECT_GT(tailed.requests.size(), 1000u);
    // Each request's git status call counts under Shell · Git · status.
    EXPECT_GT(tailed.stats.at("Shell · Git · status").calls, 1000);
}

// ---------------------------------------------------------------------------------------
// Real transcripts

// Independently of the reader: per request key ("requestId", else "message"."id") in
// order of first appearance, the output count of its last line. Replies copied from
// another session are left out, as are those a fork-type sub-agent copies from its parent
// before its own prompt.
std::vector<std::pair<std::string, int64_t>> lastOutputPerRequest(const std::string& bytes) {
    std::vector<std::pair<std::string, int64_t>> requests;
    std::map<std::string, std::size_t> index;
    simdjson::dom::parser parser;
    std::istringstream lines(bytes);
    // Set by a fork-context-ref record and cleared by the next user record, so the assistant lines
    // between them, the parent's copied reply, are skipped.
    bool parentsContext = false;
    for (std::string line; std::getline(lines, line);) {
        simdjson::dom::object record;
        // simdjson returns a nonzero error code on failure, so a line that does not parse to an
        // object is skipped.
        if (parser.parse(line).get(record)) continue;
        std::string_view type, key;
        simdjson::dom::object usage;
        if (record["type"].get_string().get(type)) continue;
        if (type == "fork-context-ref" || type == "user") parentsContext = type == "fork-context-ref";
        if (type != "assistant" || parentsContext) continue;
        if (record["message"]["usage"].get_object().get(usage)) continue;
        std::string_view session, requestSession;
        // Skipped only when both session ids are strings and differ; a missing key keeps the line.
        if (!record["sessionId"].get_string().get(session) &&
            !record["requestSessionId"].get_string().get(requestSession) && session != requestSession)
            continue;  // a copy of another session's reply
        // Skipped when neither requestId nor message id is a string; otherwise key holds the first
        // that is.
        if (record["requestId"].get_string().get(key) && record["message"]["id"].get_string().get(key)) continue;
        int64_t output = 0;
        // A missing or non-integer output counts as 0.
        if (usage["output_tokens"].get_int64().get(output)) output = 0;
        // emplace keeps each key's first position, and a later line only overwrites its output.
        auto [it, fresh] = index.emplace(std::string(key), requests.size());
        if (fresh) requests.emplace_back(std::string(key), output);
        else requests[it->second].second = output;
    }
    return requests;
}

TEST(ClaudeCodeParserReal, EveryFileParsesAndEachRequestKeepsItsLastOutput) {
    // Each file is read whole and closed with finishEOF, so every byte must be consumed. The
    // number of requests, each request's output, and the output total must all match the reference
    // reading.
    VT_SKIP_WITHOUT_REAL_LOGS("claude");
    std::size_t files = 0;
    for (const fs::path& path : test::realLogs("claude")) {
        SCOPED_TRACE(path.string());
        State state;
        ASSERT_TRUE(cc::updateState(path.string(), state));
        cc::finishEOF(state);
        EXPECT_EQ(state.bytesConsumed, fs::file_size(path));
        const SessionResult result = cc::finalize(state, path.string());
        const auto expected = lastOutputPerRequest(test::readFile(path));
        ASSERT_EQ(result.requests.size(), expected.size());
        int64_t output = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(result.requests[i].d[TokenKey::output], expected[i].second) << expected[i].first;
            output += expected[i].second;
        }
        EXPECT_EQ(result.totals.outputTokens, output);
        ++files;
    }
    // Fails when too few real files were found, rather than passing on an empty folder.
    EXPECT_GE(files, 20u);
}

TEST(ClaudeCodeParserReal, StreamedRequestsCountTheirFinalOutput) {
    VT_SKIP_WITHOUT_REAL_LOGS("claude");
    // Figures measured on these files: the sum of each request's last-line output.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"marot-spotter/4d5611e5-241a-462a-8d15-5122611a9569.jsonl", 28755},
        {"marot-spotter/ae4a77f8-aedd-4bc1-888f-c94edc91af04.jsonl", 49467},
        {"codemie-code/session-196820da.jsonl", 65263},
    };
    // Only updateState is called, so a last line without a line feed would not be counted here.
    for (const auto& [name, output] : cases) {
        SCOPED_TRACE(name);
        State state;
        ASSERT_TRUE(cc::updateState((test::realLogFolder("claude") / name).string(), state));
        EXPECT_EQ(state.totals.outputTokens, output);
        EXPECT_EQ(state.malformedLines, 0);
    }
}

TEST(ClaudeCodeParserReal, AForkCountsOnlyItsOwnTurn) {
    VT_SKIP_WITHOUT_REAL_LOGS("claude");
    // Written by Claude Code 2.1.346: a session, its background sub-agent, a fork of the
    // session (`--resume --fork-session`) that copies the session's two first requests, and
    // four other sessions. The model API's own log holds 16 distinct requests.
    const fs::path project = test::realLogFolder("claude") / "cli-2.1.346-offline/projects/-home-user-repo";
    const std::vector<std::pair<std::string, std::size_t>> requestsPerFile = {
        {"8178d7a2-0213-43f6-ac62-26fdd77900d6.jsonl", 1},  // the fork
        {"fb7a274e-945d-4fc9-b22d-0b15c21c54f9.jsonl", 7},  // its parent
        {"fb7a274e-945d-4fc9-b22d-0b15c21c54f9/subagents/agent-a9f229976585ae1a9.jsonl", 2},
        {"96dbb661-94af-4dad-a898-b240b3f2330f.jsonl", 2},
        {"0ed39ed9-0ae7-4038-b3c0-bdc598458007.jsonl", 2},
        {"bafea650-3014-40ce-a0fb-1380a1a931cb.jsonl", 1},
        {"cffa065c-dfe6-4645-b502-ecb0a2f196ad.jsonl", 1},
    };
    // Requests are summed per file and keys are counted across files. Equal figures mean no
    // request is counted in two files, so the fork's copies of its parent's requests are not
    // counted again.
    std::set<std::string> distinct;
    std::size_t requests = 0;
    for (const auto& [name, count] : requestsPerFile) {
        SCOPED_TRACE(name);
        State state;
        ASSERT_TRUE(cc::updateState((project / name).string(), state));
        EXPECT_EQ(state.requests.size(), count);
        EXPECT_TRUE(cc::usable(state));
        requests += state.requests.size();
        for (const auto& [key, index] : state.seenRequestIds) distinct.insert(key);
    }
    EXPECT_EQ(requests, 16u);
    EXPECT_EQ(distinct.size(), 16u);

    // The fork's own request is the one after the copies, and it carries them as context.
    State fork;
    ASSERT_TRUE(cc::updateState((project / requestsPerFile[0].first).string(), fork));
    ASSERT_EQ(fork.seenRequestIds.size(), 1u);
    EXPECT_EQ(fork.seenRequestIds.begin()->first, "req_mock003db7cc72c33dd4bd73f");
    EXPECT_EQ(fork.sessionId, "8178d7a2-0213-43f6-ac62-26fdd77900d6");
    const SessionResult result = cc::finalize(fork, "fork");
    // The copied replies appear in the fork's attribution as replayed assistant output.
    EXPECT_GT(result.tools.at("assistant output (replayed)").attribInput, 0);
}

TEST(ClaudeCodeParserReal, EachResponseOfClaudeCode2347CountsOnce) {
    VT_SKIP_WITHOUT_REAL_LOGS("claude");
    // Written by Claude Code 2.1.347: print mode, a resume, three sub-agents (one of the
    // fork type, whose file begins with the parent's spawning reply), a forked session,
    // and interactive sessions with /compact and /branch. The model API's own log holds 24
    // distinct responses that transcripts record.
    const fs::path project = test::realLogFolder("claude") / "cli-2.1.347-offline/projects/-home-d-w-repo";
    // Skips when this folder is absent, even if other real files exist.
    if (!fs::is_directory(project)) GTEST_SKIP() << "no Claude Code 2.1.347 files at " << project;
    const std::vector<std::pair<std::string, std::size_t>> requestsPerFile = {
        {"b980df38-5037-47d2-a2a1-d5940eb23d9c.jsonl", 11},
        {"b980df38-5037-47d2-a2a1-d5940eb23d9c/subagents/agent-a0674fafaf8de129d.jsonl", 1},
        {"b980df38-5037-47d2-a2a1-d5940eb23d9c/subagents/agent-ab221e14755ac84fa.jsonl", 1},  // the fork type
        {"b980df38-5037-47d2-a2a1-d5940eb23d9c/subagents/agent-adb367c31a0518231.jsonl", 1},
        {"de55e5f6-d0e0-40ad-a26f-1fb126187574.jsonl", 1},  // --fork-session
        {"6940fe7a-92be-453b-ae40-f2564f190fd7.jsonl", 1},
        {"4bff3e01-0d1b-4872-aca7-4912f8990544.jsonl", 2},
        {"03f1531c-afde-413c-a8df-04d10986eb43.jsonl", 3},
        {"afb1af4d-193a-4aaf-8313-e5967faaee47.jsonl", 2},  // /compact twice, recorded elsewhere
        {"652c48b1-dcf2-4761-a843-f4fb7ab92fbf.jsonl", 1},  // /branch
    };
    std::set<std::string> distinct;
    std::size_t requests = 0;
    for (const auto& [name, count] : requestsPerFile) {
        SCOPED_TRACE(name);
        State state;
        ASSERT_TRUE(cc::updateState((project / name).string(), state));
        EXPECT_EQ(state.requests.size(), count);
        EXPECT_TRUE(cc::usable(state));
        // These files must also have no malformed line and no assistant line left without a
        // request.
        EXPECT_EQ(state.malformedLines, 0);
        EXPECT_EQ(state.assistantWithoutUsage, 0);
        requests += state.requests.size();
        for (const auto& [key, index] : state.seenRequestIds) distinct.insert(key);
    }
    EXPECT_EQ(requests, 24u);
    EXPECT_EQ(distinct.size(), 24u);
}

TEST(ClaudeCodeParserReal, GatewayTranscriptsWithoutRequestIdAreUsable) {
    VT_SKIP_WITHOUT_REAL_LOGS("claude");
    // Each transcript under the gateway folder must be usable, have no assistant line left without
    // a request, count input tokens and name a model.
    for (const fs::path& path : test::realLogs("claude")) {
        if (path.string().find("/codemie-code/") == std::string::npos) continue;
        SCOPED_TRACE(path.string());
        State state;
        ASSERT_TRUE(cc::updateState(path.string(), state));
        EXPECT_TRUE(cc::usable(state));
        EXPECT_EQ(state.assistantWithoutUsage, 0);
        EXPECT_GT(state.totals.inputTokens, 0);
        EXPECT_TRUE(state.model);
    }
}

TEST(ClaudeCodeParserReal, GrowingFileTailedGivesTheSameResultAsOneRead) {
    VT_SKIP_WITHOUT_REAL_LOGS("claude");
    const fs::path dir = test::realLogFolder("claude") / "codemie-code" / "incremental-subagents";
    const std::string turn1 = test::readFile(dir / "turn-1.jsonl");
    const std::string turn2 = test::readFile(dir / "turn-2.jsonl");
    // turn-1 must be a prefix of turn-2, so reading turn-1 and then the rest must equal reading
    // turn-2 at once, down to consumed bytes, the held tail and the counters.
    ASSERT_EQ(turn2.compare(0, turn1.size(), turn1), 0) << "turn-1 is not a prefix of turn-2";

    State once;
    ASSERT_TRUE(cc::updateState((dir / "turn-2.jsonl").string(), once));

    TempFile file;
    file.write(turn1);
    State tailed;
    ASSERT_TRUE(cc::updateState(file.path(), tailed));
    const std::size_t requestsAfterTurn1 = tailed.requests.size();
    file.append(turn2.substr(turn1.size()));
    ASSERT_TRUE(cc::updateState(file.path(), tailed));

    // Makes sure the second read added requests, so the comparison covers resumed parsing.
    EXPECT_GT(once.requests.size(), requestsAfterTurn1);
    EXPECT_EQ(tailed.bytesConsumed, once.bytesConsumed);
    EXPECT_EQ(tailed.pendingPartial, once.pendingPartial);
    EXPECT_EQ(tailed.malformedLines, once.malformedLines);
    EXPECT_EQ(tailed.assistantWithoutUsage, once.assistantWithoutUsage);
    EXPECT_EQ(tailed.sessionId, once.sessionId);
    // Both are finalized under the same path because the tailed copy lives in a temporary file.
    expectSameResult(cc::finalize(tailed, "turn"), cc::finalize(once, "turn"));
}

}  // namespace
}  // namespace vt
