#include "VellumtideCore/ClaudeCodeParser.hpp"

#include <charconv>
#include <cstring>

#include "VellumtideCore/AttributionLabels.hpp"
#include "VellumtideCore/JsonLines.hpp"
#include "VellumtideCore/LogItems.hpp"
#include "VellumtideCore/ShellCategories.hpp"
#include "VellumtideCore/VTDate.hpp"

namespace vt::ClaudeCodeParser {

namespace dom = simdjson::dom;

namespace {

constexpr std::string_view kSyntheticModel = "<synthetic>";

// ---------------------------------------------------------------------------------------
// Reading members of a parsed line. A member that is missing or of another JSON type
// counts as absent.

using JsonLines::member;
using JsonLines::objectMember;
using JsonLines::stringMember;

bool isTrue(dom::object object, std::string_view key) {
    bool flag = false;
    return !object.at_key(key).get_bool().get(flag) && flag;
}

// The elements of a list when every one of them is an object.
std::optional<dom::array> listOfObjects(std::optional<dom::element> value) {
    dom::array list;
    if (!value || value->get_array().get(list)) return std::nullopt;
    for (dom::element element : list)
        if (!element.is_object()) return std::nullopt;
    return list;
}

// A token count: fractions are cut toward zero, a boolean counts 1 or 0, and anything else
// (also a negative number or one outside the range) counts 0.
int64_t countOf(dom::object object, std::string_view key) {
    dom::element value;
    if (object.at_key(key).get(value)) return 0;
    if (value.is_bool()) return value.get_bool().value_unsafe() ? 1 : 0;
    return JsonLines::tokenCountOf(value).value_or(0);
}

// ---------------------------------------------------------------------------------------
// Tool labels

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A statement that only prepares the command after it: "cd" alone or followed by white
// space, or one variable assignment whose value holds no white space (a single line
// terminator at the very end does not count).
bool isSetupStatement(std::string_view statement) {
    if (statement.starts_with("cd") && (statement.size() == 2 || isWhiteSpace(statement[2]))) return true;
    const std::optional<std::size_t> name = ShellCategories::assignedNameLength(statement);
    if (!name) return false;
    std::string_view value = statement.substr(*name + 1);
    if (value.ends_with('\r')) value.remove_suffix(1);
    for (char c : value)
        if (isWhiteSpace(c)) return false;
    return true;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Calls `visit(statement)` for each statement of a command in order (split at line
// feeds and ";", then at "&&", trimmed) until it returns true.
template <typename Visit>
void forEachStatement(std::string_view command, Visit&& visit) {
    while (true) {
        std::size_t end = command.find_first_of("\n;");
        std::string_view piece = command.substr(0, end);
        while (true) {
            std::size_t amp = piece.find("&&");
            if (visit(trimSpacesAndTabs(piece.substr(0, amp)))) return;
            if (amp == std::string_view::npos) break;
            piece.remove_prefix(amp + 2);
        }
        if (end == std::string_view::npos) return;
        command.remove_prefix(end + 1);
    }
}

std::optional<std::string> shellLabel(std::string_view command) {
    std::optional<std::string_view> first;
    forEachStatement(command, [&](std::string_view statement) {
        if (statement.empty() || isSetupStatement(statement)) return false;
        first = statement;
        return true;
    });
    if (!first) return std::nullopt;
    return ShellCategories::shellCategoryLabel(*first);
}

// ---------------------------------------------------------------------------------------
// Attribution

int64_t totalBytes(const std::vector<Item>& items) {
    int64_t sum = 0;
    for (const Item& item : items) sum = addSaturating(sum, item.bytes);
    return sum;
}

// The first addition with the largest size.
Atom dominantLabel(const std::vector<Item>& adds) {
    const Item* best = nullptr;
    for (const Item& item : adds)
        if (!best || item.bytes > best->bytes) best = &item;
    return best ? best->label : Atom();
}

ToolStat& statFor(std::map<std::string, ToolStat>& stats, Atom label) {
    auto found = stats.find(label.str());
    if (found != stats.end()) return found->second;
    return stats.emplace(label.str(), ToolStat()).first->second;
}

// Shares one request's input over its additions and own blocks and its output over its
// own blocks, in proportion to their sizes, and names its dominant addition.
void attribute(RequestDelta& request, const std::vector<Item>& adds, const std::vector<Item>& asst,
               std::map<std::string, ToolStat>& stats) {
    const int64_t in = request.d[TokenKey::input];
    const int64_t out = request.d[TokenKey::output];
    const int64_t asstBytes = totalBytes(asst);
    const int64_t total = std::max<int64_t>(1, addSaturating(totalBytes(adds), asstBytes));
    const int64_t asstDen = std::max<int64_t>(1, asstBytes);
    request.dominant = dominantLabel(adds);
    for (const Item& item : adds) {
        ToolStat& stat = statFor(stats, item.label);
        stat.attribInput = addSaturating(stat.attribInput, proportionalShare(in, item.bytes, total));
    }
    for (const Item& item : asst) {
        ToolStat& stat = statFor(stats, item.label);
        if (item.label != AttributionLabels::fixed().replayedOutput) stat.calls = addSaturating(stat.calls, 1);
        stat.attribInput = addSaturating(stat.attribInput, proportionalShare(in, item.bytes, total));
        stat.attribOutput = addSaturating(stat.attribOutput, proportionalShare(out, item.bytes, asstDen));
    }
}

// ---------------------------------------------------------------------------------------
// Decoding a line
//
// A line is read in two steps: decoding takes from the parsed line everything it tells,
// without the session's state, and folding applies that to the state. Decoding is nearly
// all of the cost, so a long transcript read in ranges on several threads decodes its ranges
// at once and folds them one after another in file order, which gives exactly what one read
// of it gives.

using TextSpan = JsonLines::TextStore::Span;

// A context item as a line gives it. A tool call gives its label to its id, and a tool
// result takes the label its call's id was given.
struct DecodedItem {
    enum class Use : uint8_t { plain, namesCall, resultOfCall };
    DecodedItem(Atom label, int64_t bytes) : label(label), bytes(bytes) {}

    Atom label;
    int64_t bytes = 0;
    Use use = Use::plain;
    TextSpan callId;
};

enum class RecordType : uint8_t { none, user, system, attachment, modelCall, assistant, forkContext, other };

// What an assistant line is: a reply with the usage and key of its request, a copy of
// another session's reply, a reply without token counts, or one that Claude Code wrote
// itself and that counts nowhere ("<synthetic>" without token counts, a rejected call).
enum class Reply : uint8_t { request, copied, withoutUsage, synthetic };

// What only the first lines of a log tell.
struct DecodedOpening {
    std::optional<TextSpan> cwd;           // read only while the metadata is wanted (see Lines)
    std::optional<TextSpan> sessionId;     // the same
    std::optional<TextSpan> firstMessage;  // read only while it is wanted (see Lines)
};

// The request of a reply that carries its usage, or of a recorded model call.
struct DecodedRequest {
    TextSpan key;
    std::optional<TextSpan> model;  // a real model's name
    TokenCounts usage;
    bool callAnswered = false;  // of a recorded model call: its answer came, with its key and usage
};

// Kept small, since a range holds thousands of lines (and memory fresh from the system
// costs a page fault per page): what only some lines tell stands beside the lines.
struct DecodedLine {
    static constexpr uint32_t kNone = UINT32_MAX;

    std::optional<Date> ts;
    std::size_t itemsBegin = 0, itemsEnd = 0;  // additions of a user or attachment record, blocks of a reply
    TextSpan agentId;
    uint32_t opening = kNone;  // index in Lines::openings
    uint32_t request = kNone;  // of a reply that is a request: index in Lines::requests
    bool malformed = false;    // passed the marker filter but is no JSON object
    bool sidechain = false;
    RecordType type = RecordType::none;
    bool compactBoundary = false;
    Reply reply = Reply::request;
};

// The decoded lines of one read or range. What only its first line can set (the metadata up
// to the first working directory, the first user message) is decoded only until a line sets
// it: the lines fold in order, so no later line of the range can set it again.
struct Lines final : JsonLines::DecodedRange {
    std::vector<DecodedLine> lines;
    std::vector<DecodedItem> items;
    std::vector<DecodedOpening> openings;
    std::vector<DecodedRequest> requests;
    JsonLines::TextStore texts;
    bool wantMetadata = true;
    bool wantFirstMessage = true;

    // Empty, for the next line of a read that folds each line at once, wanting what the state
    // still lacks.
    void restartFor(const State& state) {
        lines.clear();
        items.clear();
        openings.clear();
        requests.clear();
        texts.clear();
        wantMetadata = !state.metaSet;
        wantFirstMessage = !state.firstUserMessage;
    }

    DecodedOpening& openingOf(DecodedLine& line) {
        if (line.opening == DecodedLine::kNone) {
            line.opening = uint32_t(openings.size());
            openings.emplace_back();
        }
        return openings[line.opening];
    }
    const DecodedOpening* openingOf(const DecodedLine& line) const {
        return line.opening == DecodedLine::kNone ? nullptr : &openings[line.opening];
    }
};

void decodeMetadata(dom::object record, Lines& lines, DecodedLine& line) {
    auto cwd = stringMember(record, "cwd");
    auto id = stringMember(record, "sessionId");
    if (!id) id = stringMember(record, "session_id");
    if (!cwd && !id) return;
    DecodedOpening& opening = lines.openingOf(line);
    opening.cwd = lines.texts.addIfAny(cwd);
    if (opening.cwd) lines.wantMetadata = false;
    opening.sessionId = lines.texts.addIfAny(id);
}

// Text that Claude Code injects itself ("isMeta") is not what the user asked.
void decodeFirstUserMessage(dom::object record, Lines& lines, DecodedLine& line) {
    if (isTrue(record, "isMeta")) return;
    auto message = objectMember(record, "message");
    if (!message) return;
    auto text = LogItems::firstText(member(*message, "content"));
    if (!text || text->starts_with('<')) return;
    lines.openingOf(line).firstMessage = lines.texts.add(*text);
    lines.wantFirstMessage = false;
}

void decodeUserContent(dom::object record, Lines& lines) {
    auto message = objectMember(record, "message");
    if (!message) return;
    auto content = member(*message, "content");
    if (content && content->is_string()) {
        lines.items.push_back({AttributionLabels::fixed().userMessages, LogItems::approxLen(content)});
        return;
    }
    auto blocks = listOfObjects(content);
    if (!blocks) return;
    for (dom::element element : *blocks) {
        dom::object block = element.get_object().value_unsafe();
        if (stringMember(block, "type") == "tool_result") {
            DecodedItem item{AttributionLabels::fixed().unmatchedResult, LogItems::approxLen(member(block, "content"))};
            if (auto id = stringMember(block, "tool_use_id")) {
                item.use = DecodedItem::Use::resultOfCall;
                item.callId = lines.texts.add(*id);
            }
            lines.items.push_back(item);
        } else {
            auto blockText = member(block, "text");
            lines.items.push_back({AttributionLabels::fixed().userMessages, LogItems::approxLen(blockText ? blockText : element)});
        }
    }
}

// The request a line belongs to: "requestId", or the response's "message"."id" in
// transcripts of gateways that write no request id.
std::optional<std::string_view> requestKey(dom::object record, dom::object message) {
    if (auto id = stringMember(record, "requestId")) return id;
    return stringMember(message, "id");
}

// The output blocks of a reply.
void decodeOutputBlocks(dom::object message, Lines& lines) {
    auto blocks = listOfObjects(member(message, "content"));
    if (!blocks) return;
    for (dom::element element : *blocks) {
        dom::object block = element.get_object().value_unsafe();
        auto type = stringMember(block, "type");
        if (type == "tool_use") {
            DecodedItem item{Atom::of(toolLabel(stringMember(block, "name").value_or("?"), objectMember(block, "input"))),
                             LogItems::approxLen(member(block, "input"))};
            if (auto id = stringMember(block, "id")) {
                item.use = DecodedItem::Use::namesCall;
                item.callId = lines.texts.add(*id);
            }
            lines.items.push_back(item);
        } else if (type == "text" || type == "thinking") {
            lines.items.push_back({AttributionLabels::fixed().replayedOutput, LogItems::approxLen(member(block, *type))});
        }
    }
}

// A forked session's file starts with copies of the conversation it was forked from; a
// copied reply names the session that made the request ("requestSessionId") and keeps
// that session's request ids. The request belongs to that session: here the reply is
// only context this session carries, like the copied user lines around it.
bool isCopyOfAnotherSessionsReply(dom::object record) {
    auto requestSession = stringMember(record, "requestSessionId");
    if (!requestSession) return false;
    auto session = stringMember(record, "sessionId");
    return session && *session != *requestSession;
}

// When the API rejects a call (a rate limit, a prompt too long, no login), Claude Code
// writes a reply of its own under the call's request id: marked as an API error, or of the
// model "<synthetic>" with every count zero. Nothing reached the model, so it is no request.
bool isRejectedCallNotice(dom::object record, bool synthetic, std::optional<dom::object> usage) {
    if (isTrue(record, "isApiErrorMessage")) return true;
    return synthetic && usage && deltas(*usage)[TokenKey::total] == 0;  // counts are never negative
}

void decodeAssistant(dom::object record, Lines& lines, DecodedLine& line) {
    auto message = objectMember(record, "message");
    auto usage = message ? objectMember(*message, "usage") : std::nullopt;
    const bool synthetic = message && stringMember(*message, "model") == kSyntheticModel;
    if (isRejectedCallNotice(record, synthetic, usage)) {
        line.reply = Reply::synthetic;
        return;
    }
    if (isCopyOfAnotherSessionsReply(record)) {
        line.reply = Reply::copied;
        if (message) decodeOutputBlocks(*message, lines);
        return;
    }
    auto key = message ? requestKey(record, *message) : std::nullopt;
    if (!usage || !key) {
        line.reply = synthetic ? Reply::synthetic : Reply::withoutUsage;
        return;
    }
    DecodedRequest& request = lines.requests.emplace_back();
    line.request = uint32_t(lines.requests.size() - 1);
    request.usage = deltas(*usage);
    request.key = lines.texts.add(*key);
    if (auto name = stringMember(*message, "model"); name && *name != kSyntheticModel)
        request.model = lines.texts.add(*name);
    decodeOutputBlocks(*message, lines);
}

// Claude Code keeps the calls it makes outside the conversation (a compaction's summary) as
// "model_call" attachments in a file of their own: one when the call is sent (its model), one
// when its answer came (its request id and usage). They record requests, not context.
void decodeModelCall(dom::object call, Lines& lines, DecodedLine& line) {
    line.type = RecordType::modelCall;
    DecodedRequest& request = lines.requests.emplace_back();
    line.request = uint32_t(lines.requests.size() - 1);
    if (auto sent = objectMember(call, "sent"))
        if (auto name = stringMember(*sent, "model"); name && *name != kSyntheticModel)
            request.model = lines.texts.add(*name);
    auto came = objectMember(call, "came");
    auto usage = came ? objectMember(*came, "usage") : std::nullopt;
    auto key = came ? stringMember(*came, "requestId") : std::nullopt;
    if (!usage || !key) return;
    request.callAnswered = true;
    request.usage = deltas(*usage);
    request.key = lines.texts.add(*key);
}

void decodeAttachment(dom::object record, Lines& lines, DecodedLine& line) {
    auto attachment = member(record, "attachment");
    dom::object call;
    if (attachment && !attachment->get_object().get(call) && stringMember(call, "type") == "model_call") {
        decodeModelCall(call, lines, line);
        return;
    }
    line.type = RecordType::attachment;
    lines.items.push_back({AttributionLabels::fixed().attachments, LogItems::approxLen(attachment)});
}

void decodeRecord(dom::object record, Lines& lines, DecodedLine& line) {
    auto tsText = stringMember(record, "timestamp");
    line.ts = tsText ? VTDate::parse(*tsText) : std::nullopt;
    if (lines.wantMetadata) decodeMetadata(record, lines, line);
    if (isTrue(record, "isSidechain")) {
        line.sidechain = true;
        line.agentId = lines.texts.add(stringMember(record, "agentId").value_or(""));
    }
    auto type = stringMember(record, "type");
    if (!type) return;
    line.itemsBegin = lines.items.size();
    if (*type == "user") {
        line.type = RecordType::user;
        if (lines.wantFirstMessage) decodeFirstUserMessage(record, lines, line);
        decodeUserContent(record, lines);
    } else if (*type == "system") {
        line.type = RecordType::system;
        line.compactBoundary = stringMember(record, "subtype") == "compact_boundary";
    } else if (*type == "attachment") {
        decodeAttachment(record, lines, line);
    } else if (*type == "assistant") {
        line.type = RecordType::assistant;
        decodeAssistant(record, lines, line);
    } else if (*type == "fork-context-ref") {
        line.type = RecordType::forkContext;
    } else {
        line.type = RecordType::other;
    }
    line.itemsEnd = lines.items.size();
}

// ---------------------------------------------------------------------------------------
// Folding decoded lines into the state

// The conversation a record belongs to: the main chain or one side chain's agent.
struct Chain {
    bool side = false;
    std::string_view agentId;

    std::string label() const { return side ? "side:" + std::string(agentId) : "main"; }
};

CacheBreakTracker& trackerFor(State& state, const Chain& chain) { return state.trackers[chain.label()]; }

void noteTimestamp(State& state, std::optional<Date> ts) {
    if (!ts) return;
    if (!state.started) state.started = ts;
    if (!state.lastTs || *ts > *state.lastTs) state.lastTs = ts;
}

// Only while the metadata is not set: the line was decoded while it was wanted.
void foldMetadata(const DecodedOpening& opening, const Lines& lines, State& state) {
    if (opening.cwd) {
        const std::string_view cwd = lines.texts[*opening.cwd];
        state.cwd = std::string(cwd);
        state.project = LogItems::projectName(cwd);
        state.metaSet = true;
    }
    if (!state.sessionId && opening.sessionId) state.sessionId = std::string(lines.texts[*opening.sessionId]);
}

Chain foldChain(const DecodedLine& line, const Lines& lines, State& state) {
    if (line.sidechain) {
        state.sidechainRecords = addSaturating(state.sidechainRecords, 1);
        return Chain{true, lines.texts[line.agentId]};
    }
    state.sawMainChain = true;
    return Chain{};
}

// The items of a line, into `into`, in order: a tool call records its label for its id, and
// a tool result takes the label its call's id was given.
void foldItems(const DecodedLine& line, const Lines& lines, State& state, std::vector<Item>& into) {
    for (std::size_t i = line.itemsBegin; i < line.itemsEnd; ++i) {
        const DecodedItem& item = lines.items[i];
        Atom label = item.label;
        if (item.use == DecodedItem::Use::namesCall) {
            state.labels.insert_or_assign(std::string(lines.texts[item.callId]), label);
        } else if (item.use == DecodedItem::Use::resultOfCall) {
            auto found = state.labels.find(lines.texts[item.callId]);
            if (found != state.labels.end()) label = found->second;
        }
        into.push_back({label, item.bytes});
    }
}

void startRequest(State& state, std::string_view key, std::optional<std::string_view> modelName,
                  const TokenCounts& d, std::optional<Date> ts, const Chain& chain) {
    state.seenRequestIds.emplace(std::string(key), state.requests.size());
    attributePending(state);
    const Atom model = modelName ? Atom::of(*modelName) : Atom();
    if (!state.model && model) state.model = model.str();
    state.totals.add(d);
    state.requests.push_back(RequestDelta{ts, d, Atom(), model});
    trackerFor(state, chain).observe(d, ts, model, state.insights);
    state.pendingIdx = state.requests.size() - 1;
    state.curAdds.swap(state.nextAdds);
    state.nextAdds.clear();
    state.curAsst.clear();
}

// A later streamed line of a response carries the response's counts so far, so they
// replace the counts taken from earlier lines; the request keeps its place, time stamp
// and model.
void replaceCounts(State& state, std::size_t index, const TokenCounts& d) {
    RequestDelta& request = state.requests[index];
    for (std::size_t i = 0; i < kTokenKeyCount; ++i) {
        const TokenKey key = TokenKey(i);
        state.totals.at(key) = addSaturating(state.totals.at(key), subtractSaturating(d[key], request.d[key]));
    }
    request.d = d;
}

void foldReply(const DecodedLine& line, const Lines& lines, State& state, const Chain& chain) {
    // A reply copied into a fork-type sub-agent's file from its parent (same ids and usage,
    // the parent's session id, no "requestSessionId") is the parent's request.
    if (state.copyingForkContext) {
        foldItems(line, lines, state, state.nextAdds);
        return;
    }
    switch (line.reply) {
        case Reply::copied: foldItems(line, lines, state, state.nextAdds); return;
        case Reply::withoutUsage: state.assistantWithoutUsage = addSaturating(state.assistantWithoutUsage, 1); return;
        case Reply::synthetic: return;
        case Reply::request: break;
    }
    const DecodedRequest& request = lines.requests[line.request];
    const std::string_view key = lines.texts[request.key];
    auto seen = state.seenRequestIds.find(key);
    if (seen == state.seenRequestIds.end()) {
        const auto model = request.model ? std::optional<std::string_view>(lines.texts[*request.model]) : std::nullopt;
        startRequest(state, key, model, request.usage, line.ts, chain);
    } else {
        replaceCounts(state, seen->second, request.usage);
    }
    foldItems(line, lines, state, state.curAsst);
}

// A recorded model call: its model when it is sent, a request when its answer came.
void foldModelCall(const DecodedLine& line, const Lines& lines, State& state, const Chain& chain) {
    const DecodedRequest& call = lines.requests[line.request];
    if (call.model) state.modelCallModel = std::string(lines.texts[*call.model]);
    if (!call.callAnswered) return;
    const std::string_view key = lines.texts[call.key];
    if (auto seen = state.seenRequestIds.find(key); seen != state.seenRequestIds.end())
        replaceCounts(state, seen->second, call.usage);
    else
        startRequest(state, key, state.modelCallModel, call.usage, line.ts, chain);
}

void foldLine(const DecodedLine& line, const Lines& lines, State& state) {
    if (line.malformed) {
        state.malformedLines = addSaturating(state.malformedLines, 1);
        return;
    }
    // Every line's metadata is folded while the state lacks it, the fork reference's too: a
    // range that decoded a working directory from a line decoded none from the lines after it.
    const DecodedOpening* opening = lines.openingOf(line);
    if (!state.metaSet && opening) foldMetadata(*opening, lines, state);
    // The reference to the parent's context is no record of the conversation: besides the
    // working directory it may carry, it only says that copies of the parent's replies follow.
    if (line.type == RecordType::forkContext) {
        state.copyingForkContext = true;
        return;
    }
    noteTimestamp(state, line.ts);
    const Chain chain = foldChain(line, lines, state);
    switch (line.type) {
        case RecordType::none:
        case RecordType::forkContext:
        case RecordType::other: return;
        case RecordType::user:
            state.copyingForkContext = false;  // the sub-agent's own prompt
            if (!state.firstUserMessage && opening && opening->firstMessage)
                state.firstUserMessage = std::string(lines.texts[*opening->firstMessage]);
            foldItems(line, lines, state, state.nextAdds);
            return;
        case RecordType::system:
            if (line.compactBoundary) trackerFor(state, chain).pendingCompaction = true;
            return;
        case RecordType::attachment: foldItems(line, lines, state, state.nextAdds); return;
        case RecordType::modelCall: foldModelCall(line, lines, state, chain); return;
        case RecordType::assistant: foldReply(line, lines, state, chain); return;
    }
}

void foldLines(const Lines& lines, State& state) {
    for (const DecodedLine& line : lines.lines) foldLine(line, lines, state);
}

// ---------------------------------------------------------------------------------------
// Parsing a line

// Whether a number token is one that simdjson cannot hold: an integer beyond 64 bits or
// a float beyond double.
bool isOutOfRange(std::string_view token) {
    const char* end = token.data() + token.size();
    std::from_chars_result read{};
    if (token.find_first_of(".eE") == std::string_view::npos) {
        int64_t integer;
        read = std::from_chars(token.data(), end, integer);
    } else {
        double real;
        read = std::from_chars(token.data(), end, real);
    }
    return read.ec == std::errc::result_out_of_range && read.ptr == end;
}

// The UTF-16 unit of a "\uXXXX" escape at `at`, if there is one.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    const char* digits = text.data() + at + 2;
    auto read = std::from_chars(digits, digits + 4, unit, 16);
    if (read.ec != std::errc() || read.ptr != digits + 4) return std::nullopt;
    return unit;
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// simdjson rejects a whole line for a value that JSON allows but it cannot hold: a
// number beyond 64 bits or beyond double, or an escaped UTF-16 surrogate without its
// partner (written when a tool's output was cut inside a character). The copy holds
// null (padded to the same length) for such a number, which so counts as missing, and
// the replacement character for such a surrogate; none when the line holds neither.
std::optional<std::string> readableCopy(std::string_view line) {
    std::string copy = JsonLines::padded(line);
    bool replaced = false;
    bool inString = false;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        const char c = copy[i];
        if (inString) {
            if (c == '"') inString = false;
            if (c != '\\') continue;
            auto unit = escapedUnit(copy, i);
            auto next = unit && isHighSurrogate(*unit) ? escapedUnit(copy, i + 6) : std::nullopt;
            if (next && isLowSurrogate(*next)) {
                i += 11;
            } else if (unit && (isHighSurrogate(*unit) || isLowSurrogate(*unit))) {
                copy.replace(i, 6, "\\ufffd");
                replaced = true;
                i += 5;
            } else {
                ++i;
            }
            continue;
        }
        if (c == '"') inString = true;
        if (c != '-' && !isAsciiDigit(c)) continue;
        std::size_t end = i;
        while (end < copy.size() && (isAsciiDigit(copy[end]) || std::strchr("+-.eE", copy[end]))) ++end;
        const std::size_t length = end - i;
        if (length >= 4 && isOutOfRange(std::string_view(copy).substr(i, length))) {
            copy.replace(i, length, "null" + std::string(length - 4, ' '));
            replaced = true;
        }
        i = end - 1;
    }
    if (!replaced) return std::nullopt;
    return copy;
}

// "cwd" stands near the start of almost every line, so it is tested first: most lines are
// settled after a few bytes, and only the others are searched whole for the rest.
bool hasMarker(std::string_view line) {
    constexpr std::size_t kCwd = 2;  // the place of "cwd" in markers()
    if (LineScanner::contains(line, markers()[kCwd])) return true;
    for (std::size_t i = 0; i < markers().size(); ++i)
        if (i != kCwd && LineScanner::contains(line, markers()[i])) return true;
    return false;
}

void decodeLine(JsonLines::LineParser& parser, std::string_view line, Lines& lines) {
    if (line.empty() || !hasMarker(line)) return;
    dom::element root;
    dom::object record;
    auto error = parser.parse(line).get(root);
    if (error == simdjson::NUMBER_ERROR || error == simdjson::STRING_ERROR)
        if (auto readable = readableCopy(line)) error = parser.parse(*readable).get(root);
    DecodedLine& decoded = lines.lines.emplace_back();
    if (error || root.get_object().get(record)) {
        decoded.malformed = true;
        return;
    }
    decodeRecord(record, lines, decoded);
}

// Reads one line of a read that folds each line at once.
void readLine(JsonLines::LineParser& parser, std::string_view line, Lines& lines, State& state) {
    lines.restartFor(state);
    decodeLine(parser, line, lines);
    foldLines(lines, state);
}

}  // namespace

const std::array<std::string_view, 5>& markers() {
    static const std::array<std::string_view, 5> list = {
        "\"cache_read_input_tokens\"", "\"input_tokens\"", "\"cwd\"", "\"compact_boundary\"", "\"fork-context-ref\""};
    return list;
}

bool updateState(const std::string& path, State& state, uint64_t end) {
    JsonLines::ReadOnlyFile file(path);
    if (!file.isOpen()) return false;
    JsonLines::LineParser& parser = JsonLines::threadParser();
    Lines lines;
    state.bytesConsumed += JsonLines::scanLines(file, JsonLines::threadReadBuffer(), state.bytesConsumed,
                                                JsonLines::bytesUpTo(end, state.bytesConsumed), state.partialLength,
                                                [&](std::string_view line) { readLine(parser, line, lines, state); });
    JsonLines::noteIdentity(file, state.bytesConsumed, state.identity);
    JsonLines::releaseThreadMemory();
    return true;
}

void apply(std::string_view line, State& state) {
    Lines lines;
    readLine(JsonLines::threadParser(), JsonLines::padded(line), lines, state);
}

std::unique_ptr<JsonLines::DecodedRange> decodeRange(const std::string& path, uint64_t begin, uint64_t end,
                                                     uint64_t size) {
    return JsonLines::decodeRange<Lines>(path, begin, end, size, decodeLine);
}

void foldRange(JsonLines::DecodedRange& range, State& state) { JsonLines::foldRange<Lines>(range, state, foldLines); }

void finishEOF(const std::string& path, State& state) {
    const std::string line = JsonLines::takeUnfinishedLine(path, state);
    if (line.empty()) return;
    Lines lines;
    readLine(JsonLines::threadParser(), line, lines, state);
}

bool usable(const State& state) { return state.usable(); }

TokenCounts deltas(const dom::object& usage) {
    const int64_t input = countOf(usage, "input_tokens");
    const int64_t cacheRead = countOf(usage, "cache_read_input_tokens");
    const int64_t cacheWrite = countOf(usage, "cache_creation_input_tokens");
    const int64_t output = countOf(usage, "output_tokens");
    const int64_t allInput = addSaturating(addSaturating(input, cacheRead), cacheWrite);
    TokenCounts d;
    d.set(TokenKey::input, allInput);
    d.set(TokenKey::cachedInput, cacheRead);
    d.set(TokenKey::cacheWriteInput, cacheWrite);
    d.set(TokenKey::output, output);
    d.set(TokenKey::reasoningOutput, 0);
    d.set(TokenKey::total, addSaturating(allInput, output));
    return d;
}

std::string toolLabel(std::string_view name, std::optional<dom::object> input) {
    if (auto label = AttributionLabels::mcpFromToolName(name)) return *label;
    if (name == "Bash" && input && input->begin() != input->end())
        if (auto command = stringMember(*input, "command"))
            if (auto label = shellLabel(*command)) return *label;
    return AttributionLabels::tool(name);
}

void attributePending(State& state) {
    if (state.pendingIdx) attribute(state.requests[*state.pendingIdx], state.curAdds, state.curAsst, state.stats);
    state.pendingIdx.reset();
    state.curAdds.clear();
    state.curAsst.clear();
}

SessionResult finalize(const State& state, const std::string& path) {
    SessionResult result = state.result(path);
    result.tool = ToolKind::claudeCode;
    result.originator = "Claude Code";
    result.source.isSubagent = path.find("/subagents/") != std::string::npos ||
                               (state.sidechainRecords >= 1 && !state.sawMainChain);
    // The newest request is attributed on the copy, as if the session ended here.
    if (state.pendingIdx)
        attribute(result.requests[*state.pendingIdx], state.curAdds, state.curAsst, result.tools);
    return result;
}

}  // namespace vt::ClaudeCodeParser
