#include "VellumtideCore/ClaudeCodeParser.hpp"

#include <charconv>
#include <cstring>

#include "VellumtideCore/AttributionLabels.hpp"
#include "VellumtideCore/JsonLines.hpp"
#include "VellumtideCore/RolloutParser.hpp"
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
    const std::optional<std::size_t> name = RolloutParser::assignedNameLength(statement);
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
    return RolloutParser::shellCategoryLabel(*first);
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
// Interpreting one record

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

void readMetadata(dom::object record, State& state) {
    if (auto cwd = stringMember(record, "cwd")) {
        state.cwd = std::string(*cwd);
        state.project = RolloutParser::projectName(*cwd);
        state.metaSet = true;
    }
    if (state.sessionId) return;
    auto id = stringMember(record, "sessionId");
    if (!id) id = stringMember(record, "session_id");
    if (id) state.sessionId = std::string(*id);
}

Chain readChain(dom::object record, State& state) {
    if (isTrue(record, "isSidechain")) {
        state.sidechainRecords = addSaturating(state.sidechainRecords, 1);
        return Chain{true, stringMember(record, "agentId").value_or("")};
    }
    state.sawMainChain = true;
    return Chain{};
}

// Text that Claude Code injects itself ("isMeta") is not what the user asked.
void noteFirstUserMessage(dom::object record, State& state) {
    if (state.firstUserMessage || isTrue(record, "isMeta")) return;
    auto message = objectMember(record, "message");
    if (!message) return;
    auto text = RolloutParser::firstText(member(*message, "content"));
    if (text && !text->starts_with('<')) state.firstUserMessage = std::move(*text);
}

void addUserContent(dom::object record, State& state) {
    auto message = objectMember(record, "message");
    if (!message) return;
    auto content = member(*message, "content");
    if (content && content->is_string()) {
        state.nextAdds.push_back({AttributionLabels::fixed().userMessages, RolloutParser::approxLen(content)});
        return;
    }
    auto blocks = listOfObjects(content);
    if (!blocks) return;
    for (dom::element element : *blocks) {
        dom::object block = element.get_object().value_unsafe();
        if (stringMember(block, "type") == "tool_result") {
            Atom label = AttributionLabels::fixed().unmatchedResult;
            if (auto id = stringMember(block, "tool_use_id")) {
                auto found = state.labels.find(*id);
                if (found != state.labels.end()) label = found->second;
            }
            state.nextAdds.push_back({label, RolloutParser::approxLen(member(block, "content"))});
        } else {
            auto blockText = member(block, "text");
            state.nextAdds.push_back({AttributionLabels::fixed().userMessages, RolloutParser::approxLen(blockText ? blockText : element)});
        }
    }
}

// The request a line belongs to: "requestId", or the response's "message"."id" in
// transcripts of gateways that write no request id.
std::optional<std::string_view> requestKey(dom::object record, dom::object message) {
    if (auto id = stringMember(record, "requestId")) return id;
    return stringMember(message, "id");
}

