/*
 * Adapts Claude Code transcripts to the generic reader: ReaderOf<ClaudeFormat> calls the static
 * steps of ClaudeFormat, and each one forwards to ClaudeCodeParser with the same State. The source
 * pairs each session transcript with its model-call log by swapping path suffixes, so both can be
 * found from either one.
 */
#include "VellumtideCore/ClaudeCodeLogSource.hpp"

#include "VellumtideCore/ClaudeCodeParser.hpp"
#include "VellumtideCore/JsonLines.hpp"
#include "VellumtideCore/Paths.hpp"
#include "VellumtideCore/ReaderOf.hpp"

namespace vt {

namespace {

// How a Claude Code reader reads its transcripts.
struct ClaudeFormat {
    using State = ClaudeCodeParser::State;
    static constexpr ToolKind kind = ToolKind::claudeCode;

    static State fresh(std::optional<Date>) { return {}; }
    // Returns false only when the file cannot be opened. Otherwise it reads lines from
    // state.bytesConsumed up to end and folds each line into state at once.
    static bool update(const std::string& path, uint64_t end, State& state) {
        return ClaudeCodeParser::updateState(path, state, end);
    }
    // Reads a last line that has no line terminator, if there is one.
    static void finish(const std::string& path, State& state) { ClaudeCodeParser::finishEOF(path, state); }
    static bool readsInRanges(const std::string&) { return true; }
    static std::unique_ptr<JsonLines::DecodedRange> decodeRange(const std::string& path, uint64_t begin, uint64_t end,
                                                                uint64_t size) {
        return ClaudeCodeParser::decodeRange(path, begin, end, size);
    }
    static void foldRange(JsonLines::DecodedRange& range, State& state) { ClaudeCodeParser::foldRange(range, state); }
    static SessionResult finalize(const State& state, const std::string& path) {
        return ClaudeCodeParser::finalize(state, path);
    }
    static std::string sessionId(const State& state, const std::string& path) {
        // Falls back to the path when no line named a session. This matches
        // ClaudeCodeLogSource::sessionID, which returns the path.
        return state.sessionId.value_or(path);
    }
    static void noteFormatHealth(const State& state, FormatHealth::Rows& rows) {
        // One row per state: the requests counted and the assistant lines that had no usage.
        rows.claude.push_back({int64_t(state.requests.size()), state.assistantWithoutUsage});
    }
};

// Claude Code records the model calls a session makes outside its conversation (a
// compaction's summary) in "<session>/subagents/model-calls/calls.jsonl.record", beside the
// session's transcript "<session>.jsonl". What that log records is the session's spend.
constexpr std::string_view kModelCallsTail = "/subagents/model-calls/calls.jsonl.record";
constexpr std::string_view kTranscriptExtension = ".jsonl";

}  // namespace

std::vector<std::string> ClaudeCodeLogSource::defaultRoots(const std::string& homeFolder) const {
    return {Paths::claudeProjects(homeFolder)};
}

bool ClaudeCodeLogSource::isLogName(std::string_view fileName) const { return isJsonLinesName(fileName); }

std::optional<std::string> ClaudeCodeLogSource::sessionLogOfPart(const std::string& path) const {
    // For example, "/p/abc/subagents/model-calls/calls.jsonl.record" gives "/p/abc.jsonl".
    if (!path.ends_with(kModelCallsTail)) return std::nullopt;
    return path.substr(0, path.size() - kModelCallsTail.size()) + std::string(kTranscriptExtension);
}

std::optional<std::string> ClaudeCodeLogSource::partOfSessionLog(const std::string& path) const {
    if (!path.ends_with(kTranscriptExtension)) return std::nullopt;
    // The inverse of sessionLogOfPart: "/p/abc.jsonl" gives
    // "/p/abc/subagents/model-calls/calls.jsonl.record".
    return path.substr(0, path.size() - kTranscriptExtension.size()) + std::string(kModelCallsTail);
}

// The attribution cut-off concerns Codex states only.
std::unique_ptr<LogReader> ClaudeCodeLogSource::makeReader(std::optional<Date>) const {
    return std::make_unique<ReaderOf<ClaudeFormat>>();
}

int64_t ClaudeCodeLogSource::rulesVersion() const { return ClaudeCodeParser::kRulesVersion; }

}  // namespace vt
