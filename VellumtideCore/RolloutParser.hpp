// Reader of Codex rollout logs: JSON Lines files that Codex appends to while a session
// runs. The reader is incremental: a `ParseState` per file remembers how far the file was
// read and everything learnt so far, and each call reads only the bytes appended since.
#pragma once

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
#include "VellumtideCore/RecordedResponses.hpp"
#include "VellumtideCore/SessionState.hpp"
#include "VellumtideCore/Text.hpp"

namespace vt {

namespace JsonLines {
struct DecodedRange;
}

// One item of the context window: something the model produced or something added to
// its context since the previous request, with its size in UTF-16 code units.
struct WindowEntry {
    RequestItemKind kind = RequestItemKind::addition;
    Atom label;         // for an item of a call: its label while no record names the call
    int64_t bytes = 0;
    uint32_t call = 0;  // 1 + the call's index in ParseState::calls; 0 for no call
};

// What the window items of one call earned, one kind of item with one stand-in label.
struct CallShare {
    RequestItemKind kind = RequestItemKind::addition;
    Atom unnamed;  // the items' label while no record names the call
    int64_t items = 0;
    int64_t attribInput = 0;
    int64_t attribOutput = 0;
};

// One call id of a log. Which label its records give it can change as the log grows: an
// MCP call's end record comes after the request that made the call, and a damaged log
// may name an output before its call. So what the call's items earn is kept under the
// call and named only when the session is finalized; every record of the bytes read so
// far has been read by then, and a log read in pieces gives what one read of it gives.
struct CodexCall {
    Atom label;  // from the call's record or its MCP end record; none until one is read
    std::vector<CallShare> shares;
};

// A request whose largest addition was an item of a call: its dominant label is named
// when the session is finalized.
struct CallDominance {
    std::size_t request = 0;
    uint32_t call = 0;  // as in WindowEntry
    Atom unnamed;
};

// Where a session's history began, as its first "session_meta" tells. A fork, a resumed
// page or a sub-agent goes on from another thread: its counters may start at that thread's
// totals, and its file may begin with lines copied from that thread ("inherited" lines),
// whose token counts and rate limits are not this session's.
struct Lineage {
    // A fork, a continuation or a sub-agent: its first counts may include another thread's.
    bool continuesThread = false;
    // Paginated sub-agents: lines whose "ordinal" is below this one are inherited.
    std::optional<int64_t> historyStartOrdinal;
    // A fork that copied its parent's lines: they are inherited up to its first own turn,
    // which began no earlier than the fork (milliseconds since 1970).
    bool awaitingOwnTurn = false;
    std::optional<int64_t> forkedAtMillis;
};

// The incremental parse state of one rollout log: what both readers keep, and what the
// rollout format needs besides. A plain value: copies are independent.
//
// A log is one counter stream: each token count carries cumulative counts, and a segment
// is a run of them from one start. A new segment starts only where the counts fall back
// (the counters restarted). The session's counts are `totals` (the closed segments) plus
// what the open segment added: `segCum` less `segBase`, the counts it started from that
// were another thread's; plus what response records counted that the token counts' running
// totals do not hold (`responses`).
struct ParseState : SessionState {
    std::string threadId;  // the thread the log is written by, as its first "session_meta" names it
    std::string originator;
    SourceInfo source;
    Lineage lineage;
    Atom currentRequestModel;  // stamped on every request; set together with `model`
    std::optional<TokenCounts> prevTotal;  // cumulative counts at the previous token count
    std::optional<TokenCounts> segCum;     // latest cumulative counts of the open segment
    std::optional<TokenCounts> segBase;    // what the open segment started from; none: zero
    // The open segment that finishEOF closed: it goes on after all when another token count
    // arrives, and what it added to `totals` is taken back out then.
    std::optional<TokenCounts> finishedSegment;
    std::vector<WindowEntry> window;
    Text::Map<uint32_t> callIndexes;  // call id -> its index in `calls`
    std::vector<CodexCall> calls;
    std::vector<CallDominance> callDominance;
    std::optional<RateLimitInfo> lastRateLimit;
    RecordedResponses responses;  // the responses this thread's records counted
    bool sawRequests = false;
    // The model answered in this session: a response item it produced here, not one copied
    // from the thread the session goes on from, was read.
    bool answeredHere = false;
    std::map<std::string, RateSample> rlDaily;  // UTC day key -> first sample of that day
    std::optional<Date> attribCutoff;           // requests before it get no attribution
    int64_t responseItems = 0;
    CacheBreakTracker cacheTracker;
};

namespace RolloutParser {

// The version of the rules by which this reader reads a rollout. Each parse-cache row keeps
// the version its session was read by, and a row made under other rules is not restored: its
// log is read afresh. Raise it with every change that makes this reader read the same bytes
// differently (other requests, counts, labels, times, names), or upgraded users keep the old
// figures of every log that has not changed since.
//   2: a reading whose counts did not grow is no request; a thread that goes on from another
//      starts at a reading taken before its first response.
//   3: a request is dated when its response came, not when its token count was written.
//   4: a response is counted by its own record when the log has one, whether or not a token
//      count follows.
//   5: a response is counted once by its id, and a token count takes up only the recorded
//      responses that its growth accounts for.
//   6: a token count takes up the recorded response its own usage names, and records that
//      differ from it by a few tokens.
inline constexpr int64_t kRulesVersion = 6;

// Reading a file -----------------------------------------------------------------------

// Reads what was appended since `state.bytesConsumed`, up to the file's first `end` bytes
// (a compressed rollout is read whole). False (state unchanged) when the file cannot be
// opened.
bool updateState(const std::string& path, ParseState& state, uint64_t end = UINT64_MAX);
// Applies the unterminated last line, if any, read again from the log at `path`, and closes
// the open segment for good.
void finishEOF(const std::string& path, ParseState& state);
bool usable(const ParseState& state);
SessionResult finalize(const ParseState& state, const std::string& path, ToolKind tool);
// The whole file in one call; none when it cannot be opened.
std::optional<ParseState> parseFile(const std::string& path);

// Codex keeps cold rollouts compressed with zstd ("….jsonl.zst"). It never appends to
// one (it writes a plain copy again first), so a compressed rollout is read whole, and
// read afresh when its size changes.
bool isCompressed(std::string_view path);

// Interprets one line (its bytes without the line break).
void apply(std::string_view line, ParseState& state);

// Reading a long plain log on several threads: decodes the lines that start in [begin, end)
// of the file's first `size` bytes, on any thread, without a state (none when the file
// cannot be opened). Folded in file order into a state that has read nothing, the ranges of
// [0, size) give it exactly what updateState gives when it reads those bytes.
std::unique_ptr<JsonLines::DecodedRange> decodeRange(const std::string& path, uint64_t begin, uint64_t end,
                                                     uint64_t size);
void foldRange(JsonLines::DecodedRange& range, ParseState& state);

// Request accounting -----------------------------------------------------------------

// The label a record gave a call id so far; none for an id no record named.
std::optional<Atom> callLabel(const ParseState& state, std::string_view callID);
// Makes one request from a token count with cumulative totals and shares its tokens out
// over the context window.
void flush(ParseState& state, const TokenCounts& total, std::optional<int64_t> lastOutProvided,
           std::optional<Date> ts, const std::optional<TokenCounts>& last);

// Where a session came from, from the "source" value of its metadata.
SourceInfo extractSource(std::optional<simdjson::dom::element> source);

}  // namespace RolloutParser
}  // namespace vt
