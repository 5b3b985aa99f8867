// The Codex rollout reader: the incremental read, the line filter, the record
// kinds, and the per-request accounting that shares each request's tokens out over the
// context items that came before it.

#include "VellumtideCore/RolloutParser.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "VellumtideCore/AttributionLabels.hpp"
#include "VellumtideCore/JsonLines.hpp"
#include "VellumtideCore/LogItems.hpp"
#include "VellumtideCore/ShellCategories.hpp"
#include "VellumtideCore/Text.hpp"
#include "VellumtideCore/VTDate.hpp"
#include "VellumtideCore/ZstdStream.hpp"

namespace vt {

using simdjson::dom::element;
using simdjson::dom::object;

namespace {

using JsonLines::member;
using JsonLines::objectMember;
using JsonLines::stringMember;

// ---------------------------------------------------------------------------------------
// Reading JSON values. A value of the wrong type reads as missing.

std::optional<std::string> ownedText(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<int64_t> countField(object record, std::string_view key) {
    auto value = member(record, key);
    return value ? JsonLines::countOf(*value) : std::nullopt;
}

std::optional<double> doubleField(object record, std::string_view key) {
    auto value = member(record, key);
    if (!value || !value->is_number()) return std::nullopt;
    const double number = value->get_double().value_unsafe();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

std::optional<int64_t> tokenCountField(object record, std::string_view key) {
    auto value = member(record, key);
    return value ? JsonLines::tokenCountOf(*value) : std::nullopt;
}

// The six token keys read from an object of counts; a missing or unreadable key is 0.
TokenCounts readCounts(object counts) {
    TokenCounts result;
    for (std::size_t i = 0; i < kTokenKeyCount; ++i)
        result.set(TokenKey(i), tokenCountField(counts, kTokenKeyNames[i]).value_or(0));
    return result;
}

bool allZero(const TokenCounts& counts) {
    return std::all_of(counts.value.begin(), counts.value.end(), [](int64_t count) { return count == 0; });
}

std::optional<Date> timeField(std::optional<object> record, std::string_view key) {
    auto text = stringMember(record, key);
    return text ? VTDate::parse(*text) : std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Markers: words that must appear as a whole JSON string token ("word", quotes included)
// for a line to matter. One pass over the line's quote characters tests them all.

constexpr std::string_view kRecordMarkers[] = {
    "session_meta", "response_item", "token_count",  "context_compacted",  "compacted",
    "thread_settings_applied",       "rate_limits",  "turn_context",       "event_msg",
    "token_usage_record"};
constexpr std::string_view kCallMarkers[] = {"call_id", "mcp_tool_call_end"};
// The only records that define labels: a line that is no record is parsed for its labels
// only when it holds one of these words.
constexpr std::string_view kLabelRecordKinds[] = {"function_call", "custom_tool_call", "mcp_tool_call_end"};

template <std::size_t N>
bool containsQuotedWord(std::string_view line, const std::string_view (&words)[N]) {
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p < end) {
        const void* quote = std::memchr(p, '"', std::size_t(end - p));
        if (!quote) return false;
        p = static_cast<const char*>(quote) + 1;
        const std::size_t left = std::size_t(end - p);
        for (std::string_view word : words)
            if (left > word.size() && p[word.size()] == '"' && std::memcmp(p, word.data(), word.size()) == 0)
                return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Reading records without the session's state

std::optional<std::string> shellLabelOfCall(object payload) {
    const std::optional<std::string> command = ShellCategories::commandString(payload);
    if (!command) return std::nullopt;
    return ShellCategories::shellCategoryLabel(std::string_view(*command));
}

bool isUserSide(std::string_view role) { return role == "user" || role == "system"; }

bool canBeFirstMessage(std::string_view text) {
    return !text.starts_with("<") && !text.starts_with("# AGENTS.md instructions");
}

std::optional<int64_t> millisOf(std::optional<Date> date) {
    if (!date || !std::isfinite(date->epoch) || std::abs(date->epoch) > 9e15) return std::nullopt;
    return std::llround(date->epoch * 1000);
}

bool isNonEmptyText(std::optional<std::string_view> text) { return text && !text->empty(); }

void readLineage(Lineage& lineage, const SourceInfo& source, object payload, std::optional<Date> ts) {
    const bool forked = isNonEmptyText(stringMember(payload, "forked_from_id"));
    lineage.continuesThread = forked || objectMember(payload, "history_base") ||
                              isNonEmptyText(stringMember(payload, "parent_thread_id")) || source.isSubagent;
    lineage.historyStartOrdinal = countField(payload, "subagent_history_start_ordinal");
    if (!forked || lineage.historyStartOrdinal) return;
    lineage.awaitingOwnTurn = true;
    // The fork's thread id is a version-7 UUID, made when the fork was; its turns' ids
    // are made when they start, the copied ones in the parent before the fork.
    const std::optional<std::string_view> id = stringMember(payload, "id");
    lineage.forkedAtMillis = id ? Text::uuidV7Millis(*id) : std::nullopt;
    if (!lineage.forkedAtMillis) {
        const std::optional<Date> made = timeField(payload, "timestamp");
        lineage.forkedAtMillis = millisOf(made ? made : ts);
    }
}

// Distance of a window length from one week, without overflow.
uint64_t distanceFromWeek(int64_t minutes) {
    constexpr int64_t kWeek = 10080;
    return minutes >= kWeek ? uint64_t(minutes) - uint64_t(kWeek) : uint64_t(kWeek) - uint64_t(minutes);
}

// Of the two windows of a rate-limit reading, the weekly one: the window whose length is
// nearest to a week. Logs put the 5-hour window first and the weekly one second, or the
// weekly one alone first; the first wins when the lengths do not tell.
std::optional<object> weeklyWindow(object limits) {
    const std::optional<object> primary = objectMember(limits, "primary");
    const std::optional<object> secondary = objectMember(limits, "secondary");
    const std::optional<int64_t> secondaryMinutes = secondary ? countField(*secondary, "window_minutes") : std::nullopt;
    if (!secondaryMinutes) return primary;
    const std::optional<int64_t> primaryMinutes = primary ? countField(*primary, "window_minutes") : std::nullopt;
    if (!primaryMinutes || distanceFromWeek(*secondaryMinutes) < distanceFromWeek(*primaryMinutes)) return secondary;
    return primary;
}

// The rate-limit reading of a token count; none without a "rate_limits" object.
std::optional<RateLimitInfo> rateLimitReading(object payload) {
    const std::optional<object> limits = objectMember(payload, "rate_limits");
    if (!limits) return std::nullopt;
    RateLimitInfo reading;
    if (const std::optional<object> window = weeklyWindow(*limits)) {
        reading.usedPercent = doubleField(*window, "used_percent");
        reading.windowMinutes = countField(*window, "window_minutes");
        reading.resetsAt = countField(*window, "resets_at");
    }
    reading.planType = ownedText(stringMember(*limits, "plan_type"));
    return reading;
}

// ---------------------------------------------------------------------------------------
// Decoding a line
//
// A line is read in two steps: decoding takes from the parsed line everything it tells,
// without the session's state, and folding applies that to the state. Decoding is nearly
// all of the cost, so a long log read in ranges on several threads decodes its ranges at
// once and folds them one after another in file order, which gives exactly what one read
// of it gives.

using TextSpan = JsonLines::TextStore::Span;

// The label a record gives a call id: a call's own record names it unless a record named it
// before, and an MCP call's end record names it whatever came before.
struct CallLabelling {
    enum class Kind : uint8_t { none, byCall, byEndRecord };
    Kind kind = Kind::none;
    TextSpan callId;
    Atom label;
};

// What a "response_item" record adds to the context window. Whether the model produced it
// in this session, or it was copied from the thread the session goes on from, only the fold
// can tell.
struct DecodedItem {
    enum class Kind : uint8_t { none, userText, produced, call, output };
    DecodedItem() = default;
    DecodedItem(Kind kind, Atom label, int64_t bytes) : kind(kind), label(label), bytes(bytes) {}

    Kind kind = Kind::none;
    Atom label;  // of a call or its output: the label while no record names the call
    int64_t bytes = 0;
    std::optional<TextSpan> callId;
    std::optional<TextSpan> firstText;  // a user message's opening that can be the first message
};

// A "session_meta" record (rare, so kept whole): who the session is and where its history
// began.
struct DecodedMeta {
    std::string threadId;
    std::string cwd;
    std::string originator;
    SourceInfo source;
    std::optional<Date> started;
    Lineage lineage;
};

// A "token_usage_record" with usage: a response that a thread received.
struct DecodedRecord {
    TokenCounts usage;
    std::optional<TextSpan> thread;
    std::optional<TextSpan> responseId;
};

// A token count with cumulative totals, and the rate limits read with it.
struct DecodedTokenCount {
    TokenCounts total;
    std::optional<TokenCounts> last;
    std::optional<int64_t> lastOut;
    std::optional<RateLimitInfo> rateLimits;
};

struct DecodedLine {
    enum class Kind : uint8_t {
        malformed,   // passed the filter but is no JSON object
        labelsOnly,  // no record: only the label it gives a call id
        untyped,     // a record without a type: only its time counts
        typed,       // a record that changes nothing but its time and the fork's own turn
        sessionMeta,
        modelChange,
        compaction,
        tokenCount,
        responseItem,
        responseRecord,  // a "token_usage_record" with usage: a response of a thread came
    };
    Kind kind = Kind::typed;
    std::optional<Date> ts;
    CallLabelling labelling;
    // What tells whether the record was copied from the thread the session goes on from.
    std::optional<int64_t> ordinal;
    bool startsTurn = false;                // a "task_started" or "turn_context" record
    std::optional<int64_t> turnMadeMillis;  // when its turn id was made
    std::optional<int64_t> turnStartedAt;   // when its task started, in seconds
    std::optional<TextSpan> text;           // the model of a model change
    std::size_t detail = 0;                 // index of the session meta, token count, item or response record
};

// The decoded lines of one read or range.
struct Lines final : JsonLines::DecodedRange {
    std::vector<DecodedLine> lines;
    std::vector<DecodedMeta> metas;
    std::vector<DecodedTokenCount> tokenCounts;
    std::vector<DecodedItem> items;
    std::vector<DecodedRecord> records;
    JsonLines::TextStore texts;
    // Whether user messages' openings are decoded, for the first message. Within a range
    // every one is: only the fold can tell a message copied from another thread.
    bool wantFirstMessage = true;

    // Empty, for the next line of a read that folds each line at once.
    void restartFor(const ParseState& state) {
        lines.clear();
        metas.clear();
        tokenCounts.clear();
        items.clear();
        records.clear();
        texts.clear();
        wantFirstMessage = !state.firstUserMessage;
    }
};

CallLabelling decodeCallLabel(std::optional<std::string_view> type, std::optional<object> payload,
                              std::optional<std::string_view> payloadType, Lines& lines) {
    if (!payload) return {};
    const std::optional<std::string_view> callID = stringMember(*payload, "call_id");
    if (!callID) return {};
    if (type == "response_item" && (payloadType == "function_call" || payloadType == "custom_tool_call")) {
        const std::string_view name = stringMember(*payload, "name").value_or("?");
        std::optional<std::string> shellLabel;
        if (name == "exec" || name == "exec_command" || name == "shell") shellLabel = shellLabelOfCall(*payload);
        return {CallLabelling::Kind::byCall, lines.texts.add(*callID),
                AttributionLabels::ofCodexCall(shellLabel ? *shellLabel : name)};
    }
    if (payloadType == "mcp_tool_call_end") {
        const std::optional<object> invocation = objectMember(*payload, "invocation");
        const std::string label = AttributionLabels::mcp(stringMember(invocation, "server").value_or("?"),
                                                         stringMember(invocation, "tool").value_or("?"));
        return {CallLabelling::Kind::byEndRecord, lines.texts.add(*callID), Atom::of(label)};
    }
    return {};
}

DecodedMeta decodeSessionMeta(std::optional<object> payload, std::optional<Date> ts) {
    DecodedMeta meta;
    meta.threadId = std::string(stringMember(payload, "id").value_or(""));
    meta.cwd = std::string(stringMember(payload, "cwd").value_or("?"));
    meta.originator = std::string(stringMember(payload, "originator").value_or(""));
    meta.source = RolloutParser::extractSource(payload ? member(*payload, "source") : std::nullopt);
    const std::optional<Date> started = timeField(payload, "timestamp");
    meta.started = started ? started : ts;
    if (payload) readLineage(meta.lineage, meta.source, *payload, ts);
    return meta;
}

// None for a token count without cumulative totals, which is ignored whole.
std::optional<DecodedTokenCount> decodeTokenCount(object payload) {
    const std::optional<object> info = objectMember(payload, "info");
    const std::optional<object> total = info ? objectMember(*info, "total_token_usage") : std::nullopt;
    if (!total) return std::nullopt;
    DecodedTokenCount count;
    count.total = readCounts(*total);
    if (const std::optional<object> last = objectMember(*info, "last_token_usage")) {
        count.lastOut = tokenCountField(*last, "output_tokens");
        count.last = readCounts(*last);
    }
    count.rateLimits = rateLimitReading(payload);
    return count;
}

DecodedItem decodeResponseItem(object payload, std::optional<std::string_view> type, Lines& lines) {
    DecodedItem item;
    if (!type) return item;
    if (*type == "message" || *type == "reasoning") {
        const std::string_view role = stringMember(payload, "role").value_or("assistant");
        if (isUserSide(role)) {
            item = {DecodedItem::Kind::userText, AttributionLabels::fixed().userMessages,
                    LogItems::approxLen(member(payload, "content"))};
        } else {
            item = {DecodedItem::Kind::produced, AttributionLabels::fixed().replayedOutput, LogItems::jsonLen(payload)};
        }
        if (role == "user" && lines.wantFirstMessage) {
            auto text = LogItems::firstText(member(payload, "content"));
            if (text && canBeFirstMessage(*text)) item.firstText = lines.texts.add(*text);
        }
    } else if (*type == "function_call" || *type == "custom_tool_call") {
        item = {DecodedItem::Kind::call, Atom::of(AttributionLabels::tool(stringMember(payload, "name").value_or("?"))),
                LogItems::jsonLen(payload)};
        item.callId = lines.texts.addIfAny(stringMember(payload, "call_id"));
    } else if (*type == "function_call_output" || *type == "custom_tool_call_output") {
        item = {DecodedItem::Kind::output, AttributionLabels::fixed().unmatchedResult,
                LogItems::approxLen(member(payload, "output"))};
        item.callId = lines.texts.addIfAny(stringMember(payload, "call_id"));
    } else if (*type == "web_search_call" || *type == "tool_search_call") {
        item = {DecodedItem::Kind::produced, AttributionLabels::fixed().webSearch, LogItems::jsonLen(payload)};
    } else if (*type == "local_shell_call") {
        item = {DecodedItem::Kind::produced, AttributionLabels::fixed().shell, LogItems::jsonLen(payload)};
    }
    return item;
}

// A record of a response: the thread that received it, the response's id and what it used.
// A record that says no usage tells of no response to count.
void decodeResponseRecord(std::optional<object> payload, Lines& lines, DecodedLine& line) {
    const std::optional<object> usage = payload ? objectMember(*payload, "usage") : std::nullopt;
    if (!usage) return;
    DecodedRecord record{readCounts(*usage), std::nullopt, std::nullopt};
    if (allZero(record.usage)) return;
    record.thread = lines.texts.addIfAny(stringMember(payload, "thread_id"));
    if (const std::optional<std::string_view> id = stringMember(payload, "response_id"); isNonEmptyText(id))
        record.responseId = lines.texts.add(*id);
    line.kind = DecodedLine::Kind::responseRecord;
    line.detail = lines.records.size();
    lines.records.push_back(record);
}

// What a fork needs to tell its own first turn: a task's or turn's id and start.
void decodeTurnStart(std::string_view type, std::optional<object> payload, std::optional<std::string_view> payloadType,
                     DecodedLine& line) {
    const bool taskStarted = type == "event_msg" && payloadType == "task_started";
    if ((!taskStarted && type != "turn_context") || !payload) return;
    line.startsTurn = true;
    if (const std::optional<std::string_view> turn = stringMember(*payload, "turn_id"))
        line.turnMadeMillis = Text::uuidV7Millis(*turn);
    if (taskStarted) line.turnStartedAt = countField(*payload, "started_at");
}

void decodeEvent(object payload, std::string_view type, Lines& lines, DecodedLine& line) {
    if (type == "thread_settings_applied") {
        line.kind = DecodedLine::Kind::modelChange;
        if (auto settings = objectMember(payload, "thread_settings"))
            line.text = lines.texts.addIfAny(stringMember(*settings, "model"));
    } else if (type == "context_compacted") {
        line.kind = DecodedLine::Kind::compaction;
    } else if (type == "token_count") {
        if (std::optional<DecodedTokenCount> count = decodeTokenCount(payload)) {
            line.kind = DecodedLine::Kind::tokenCount;
            line.detail = lines.tokenCounts.size();
            lines.tokenCounts.push_back(std::move(*count));
        }
    }
}

void decodeRecord(object record, bool isRecord, Lines& lines, DecodedLine& line) {
    const std::optional<std::string_view> type = stringMember(record, "type");
    const std::optional<object> payload = objectMember(record, "payload");
    const std::optional<std::string_view> payloadType = stringMember(payload, "type");
    line.labelling = decodeCallLabel(type, payload, payloadType, lines);
    if (!isRecord) {
        line.kind = DecodedLine::Kind::labelsOnly;
        return;
    }
    line.ts = timeField(record, "timestamp");
    if (!type) {
        line.kind = DecodedLine::Kind::untyped;
        return;
    }
    line.ordinal = countField(record, "ordinal");
    decodeTurnStart(*type, payload, payloadType, line);
    if (*type == "session_meta") {
        line.kind = DecodedLine::Kind::sessionMeta;
        line.detail = lines.metas.size();
        lines.metas.push_back(decodeSessionMeta(payload, line.ts));
    } else if (*type == "event_msg") {
        if (payload && payloadType) decodeEvent(*payload, *payloadType, lines, line);
    } else if (*type == "turn_context") {
        line.kind = DecodedLine::Kind::modelChange;
        line.text = lines.texts.addIfAny(stringMember(payload, "model"));
    } else if (*type == "compacted") {
        line.kind = DecodedLine::Kind::compaction;
    } else if (*type == "response_item" && payload) {
        line.kind = DecodedLine::Kind::responseItem;
        line.detail = lines.items.size();
        lines.items.push_back(decodeResponseItem(*payload, payloadType, lines));
    } else if (*type == "token_usage_record") {
        decodeResponseRecord(payload, lines, line);
    }
}

// Decodes a line: a record when it names one of the record kinds, else only the labels it
// may give call ids (an MCP call's end under another record type). `onlyLabels` takes only
// the labels of any line.
void decodeLine(JsonLines::LineParser& parser, std::string_view line, Lines& lines, bool onlyLabels = false) {
    if (line.empty()) return;
    const bool isRecord = !onlyLabels && containsQuotedWord(line, kRecordMarkers);
    if (!isRecord && !(containsQuotedWord(line, kCallMarkers) && containsQuotedWord(line, kLabelRecordKinds))) return;
    object record;
    if (parser.parse(line).get_object().get(record)) {
        if (isRecord) lines.lines.emplace_back().kind = DecodedLine::Kind::malformed;
        return;
    }
    DecodedLine& decoded = lines.lines.emplace_back();
    decodeRecord(record, isRecord, lines, decoded);
}

// ---------------------------------------------------------------------------------------
// Labels

// 1 + the index of a call id's record, made when the id is new.
uint32_t callNumber(ParseState& state, std::string_view callID) {
    auto found = state.callIndexes.find(callID);
    if (found == state.callIndexes.end()) {
        found = state.callIndexes.emplace(std::string(callID), uint32_t(state.calls.size())).first;
        state.calls.emplace_back();
    }
    return found->second + 1;
}

void foldCallLabel(const CallLabelling& labelling, const Lines& lines, ParseState& state) {
    if (labelling.kind == CallLabelling::Kind::none) return;
    CodexCall& call = state.calls[callNumber(state, lines.texts[labelling.callId]) - 1];
    if (labelling.kind == CallLabelling::Kind::byEndRecord || !call.label) call.label = labelling.label;
}

// The window item of a call or of its output, which stands under the item's label while
// no record names its call.
WindowEntry callItem(ParseState& state, RequestItemKind kind, const DecodedItem& item, const Lines& lines) {
    WindowEntry entry{kind, Atom(), item.bytes};
    if (item.callId) entry.call = callNumber(state, lines.texts[*item.callId]);
    if (!entry.call || !state.calls[entry.call - 1].label) entry.label = item.label;
    return entry;
}

// The label an item stands under now.
Atom labelOf(const ParseState& state, const WindowEntry& entry) {
    const Atom named = entry.call ? state.calls[entry.call - 1].label : Atom();
    return named ? named : entry.label;
}

// ---------------------------------------------------------------------------------------
// The context window and the request accounting

void addWindowEntry(ParseState& state, RequestItemKind kind, Atom label, int64_t bytes) {
    state.window.push_back(WindowEntry{kind, label, bytes});
}

// An item copied from the thread this session goes on from was made there: here it is
// only context the session carries, an addition, and never its first message.
void foldResponseItem(const DecodedItem& item, const Lines& lines, bool inherited, ParseState& state) {
    ++state.responseItems;
    const RequestItemKind made = inherited ? RequestItemKind::addition : RequestItemKind::assistant;
    switch (item.kind) {
        case DecodedItem::Kind::none: return;
        case DecodedItem::Kind::userText:
            addWindowEntry(state, RequestItemKind::addition, item.label, item.bytes);
            if (item.firstText && !inherited && !state.firstUserMessage)
                state.firstUserMessage = std::string(lines.texts[*item.firstText]);
            return;
        case DecodedItem::Kind::produced:
            addWindowEntry(state, made, item.label, item.bytes);
            state.answeredHere = state.answeredHere || !inherited;
            return;
        case DecodedItem::Kind::call:
            state.window.push_back(callItem(state, made, item, lines));
            state.answeredHere = state.answeredHere || !inherited;
            return;
        case DecodedItem::Kind::output:
            state.window.push_back(callItem(state, RequestItemKind::addition, item, lines));
            return;
    }
}

// The largest addition in the window; the first of equal ones wins.
const WindowEntry* dominantAddition(const std::vector<WindowEntry>& window) {
    const WindowEntry* largest = nullptr;
    for (const WindowEntry& entry : window)
        if (entry.kind == RequestItemKind::addition && (!largest || entry.bytes > largest->bytes)) largest = &entry;
    return largest;
}

// What the items of one kind and stand-in label of a call earned so far.
CallShare& shareOf(CodexCall& call, const WindowEntry& entry) {
    for (CallShare& share : call.shares)
        if (share.kind == entry.kind && share.unnamed == entry.label) return share;
    return call.shares.emplace_back(CallShare{entry.kind, entry.label});
}

// Shares the request's input over every window entry and its output over the entries the
// model produced, each in proportion to its size. What an item of a call earns waits
// under the call (see CodexCall).
void attribute(ParseState& state, int64_t inTok, int64_t outTok) {
    int64_t allBytes = 0, assistantBytes = 0;
    for (const WindowEntry& entry : state.window) {
        allBytes = addSaturating(allBytes, entry.bytes);
        if (entry.kind == RequestItemKind::assistant) assistantBytes = addSaturating(assistantBytes, entry.bytes);
    }
    allBytes = std::max<int64_t>(1, allBytes);
    assistantBytes = std::max<int64_t>(1, assistantBytes);

    for (const WindowEntry& entry : state.window) {
        const bool producedByModel = entry.kind == RequestItemKind::assistant;
        const int64_t input = inTok != 0 ? proportionalShare(inTok, entry.bytes, allBytes) : 0;
        const int64_t output = producedByModel && outTok != 0 ? proportionalShare(outTok, entry.bytes, assistantBytes) : 0;
        if (entry.call) {
            CallShare& share = shareOf(state.calls[entry.call - 1], entry);
            share.items = addSaturating(share.items, 1);
            share.attribInput = addSaturating(share.attribInput, input);
            share.attribOutput = addSaturating(share.attribOutput, output);
            continue;
        }
        ToolStat& stat = state.stats[entry.label.str()];
        if (producedByModel && AttributionLabels::isToolLike(entry.label.str())) stat.calls = addSaturating(stat.calls, 1);
        stat.attribInput = addSaturating(stat.attribInput, input);
        stat.attribOutput = addSaturating(stat.attribOutput, output);
    }
}

// What cumulative counts grew by since the previous ones, key by key and never below zero;
// all of them at the start of a segment.
TokenCounts countsSince(const std::optional<TokenCounts>& previous, const TokenCounts& total) {
    if (!previous) return total;
    TokenCounts grown;
    for (std::size_t i = 0; i < kTokenKeyCount; ++i) {
        const TokenKey key = TokenKey(i);
        grown.set(key, std::max<int64_t>(0, subtractSaturating(total[key], (*previous)[key])));
    }
    return grown;
}

// Makes one request of counts `d` and shares its tokens out over the context window, which it
// empties. `observed` is what the prompt-cache tracker sees of the request.
void makeRequest(ParseState& state, const TokenCounts& d, int64_t outTok, std::optional<Date> ts,
                 const TokenCounts& observed) {
    const WindowEntry* dominant = dominantAddition(state.window);
    state.requests.push_back(RequestDelta{ts, d, dominant ? labelOf(state, *dominant) : Atom(), state.currentRequestModel});
    if (dominant && dominant->call)
        state.callDominance.push_back({state.requests.size() - 1, dominant->call, dominant->label});
    state.cacheTracker.observe(observed, ts, state.currentRequestModel, state.insights);

    const bool beforeCutoff = state.attribCutoff && (!ts || *ts < *state.attribCutoff);
    if (!beforeCutoff) attribute(state, d[TokenKey::input], outTok);
    state.window.clear();
}

// Names what the items of every call earned, and the dominant additions that were items
// of a call, by the labels the calls have now.
void nameCallShares(const ParseState& state, SessionResult& result) {
    for (const CodexCall& call : state.calls)
        for (const CallShare& share : call.shares) {
            const Atom label = call.label ? call.label : share.unnamed;
            ToolStat& stat = result.tools[label.str()];
            if (share.kind == RequestItemKind::assistant && AttributionLabels::isToolLike(label.str()))
                stat.calls = addSaturating(stat.calls, share.items);
            stat.attribInput = addSaturating(stat.attribInput, share.attribInput);
            stat.attribOutput = addSaturating(stat.attribOutput, share.attribOutput);
        }
    for (const CallDominance& dominance : state.callDominance) {
        const Atom label = state.calls[dominance.call - 1].label;
        result.requests[dominance.request].dominant = label ? label : dominance.unnamed;
    }
}

// ---------------------------------------------------------------------------------------
// Records

// Counts less counts, key by key.
TokenCounts difference(const TokenCounts& counts, const TokenCounts& less) {
    TokenCounts result;
    for (std::size_t i = 0; i < kTokenKeyCount; ++i)
        result.set(TokenKey(i), subtractSaturating(counts.value[i], less.value[i]));
    return result;
}

// What the open segment added to the session.
TokenCounts openSegmentCounts(const ParseState& state) {
    return state.segBase ? difference(*state.segCum, *state.segBase) : *state.segCum;
}

void closeSegment(ParseState& state) {
    if (!state.segCum) return;
    state.totals.add(openSegmentCounts(state));
    state.segCum.reset();
}

// A segment that finishEOF closed goes on: what it added leaves `totals` again.
void reopenSegment(ParseState& state) {
    if (!state.finishedSegment) return;
    state.segCum = std::move(state.finishedSegment);
    state.finishedSegment.reset();
    const TokenCounts added = openSegmentCounts(state);
    for (std::size_t i = 0; i < kTokenKeyCount; ++i) {
        int64_t& total = state.totals.at(TokenKey(i));
        total = subtractSaturating(total, added.value[i]);
    }
}

// Starts a segment at a token count whose cumulative counts began before it: its request is
// the record's own counts ("last_token_usage"), or, when the record reports none, all of
// its cumulative counts.
void startSegmentAt(ParseState& state, const TokenCounts& total, const std::optional<TokenCounts>& last) {
    if (last && !allZero(*last)) state.prevTotal = difference(total, *last);
    else state.prevTotal.reset();
    state.segBase = state.prevTotal;
}

// A token count copied from the thread this session goes on from: its counts are that
// thread's. They are where this session's own counts start from.
void inheritCounts(ParseState& state, const TokenCounts& total) {
    closeSegment(state);
    state.prevTotal = state.segCum = state.segBase = total;
}

// Every "session_meta" starts a fresh context window and prompt-cache tracker. The first
// one names the session and tells where its history began; later ones are copies (a fork
// repeats its parent's and its own) and change neither, nor the counter stream.
void foldSessionMeta(const DecodedMeta& meta, ParseState& state) {
    state.window.clear();
    state.cacheTracker = CacheBreakTracker{};
    if (state.metaSet) return;
    state.metaSet = true;
    state.cwd = meta.cwd;
    state.project = LogItems::projectName(state.cwd);
    state.originator = meta.originator;
    state.source = meta.source;
    state.threadId = meta.threadId;
    if (!state.started) state.started = meta.started;
    state.lineage = meta.lineage;
}

void setModel(ParseState& state, std::string_view model) {
    if (state.model == model) return;
    state.model = std::string(model);
    state.currentRequestModel = Atom::of(model);
}

void foldRateLimits(const RateLimitInfo& reading, std::optional<Date> ts, ParseState& state) {
    if (ts && reading.usedPercent)
        state.rlDaily.try_emplace(VTDate::utcDayKey(*ts), RateSample{*ts, *reading.usedPercent, reading.resetsAt});
    state.lastRateLimit = reading;
}

// Whether any cumulative count is above the previous reading's.
bool grewOver(const TokenCounts& counts, const TokenCounts& previous) {
    for (std::size_t i = 0; i < kTokenKeyCount; ++i)
        if (counts.value[i] > previous.value[i]) return true;
    return false;
}

// Codex records each response when it comes, in a "token_usage_record" of the thread that
// received it: its usage as billed, under the response's id. The response's token count
// follows only once the tool call the response asked for has run, and any approval waited
// for, which can take minutes or a night; and it never follows when the process dies
// meanwhile (the terminal closed, a kill, a crash): the resumed turn's token counts go on
// from the last running total written, which leaves the response out. So a record of this
// thread counts its response at once, with the record's usage and time, and waits for the
// token count that takes it up without counting it again (see RecordedResponses). A record
// copied from another thread, or naming one, counts nothing here.
void foldResponseRecord(const DecodedRecord& record, std::optional<Date> ts, const Lines& lines, bool inherited,
                        ParseState& state) {
    if (inherited) return;
    if (record.thread && !state.threadId.empty() && lines.texts[*record.thread] != state.threadId) return;
    const std::optional<std::string_view> id =
        record.responseId ? std::optional(lines.texts[*record.responseId]) : std::nullopt;
    if (!state.responses.count(id, state.requests.size(), record.usage)) return;
    makeRequest(state, record.usage, record.usage[TokenKey::output], ts, record.usage);
    state.answeredHere = true;
    state.sawRequests = true;
}

// A token count makes one request, unless it was inherited, adds nothing, or follows the
// records of its responses. The first request of a session that goes on from another thread
// counts only its own counts, as does the first request after the counters restarted (the
// cumulative total fell).
//
// Codex writes a token count at other moments than after a response: it repeats the running
// total when a turn begins with a compaction and again after the compaction, and older
// releases repeat it after many responses. Such a reading, whose counts did not grow over the
// previous one, is no request; its rate limits are a reading all the same. A session that
// goes on from another thread and has no response of its own yet repeats the total it carries
// over (its first turn began with a compaction): that is where its own counts start.
//
// A request made here takes the token count's time. The rate limits are the token count's own
// reading, made when it was written, and keep its time.
void foldTokenCount(const DecodedTokenCount& count, std::optional<Date> ts, bool inherited, ParseState& state) {
    reopenSegment(state);
    state.sawRequests = true;
    if (inherited) {
        inheritCounts(state, count.total);
        return;
    }
    bool repeats = false;
    if (!state.prevTotal) {
        if (state.lineage.continuesThread && !state.answeredHere) {
            inheritCounts(state, count.total);
            repeats = true;
        } else if (state.lineage.continuesThread) {
            startSegmentAt(state, count.total, count.last);
        }
    } else if (count.total[TokenKey::total] < (*state.prevTotal)[TokenKey::total]) {
        closeSegment(state);
        startSegmentAt(state, count.total, count.last);
    } else {
        repeats = !grewOver(count.total, *state.prevTotal);
    }
    state.segCum = count.total;
    if (repeats)
        state.responses.settle(state.requests, ts);
    else if (state.responses.takeUp(countsSince(state.prevTotal, count.total), count.last, state.requests, ts))
        state.prevTotal = count.total;
    else
        RolloutParser::flush(state, count.total, count.lastOut, ts, count.last);
    if (count.rateLimits) foldRateLimits(*count.rateLimits, ts, state);
}

// Whether a record marks the start of a fork's first own turn: a turn whose id was made no
// earlier than the fork. A turn that names no such id is told by its start in seconds.
bool startsOwnTurn(const Lineage& lineage, const DecodedLine& line) {
    if (!line.startsTurn || !lineage.forkedAtMillis) return false;
    if (line.turnMadeMillis) return *line.turnMadeMillis >= *lineage.forkedAtMillis;
    const int64_t forkedAt = *lineage.forkedAtMillis;
    const int64_t forkSecond = forkedAt / 1000 - (forkedAt % 1000 < 0);
    return line.turnStartedAt && *line.turnStartedAt >= forkSecond;
}

// Whether a record was copied from the thread this session goes on from.
bool isInherited(ParseState& state, const DecodedLine& line) {
    Lineage& lineage = state.lineage;
    if (lineage.historyStartOrdinal) return line.ordinal && *line.ordinal < *lineage.historyStartOrdinal;
    if (!lineage.awaitingOwnTurn) return false;
    if (!startsOwnTurn(lineage, line)) return true;
    lineage.awaitingOwnTurn = false;
    return false;
}

// A line's labels come first, then its record.
void foldLine(const DecodedLine& line, const Lines& lines, ParseState& state) {
    if (line.kind == DecodedLine::Kind::malformed) {
        ++state.malformedLines;
        return;
    }
    foldCallLabel(line.labelling, lines, state);
    if (line.kind == DecodedLine::Kind::labelsOnly) return;
    if (line.ts && (!state.lastTs || *line.ts > *state.lastTs)) state.lastTs = line.ts;
    if (line.kind == DecodedLine::Kind::untyped) return;
    const bool inherited = isInherited(state, line);
    switch (line.kind) {
        case DecodedLine::Kind::sessionMeta: foldSessionMeta(lines.metas[line.detail], state); return;
        case DecodedLine::Kind::modelChange:
            if (line.text) setModel(state, lines.texts[*line.text]);
            return;
        case DecodedLine::Kind::compaction: state.cacheTracker.pendingCompaction = true; return;
        case DecodedLine::Kind::tokenCount:
            foldTokenCount(lines.tokenCounts[line.detail], line.ts, inherited, state);
            return;
        case DecodedLine::Kind::responseItem:
            foldResponseItem(lines.items[line.detail], lines, inherited, state);
            return;
        case DecodedLine::Kind::responseRecord:
            foldResponseRecord(lines.records[line.detail], line.ts, lines, inherited, state);
            return;
        default: return;
    }
}

void foldLines(const Lines& lines, ParseState& state) {
    for (const DecodedLine& line : lines.lines) foldLine(line, lines, state);
}

// Reads one line of a read that folds each line at once. Call labels are named only when
// the session is finalized (see CodexCall), so one pass in file order labels every call,
// also one whose end record comes later.
void readLine(JsonLines::LineParser& parser, std::string_view line, Lines& lines, ParseState& state,
              bool onlyLabels = false) {
    lines.restartFor(state);
    decodeLine(parser, line, lines, onlyLabels);
    foldLines(lines, state);
}

// ---------------------------------------------------------------------------------------
// Files

// A compressed rollout is decompressed as a stream, so that reading it takes one read
// buffer however large it unpacks. A line may unpack to about 64 MiB
// (real rollout lines stay far below one MiB): a longer one ends the reading there, so a
// small file cannot make the reader hold gigabytes of one endless line.
constexpr std::size_t kLongestCompressedLine = 64 * 1024 * 1024;

template <typename Consume>
void scanCompressed(const JsonLines::ReadOnlyFile& file, std::string& carry, Consume&& consume) {
    ZstdStream stream(file);
    JsonLines::ReadBuffer& buffer = JsonLines::threadReadBuffer();
    while (const std::size_t got = stream.read(buffer.data(), buffer.capacity())) {
        LineScanner::scan(std::string_view(buffer.data(), got), carry, consume);
        if (carry.size() > kLongestCompressedLine) {
            carry.clear();
            carry.shrink_to_fit();
            return;
        }
    }
}

// Reads a compressed rollout whole; again from its start when its size changed since.
void readCompressed(const JsonLines::ReadOnlyFile& file, ParseState& state) {
    const uint64_t size = file.size();
    if (state.bytesConsumed == size) return;
    if (state.bytesConsumed != 0) {
        ParseState fresh;
        fresh.attribCutoff = state.attribCutoff;
        state = std::move(fresh);
    }
    JsonLines::LineParser& parser = JsonLines::threadParser();
    Lines lines;
    std::string carry;
    scanCompressed(file, carry, [&](std::string_view line) { readLine(parser, line, lines, state); });
    state.bytesConsumed = size;
    state.partialLength = carry.size();
}

// The unterminated end of what a compressed rollout unpacks to, unpacked again: a stream
// cannot be read at an offset. No longer counted in the state.
std::string takeUnfinishedCompressedLine(const std::string& path, ParseState& state) {
    if (std::exchange(state.partialLength, 0) == 0) return {};
    const JsonLines::ReadOnlyFile file(path);
    std::string carry;
    if (JsonLines::isFileRead(file, state)) scanCompressed(file, carry, [](std::string_view) {});
    return carry;
}

}  // namespace

// =======================================================================================
// Reading a file

namespace RolloutParser {

bool updateState(const std::string& path, ParseState& state, uint64_t end) {
    JsonLines::ReadOnlyFile file(path);
    if (!file.isOpen()) return false;
    if (isCompressed(path)) {
        readCompressed(file, state);
    } else {
        JsonLines::LineParser& parser = JsonLines::threadParser();
        Lines lines;
        state.bytesConsumed += JsonLines::scanLines(file, JsonLines::threadReadBuffer(), state.bytesConsumed,
                                                    JsonLines::bytesUpTo(end, state.bytesConsumed), state.partialLength,
                                                    [&](std::string_view line) { readLine(parser, line, lines, state); });
    }
    JsonLines::noteIdentity(file, state.bytesConsumed, state.identity);
    JsonLines::releaseThreadMemory();
    return true;
}

bool isCompressed(std::string_view path) { return path.ends_with(".zst"); }

void finishEOF(const std::string& path, ParseState& state) {
    const std::string line = isCompressed(path) ? takeUnfinishedCompressedLine(path, state)
                                                : JsonLines::takeUnfinishedLine(path, state);
    if (!line.empty()) {
        JsonLines::LineParser& parser = JsonLines::threadParser();
        Lines lines;
        // A line cut off inside a character still names its call: its label is read from a
        // repaired copy, while the line itself stays malformed.
        if (containsQuotedWord(line, kCallMarkers))
            readLine(parser, JsonLines::padded(Text::withReplacementCharacters(line)), lines, state, true);
        readLine(parser, line, lines, state);
    }
    if (state.segCum) state.finishedSegment = state.segCum;
    closeSegment(state);
}

bool usable(const ParseState& state) { return state.usable(); }

SessionResult finalize(const ParseState& state, const std::string& path, ToolKind tool) {
    SessionResult result = state.result(path);
    result.tool = tool;
    result.originator = state.originator;
    result.source = state.source;
    if (state.segCum) result.totals.add(openSegmentCounts(state));
    result.totals.add(state.responses.beyondCounts());
    nameCallShares(state, result);
    result.rateLimit = state.lastRateLimit;
    result.rlDaily = state.rlDaily;
    return result;
}

std::optional<ParseState> parseFile(const std::string& path) {
    ParseState state;
    if (!updateState(path, state)) return std::nullopt;
    finishEOF(path, state);
    return state;
}

void apply(std::string_view line, ParseState& state) {
    Lines lines;
    readLine(JsonLines::threadParser(), JsonLines::padded(line), lines, state);
}

std::unique_ptr<JsonLines::DecodedRange> decodeRange(const std::string& path, uint64_t begin, uint64_t end,
                                                     uint64_t size) {
    return JsonLines::decodeRange<Lines>(path, begin, end, size,
                                         [](JsonLines::LineParser& parser, std::string_view line, Lines& lines) {
                                             decodeLine(parser, line, lines);
                                         });
}

void foldRange(JsonLines::DecodedRange& range, ParseState& state) {
    JsonLines::foldRange<Lines>(range, state, foldLines);
}

// =======================================================================================
// Request accounting

std::optional<Atom> callLabel(const ParseState& state, std::string_view callID) {
    const auto found = state.callIndexes.find(callID);
    if (found == state.callIndexes.end() || !state.calls[found->second].label) return std::nullopt;
    return state.calls[found->second].label;
}

void flush(ParseState& state, const TokenCounts& total, std::optional<int64_t> lastOutProvided,
           std::optional<Date> ts, const std::optional<TokenCounts>& last) {
    const TokenCounts d = countsSince(state.prevTotal, total);
    int64_t outTok = 0;
    if (!state.prevTotal) {
        outTok = lastOutProvided && *lastOutProvided != 0 ? *lastOutProvided : total[TokenKey::output];
    } else {
        outTok = lastOutProvided ? *lastOutProvided : d[TokenKey::output];
    }
    makeRequest(state, d, outTok, ts, last ? *last : d);
    state.prevTotal = total;
}

SourceInfo extractSource(std::optional<element> source) {
    SourceInfo info;
    if (!source) return info;
    if (std::string_view raw; !source->get_string().get(raw)) {
        info.raw = raw;
        return info;
    }
    object fields;
    if (source->get_object().get(fields)) return info;
    info.isSubagent = true;
    if (const std::optional<object> subagent = objectMember(fields, "subagent")) {
        if (const std::optional<object> spawn = objectMember(*subagent, "thread_spawn")) {
            info.nickname = ownedText(stringMember(*spawn, "agent_nickname"));
            info.parentThread = ownedText(stringMember(*spawn, "parent_thread_id"));
        }
        info.isGuardian = stringMember(*subagent, "other") == "guardian";
    }
    return info;
}

}  // namespace RolloutParser
}  // namespace vt
