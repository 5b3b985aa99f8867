// The Claude Code transcript reader: reads one transcript (JSON Lines below
// ~/.claude/projects) incrementally into a per-file parse state, and turns that state
// into the session's result. Every request's tokens are shared out over the context
// items that preceded it and over its own output blocks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <simdjson.h>

#include "VellumtideCore/Insights.hpp"
#include "VellumtideCore/Model.hpp"

namespace vt::ClaudeCodeParser {

// The line pre-filter: a line is parsed only when it holds one of these byte strings.
const std::array<std::string_view, 4>& markers();

// One context item: an attribution label and its size in UTF-16 code units.
struct Item {
    Atom label;
    int64_t bytes = 0;
};

// Hashing that lets maps keyed by std::string be searched with a string_view, so that
// looking up an id read from a line allocates nothing.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

struct State {
    bool metaSet = false;  // the first "cwd" was read
    std::optional<std::string> sessionId;
    std::string cwd = "?";
    std::string project = "?";
    std::optional<std::string> model;  // first real model of a request
    std::optional<std::string> firstUserMessage;
    std::optional<Date> started;  // first parseable time stamp in file order
    std::optional<Date> lastTs;   // latest time stamp
    // Request key ("requestId", else "message"."id") -> index of its entry in `requests`.
    TextMap<std::size_t> seenRequestIds;
    std::vector<RequestDelta> requests;
    UsageTotals totals;
    int64_t sidechainRecords = 0;
    bool sawMainChain = false;
    int64_t assistantWithoutUsage = 0;
    std::string pendingPartial;  // unterminated last line of the bytes read so far
    uint64_t bytesConsumed = 0;
    int64_t malformedLines = 0;
    TextMap<Atom> labels;  // tool-call id -> the call's label
    std::map<std::string, ToolStat> stats;
    std::optional<std::size_t> pendingIdx;  // the newest request, not yet attributed
    std::vector<Item> curAdds;   // additions that preceded the pending request
    std::vector<Item> curAsst;   // the pending request's own output blocks
    std::vector<Item> nextAdds;  // additions since the pending request was created
    std::map<std::string, CacheBreakTracker> trackers;  // by chain label
    SessionInsights insights;
};

// Reads the file from `state.bytesConsumed` to its end and applies every complete line.
// False when the file cannot be opened (the state is then untouched).
bool updateState(const std::string& path, State& state);

// Interprets one line (without its line terminator).
void apply(std::string_view line, State& state);

// Interprets the unterminated last line, if any.
void finishEOF(State& state);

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
