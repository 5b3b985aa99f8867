// The Claude Code transcript reader: reads one transcript (JSON Lines below
// ~/.claude/projects) incrementally into a per-file parse state, and turns that state
// into the session's result. Every request's tokens are shared out over the context
// items that preceded it and over its own output blocks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "VellumtideCore/Insights.hpp"
#include "VellumtideCore/Model.hpp"
#include "VellumtideCore/SessionState.hpp"
#include "VellumtideCore/Text.hpp"

namespace vt::JsonLines {
struct DecodedRange;
}

namespace vt::ClaudeCodeParser {

// The version of the rules by which this reader reads a transcript. Each parse-cache row
// keeps the version its session was read by, and a row made under other rules is not
// restored: its log is read afresh. Raise it with every change that makes this reader read
// the same bytes differently (other requests, counts, labels, times, names), or upgraded
// users keep the old figures of every log that has not changed since.
//   2: a fork-type sub-agent's copy of its parent's spawning reply is no request.
//   3: a recorded model call ("model_call" attachment) is a request, not context.
//   4: Claude Code's own reply to a rejected call is no request; a fork-type sub-agent's
//      working directory comes from its opening reference when that carries one.
inline constexpr int64_t kRulesVersion = 4;

// The line pre-filter: a line is parsed only when it holds one of these byte strings.
const std::array<std::string_view, 5>& markers();

// One context item: an attribution label and its size in UTF-16 code units.
struct Item {
    Atom label;
    int64_t bytes = 0;
};

// The incremental parse state of one transcript: what both readers keep, and what the
// transcript format needs besides.
struct State : SessionState {
    std::optional<std::string> sessionId;
    Text::Map<Atom> labels;  // tool-call id -> the call's attribution label
    // Request key ("requestId", else "message"."id") -> index of its entry in `requests`.
    Text::Map<std::size_t> seenRequestIds;
    int64_t sidechainRecords = 0;
    bool sawMainChain = false;
    int64_t assistantWithoutUsage = 0;
    // A fork-type sub-agent's file starts from its parent's context: the replies after its
    // "fork-context-ref" record, up to the sub-agent's first prompt, are copies of the
    // parent's spawning message.
    bool copyingForkContext = false;
    std::optional<std::string> modelCallModel;  // the model the latest recorded model call was sent to
    std::optional<std::size_t> pendingIdx;  // the newest request, not yet attributed
    std::vector<Item> curAdds;   // additions that preceded the pending request
    std::vector<Item> curAsst;   // the pending request's own output blocks
    std::vector<Item> nextAdds;  // additions since the pending request was created
    std::map<std::string, CacheBreakTracker> trackers;  // by chain label
};

// Reads the file from `state.bytesConsumed` to its end, or to its first `end` bytes, and
// applies every complete line. False when the file cannot be opened (the state is then
// untouched).
bool updateState(const std::string& path, State& state, uint64_t end = UINT64_MAX);

// Interprets one line (without its line terminator).
void apply(std::string_view line, State& state);

// Reading a long transcript on several threads: decodes the lines that start in
// [begin, end) of the file's first `size` bytes, on any thread, without a state (none when
// the file cannot be opened). Folded in file order into a state that has read nothing, the
// ranges of [0, size) give it exactly what updateState gives when it reads those bytes.
std::unique_ptr<JsonLines::DecodedRange> decodeRange(const std::string& path, uint64_t begin, uint64_t end,
                                                     uint64_t size);
void foldRange(JsonLines::DecodedRange& range, State& state);

// Interprets the unterminated last line, if any, read again from the log at `path`.
void finishEOF(const std::string& path, State& state);

// The state has seen its working directory and at least one request.
bool usable(const State& state);

// A usage object as counts by the six token keys (all six present).
TokenCounts deltas(const simdjson::dom::object& usage);

// The attribution label of a tool call.
std::string toolLabel(std::string_view name, std::optional<simdjson::dom::object> input);

// Shares the pending request's tokens out over its context items and clears it.
void attributePending(State& state);

// The session's result as if it ended here; the state is not changed.
SessionResult finalize(const State& state, const std::string& path);

}  // namespace vt::ClaudeCodeParser
