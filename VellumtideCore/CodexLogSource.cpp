/*
 * Recognises Codex rollout logs by file name, plain ".jsonl" or compressed ".jsonl.zst", and
 * derives from a path the name its copies share and the thread id. It also finds thread names in
 * the parent folder of a root. CodexFormat passes each reading step (fresh state, update, finish,
 * range decode and fold, finalize) to RolloutParser with the Codex kind. makeReader wraps it in a
 * ReaderOf. Ranged reading is offered only for rollouts that are not compressed.
 */
#include "VellumtideCore/CodexLogSource.hpp"

#include <algorithm>
#include <filesystem>

#include "VellumtideCore/CodexThreadNames.hpp"
#include "VellumtideCore/JsonLines.hpp"
#include "VellumtideCore/Paths.hpp"
#include "VellumtideCore/ReaderOf.hpp"
#include "VellumtideCore/RolloutParser.hpp"
#include "VellumtideCore/Text.hpp"
#include "VellumtideCore/ZstdStream.hpp"

namespace vt {

namespace {

constexpr std::string_view kCompressedSuffix = ".zst";

std::string_view fileNameOf(std::string_view path) {
    // A path without a slash is its own file name; "a/b/c" gives "c".
    const std::size_t slash = path.rfind('/');
    return path.substr(slash == std::string_view::npos ? 0 : slash + 1);
}

// Codex keeps a cold rollout compressed: "rollout-….jsonl.zst".
bool isCompressedRollout(std::string_view path) {
    const std::string_view name = fileNameOf(path);
    return name.starts_with("rollout-") && name.ends_with(".jsonl.zst");
}

bool isPlainRollout(std::string_view path) {
    const std::string_view name = fileNameOf(path);
    return name.starts_with("rollout-") && name.ends_with(".jsonl");
}

// How a Codex reader reads its logs.
struct CodexFormat {
    using State = ParseState;
    static constexpr ToolKind kind = ToolKind::codex;

    // Each fresh state differs from a default ParseState only by the attribution cutoff.
    static State fresh(std::optional<Date> attribCutoff) {
        State state;
        state.attribCutoff = attribCutoff;
        return state;
    }
    static bool update(const std::string& path, uint64_t end, State& state) {
        return RolloutParser::updateState(path, state, end);
    }
    static void finish(const std::string& path, State& state) { RolloutParser::finishEOF(path, state); }
    // Compressed rollouts are always read from start to end, never split into byte ranges.
    static bool readsInRanges(const std::string& path) { return !RolloutParser::isCompressed(path); }
    static std::unique_ptr<JsonLines::DecodedRange> decodeRange(const std::string& path, uint64_t begin, uint64_t end,
                                                                uint64_t size) {
        return RolloutParser::decodeRange(path, begin, end, size);
    }
    static void foldRange(JsonLines::DecodedRange& range, State& state) { RolloutParser::foldRange(range, state); }
    static SessionResult finalize(const State& state, const std::string& path) {
        return RolloutParser::finalize(state, path, ToolKind::codex);
    }
    static std::string sessionId(const State&, const std::string& path) {
        // The id comes from the path alone; the parse state is not consulted.
        return LogSource::of(kind).sessionID(path);
    }
    static void noteFormatHealth(const State& state, FormatHealth::Rows& rows) {
        // Adds one health row per parse state: whether metadata was set, requests were seen, and
        // the response item count.
        rows.codex.push_back({state.metaSet, state.sawRequests, state.responseItems});
    }
};

}  // namespace

std::vector<std::string> CodexLogSource::defaultRoots(const std::string& homeFolder) const {
    return {Paths::codexSessions(homeFolder), Paths::codexArchivedSessions(homeFolder)};
}

bool CodexLogSource::isLogName(std::string_view fileName) const {
    return isJsonLinesName(fileName) || isCompressedRollout(fileName);
}

std::optional<std::string_view> CodexLogSource::copyName(std::string_view path) const {
    std::string_view name = fileNameOf(path);
    // A compressed rollout loses ".zst", so "rollout-x.jsonl.zst" and "rollout-x.jsonl" share the
    // copy name "rollout-x.jsonl"; any other name has no copies.
    if (isCompressedRollout(name)) name.remove_suffix(kCompressedSuffix.size());
    else if (!isPlainRollout(name)) return std::nullopt;
    return name;
}

bool CodexLogSource::isCompressedCopy(std::string_view path) const { return isCompressedRollout(path); }

uint64_t CodexLogSource::unpackedLength(const std::string& path) const {
    const JsonLines::ReadOnlyFile file(path);
    // A file that cannot be opened reports 0.
    return file.isOpen() ? ZstdStream::unpackedLength(file) : 0;
}

// The thread id is the UUID in the name. A name without one gives the last 36 characters
// before the extension, which is where the id stands.
std::string CodexLogSource::sessionID(const std::string& path) const {
    const std::string_view name = fileNameOf(path);
    // A name not starting with "rollout-", or shorter than 46 characters, yields the whole path as
    // the id.
    if (!name.starts_with("rollout-") || name.size() < 46) return path;
    std::string_view stem = name;
    if (stem.ends_with(kCompressedSuffix)) stem.remove_suffix(kCompressedSuffix.size());
    if (stem.ends_with(".jsonl")) stem.remove_suffix(6);
    // Tries every start where 36 characters still fit, from the last down to 0, so the last UUID
    // in the stem wins; a 60-character stem is tried from 24. A stem under 36 characters skips the
    // loop.
    for (std::size_t at = stem.size() >= 36 ? stem.size() - 36 + 1 : 0; at-- > 0;)
        if (Text::isUuidAt(stem, at)) return std::string(stem.substr(at, 36));
    // Without a UUID, the last 36 characters are used, or the whole stem if shorter.
    return std::string(stem.substr(stem.size() - std::min<std::size_t>(36, stem.size())));
}

std::map<std::string, std::string> CodexLogSource::threadNames(const std::string& root) const {
    // Both default roots lie directly below the Codex home, so the root's parent is where the
    // names are read.
    return CodexThreadNames::load(std::filesystem::path(root).parent_path().string());
}

std::unique_ptr<LogReader> CodexLogSource::makeReader(std::optional<Date> attribCutoff) const {
    return std::make_unique<ReaderOf<CodexFormat>>(attribCutoff);
}

int64_t CodexLogSource::rulesVersion() const { return RolloutParser::kRulesVersion; }

}  // namespace vt