void startRequest(State& state, std::string_view key, dom::object message, const TokenCounts& d,
                  std::optional<Date> ts, const Chain& chain) {
    state.seenRequestIds.emplace(std::string(key), state.requests.size());
    attributePending(state);
    Atom model;
    if (auto name = stringMember(message, "model"); name && *name != kSyntheticModel) model = Atom::of(*name);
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

// The output blocks of a reply, as items of `into`; tool calls also record their labels.
void addOutputBlocks(dom::object message, State& state, std::vector<Item>& into) {
    auto blocks = listOfObjects(member(message, "content"));
    if (!blocks) return;
    for (dom::element element : *blocks) {
        dom::object block = element.get_object().value_unsafe();
        auto type = stringMember(block, "type");
        if (type == "tool_use") {
            Atom label = Atom::of(toolLabel(stringMember(block, "name").value_or("?"), objectMember(block, "input")));
            if (auto id = stringMember(block, "id")) state.labels.insert_or_assign(std::string(*id), label);
            into.push_back({label, RolloutParser::approxLen(member(block, "input"))});
        } else if (type == "text" || type == "thinking") {
            into.push_back({AttributionLabels::fixed().replayedOutput, RolloutParser::approxLen(member(block, *type))});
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

void applyAssistant(dom::object record, State& state, std::optional<Date> ts, const Chain& chain) {
    auto message = objectMember(record, "message");
    if (isCopyOfAnotherSessionsReply(record)) {
        if (message) addOutputBlocks(*message, state, state.nextAdds);
        return;
    }
    auto usage = message ? objectMember(*message, "usage") : std::nullopt;
    auto key = message ? requestKey(record, *message) : std::nullopt;
    if (!usage || !key) {
        if (!message || stringMember(*message, "model") != kSyntheticModel)
            state.assistantWithoutUsage = addSaturating(state.assistantWithoutUsage, 1);
        return;
    }
    const TokenCounts d = deltas(*usage);
    auto seen = state.seenRequestIds.find(*key);
    if (seen == state.seenRequestIds.end())
        startRequest(state, *key, *message, d, ts, chain);
    else
        replaceCounts(state, seen->second, d);
    addOutputBlocks(*message, state, state.curAsst);
}

void interpret(dom::object record, State& state) {
    auto tsText = stringMember(record, "timestamp");
    const std::optional<Date> ts = tsText ? VTDate::parse(*tsText) : std::nullopt;
    noteTimestamp(state, ts);
    if (!state.metaSet) readMetadata(record, state);
    const Chain chain = readChain(record, state);
    auto type = stringMember(record, "type");
    if (!type) return;
    if (*type == "user") {
        noteFirstUserMessage(record, state);
        addUserContent(record, state);
    } else if (*type == "system") {
        if (stringMember(record, "subtype") == "compact_boundary") trackerFor(state, chain).pendingCompaction = true;
    } else if (*type == "attachment") {
        state.nextAdds.push_back({AttributionLabels::fixed().attachments, RolloutParser::approxLen(member(record, "attachment"))});
    } else if (*type == "assistant") {
        applyAssistant(record, state, ts, chain);
    }
}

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

void applyLine(std::string_view line, State& state, JsonLines::LineParser& parser) {
    if (line.empty() || !hasMarker(line)) return;
    dom::element root;
    dom::object record;
    auto error = parser.parse(line).get(root);
    if (error == simdjson::NUMBER_ERROR || error == simdjson::STRING_ERROR)
        if (auto readable = readableCopy(line)) error = parser.parse(*readable).get(root);
    if (error || root.get_object().get(record)) {
        state.malformedLines = addSaturating(state.malformedLines, 1);
        return;
    }
    interpret(record, state);
}

}  // namespace

const std::array<std::string_view, 4>& markers() {
    static const std::array<std::string_view, 4> list = {
        "\"cache_read_input_tokens\"", "\"input_tokens\"", "\"cwd\"", "\"compact_boundary\""};
    return list;
}

bool updateState(const std::string& path, State& state) {
    JsonLines::ReadOnlyFile file(path);
    if (!file.isOpen()) return false;
    JsonLines::LineParser& parser = JsonLines::threadParser();
    state.bytesConsumed += JsonLines::scanLines(file, JsonLines::threadReadBuffer(), state.bytesConsumed,
                                                UINT64_MAX, state.pendingPartial,
                                                [&](std::string_view line) { applyLine(line, state, parser); });
    JsonLines::noteIdentity(file, state.bytesConsumed, state.identity);
    JsonLines::releaseThreadMemory();
    return true;
}

void apply(std::string_view line, State& state) { applyLine(JsonLines::padded(line), state, JsonLines::threadParser()); }

void finishEOF(State& state) {
    if (state.pendingPartial.empty()) return;
    std::string line;
    line.swap(state.pendingPartial);
    ClaudeCodeParser::apply(line, state);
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
