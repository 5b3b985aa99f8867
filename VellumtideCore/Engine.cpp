#include "VellumtideCore/Engine.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <simdjson.h>

#include "VellumtideCore/Aggregator.hpp"
#include "VellumtideCore/ClaudeCodeParser.hpp"
#include "VellumtideCore/FileCacheStore.hpp"
#include "VellumtideCore/Paths.hpp"
#include "VellumtideCore/RolloutParser.hpp"
#include "VellumtideCore/Sqlite.hpp"
#include "VellumtideCore/Text.hpp"
#include "VellumtideCore/WorkQueue.hpp"

namespace vt {

namespace {

constexpr double kFormatHealthWindow = 1209600;  // 14 days: what counts as a recent log

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string pluralS(int64_t count) { return count == 1 ? "" : "s"; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Roots

ToolRoot ToolRoot::codexDefault() { return {Paths::home() + "/.codex/sessions", ToolKind::codex}; }
ToolRoot ToolRoot::claudeDefault() { return {Paths::home() + "/.claude/projects", ToolKind::claudeCode}; }

// ---------------------------------------------------------------------------------------
// Format health

std::vector<std::string> FormatHealth::warnings(const std::vector<ClaudeRow>& claude,
                                                const std::vector<CodexRow>& codex) {
    const auto claudeCount = std::count_if(claude.begin(), claude.end(), [](const ClaudeRow& row) {
        return row.withoutUsage >= 4 && row.withoutUsage > 2 * row.requests;
    });
    const auto codexCount = std::count_if(codex.begin(), codex.end(), [](const CodexRow& row) {
        return row.metaSet && !row.sawRequests && row.responseItems > 9;
    });
    std::vector<std::string> texts;
    if (claudeCount > 0)
        texts.push_back(std::to_string(claudeCount) + " recent Claude Code session" + pluralS(claudeCount) +
                        " have replies without token counts Vellumtide can read \u2014 Claude Code may "
                        "have changed its log format.");
    if (codexCount > 0)
        texts.push_back(std::to_string(codexCount) + " recent Codex session" + pluralS(codexCount) +
                        " have activity but no token counts Vellumtide can read \u2014 Codex may have "
                        "changed its log format.");
    return texts;
}

// ---------------------------------------------------------------------------------------
// Session ids of rollout logs

namespace {
// A 36-character UUID (8-4-4-4-12 hexadecimal digits) starting at `at`.
bool isUuidAt(std::string_view text, std::size_t at) {
    if (at + 36 > text.size()) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = text[at + i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}
}  // namespace

// Codex names its logs "rollout-<local date and time>-<thread id>.jsonl"; the thread id is
// the UUID in the name. A name without one gives the last 36 characters before the
// extension, which is where the id stands.
std::string Engine::sessionID(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (!name.starts_with("rollout-") || name.size() < 46) return path;
    std::string_view stem = name;
    if (stem.ends_with(".jsonl")) stem.remove_suffix(6);
    for (std::size_t at = stem.size() >= 36 ? stem.size() - 36 + 1 : 0; at-- > 0;)
        if (isUuidAt(stem, at)) return std::string(stem.substr(at, 36));
    return std::string(stem.substr(stem.size() - std::min<std::size_t>(36, stem.size())));
}

// ---------------------------------------------------------------------------------------
// Codex thread names

// The title ends before its first character that is a line feed; a carriage return and a
// line feed together form one character, which is not a line feed. A longer first line
// keeps 80 characters and gets "...".
std::string CodexThreadNames::shortenTitle(std::string_view title) {
    constexpr std::size_t kMostCharacters = 80;
    std::size_t characters = 0, end = 0;
    bool cut = false;
    Text::forEachCharacter(title, [&](std::string_view character) {
        if (character == "\n") return false;
        if (characters == kMostCharacters) {
            cut = true;
            return false;
        }
        ++characters;
        end = std::size_t(character.data() - title.data()) + character.size();
        return true;
    });
    std::string shortened(title.substr(0, end));
    if (cut) shortened += "...";
    return shortened;
}

namespace {

struct DatabaseThreads {
    std::map<std::string, std::string> names;        // thread id -> name the user set
    std::map<std::string, std::string> titles;       // rollout path -> shortened title
    std::map<std::string, std::string> threadPaths;  // thread id -> rollout path
};

DatabaseThreads readStateDatabase(const std::string& file) {
    DatabaseThreads found;
    sqlite::Database db = sqlite::Database::open(file, sqlite::Database::Mode::readOnly);
    sqlite::Statement rows = db.prepare("SELECT id, rollout_path, title, name FROM threads;");
    if (!rows) return found;
    while (rows.step() == sqlite::Step::row) {
        const auto id = rows.columnText(0);
        const auto rolloutPath = rows.columnText(1);
        const auto title = rows.columnText(2);
        if (!id || !rolloutPath || !title) continue;
        const std::string idText = Text::withReplacementCharacters(*id);
        const std::string pathText = Text::withReplacementCharacters(*rolloutPath);
        const std::string shortTitle = CodexThreadNames::shortenTitle(Text::withReplacementCharacters(*title));
        const std::string name = Text::withReplacementCharacters(rows.columnText(3).value_or(""));
        if (!shortTitle.empty()) found.titles[pathText] = shortTitle;
        if (!name.empty()) found.names[idText] = name;
        found.threadPaths[idText] = pathText;
    }
    return found;
}

std::map<std::string, std::string> readSessionIndex(const std::string& file) {
    std::map<std::string, std::string> names;  // thread id -> name
    simdjson::dom::parser parser;
    simdjson::padded_string content;
    if (simdjson::padded_string::load(file).get(content)) return names;
    std::string_view rest(content.data(), content.size());
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.empty()) continue;
        simdjson::dom::object record;
        if (parser.parse(line.data(), line.size()).get_object().get(record)) continue;
        std::string_view id, name;
        if (record["id"].get_string().get(id) || record["thread_name"].get_string().get(name)) continue;
        if (!name.empty()) names[std::string(id)] = std::string(name);
    }
    return names;
}

}  // namespace

std::map<std::string, std::string> CodexThreadNames::load(const std::string& codexHome) {
    const DatabaseThreads database = readStateDatabase(codexHome + "/state_5.sqlite");
    const std::map<std::string, std::string> indexNames = readSessionIndex(codexHome + "/session_index.jsonl");

    auto lookup = [](const std::map<std::string, std::string>& map, const std::string& key) {
        auto found = map.find(key);
        return found == map.end() ? nullptr : &found->second;
    };
    std::map<std::string, std::string> names;
    std::map<std::string, std::string> merged;  // thread id -> the name its path got
    for (const auto& [id, rolloutPath] : database.threadPaths) {
        const std::string* name = lookup(database.names, id);
        if (!name) name = lookup(indexNames, id);
        if (!name) name = lookup(database.titles, rolloutPath);
        if (!name) continue;
        names[rolloutPath] = *name;
        merged[id] = *name;
    }
    // By thread id the session index wins, then the names found above; never replacing a
    // rollout path that happens to look like an id.
    for (const auto& [id, name] : indexNames) names.try_emplace(id, name);
    for (const auto& [id, name] : merged) names.try_emplace(id, name);
    return names;
}

// ---------------------------------------------------------------------------------------
// Snapshot

namespace {
std::shared_ptr<const Engine::Snapshot::Data> emptySnapshotData() {
    static const auto empty = std::make_shared<const Engine::Snapshot::Data>();
    return empty;
}
}  // namespace

Engine::Snapshot::Snapshot() : data_(emptySnapshotData()) {}
Engine::Snapshot::Snapshot(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

const Aggregates& Engine::Snapshot::aggregates() const { return aggregates_ ? *aggregates_ : data_->aggregates; }
const std::vector<SessionResult>& Engine::Snapshot::sessions() const { return data_->sessions; }
const std::map<std::string, std::string>& Engine::Snapshot::threadNames() const { return data_->threadNames; }
const std::map<std::string, std::string>& Engine::Snapshot::sessionIDs() const { return data_->sessionIDs; }
const std::map<ToolKind, int64_t>& Engine::Snapshot::filesPerTool() const { return data_->filesPerTool; }
Date Engine::Snapshot::generatedAt() const { return data_->generatedAt; }
int64_t Engine::Snapshot::malformedLines() const { return data_->malformedLines; }
const std::vector<std::string>& Engine::Snapshot::formatWarnings() const { return data_->formatWarnings; }

std::vector<const SessionResult*> Engine::Snapshot::sessions(std::optional<ToolKind> tool) const {
    std::vector<const SessionResult*> chosen;
    chosen.reserve(data_->sessions.size());
    for (const SessionResult& session : data_->sessions)
        if (!tool || session.tool == *tool) chosen.push_back(&session);
    return chosen;
}

Aggregates Engine::Snapshot::aggregates(std::optional<ToolKind> tool) const {
    if (!tool) return aggregates();
    const auto files = data_->filesPerTool.find(*tool);
    return Aggregates(sessions(tool), files == data_->filesPerTool.end() ? 0 : files->second,
                      data_->aggregates.cycleAnchor);
}

std::string Engine::Snapshot::parityJSON() const { return aggregates().parityJSON(); }

Engine::Snapshot Engine::Snapshot::withAggregates(Aggregates aggregates) const {
    Snapshot copy = *this;
    copy.aggregates_ = std::make_shared<const Aggregates>(std::move(aggregates));
    return copy;
}

// ---------------------------------------------------------------------------------------
// Engine state

namespace {

// A parse state with the result it last finalized into; the result is dropped whenever
// the state changes, so an unchanged log is not finalized again.
template <typename ParseStateType>
struct Tracked {
    ParseStateType state;
    std::optional<SessionResult> result;
};

struct DiscoveredFile {
    std::string path;
    ToolKind kind = ToolKind::codex;
    uint64_t size = 0;   // bytes
    uint64_t mtime = 0;  // whole milliseconds since 1970
};

// What one cold file produced.
struct RestoredFromCache {
    bool wasUsable = false;
    std::optional<SessionResult> session;  // none when the engine already holds it
};
template <typename ParseStateType>
struct ParsedAfresh {
    ParseStateType state;
    SessionResult result;
    bool usable = false;
    std::optional<CachedFile> record;  // made only when the scan writes the cache
};
using ColdOutcome = std::variant<RestoredFromCache, ParsedAfresh<ParseState>, ParsedAfresh<ClaudeCodeParser::State>>;

// Recursively lists the "jsonl" files below `root`. Never throws; folders that cannot be
// read are passed over, symbolic links to folders are not followed, and paths that are
// not valid UTF-8 are left out.
void discoverLogs(const ToolRoot& root, std::vector<DiscoveredFile>& into) {
    namespace fs = std::filesystem;
    std::vector<fs::path> folders = {fs::path(root.path)};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code error;
        fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            const fs::directory_entry& entry = *entries;
            std::string path = entry.path().string();
            if (!Text::isValidUtf8(path)) continue;
            std::error_code ignored;
            if (entry.is_symlink(ignored)) {
                if (!entry.is_regular_file(ignored)) continue;  // a link to a folder, or dangling
            } else if (entry.is_directory(ignored)) {
                folders.push_back(entry.path());
                continue;
            } else if (!entry.is_regular_file(ignored)) {
                continue;
            }
            if (entry.path().extension() == ".jsonl") into.push_back({std::move(path), root.kind});
        }
    }
}

// Size and modification time (whole milliseconds since 1970; 0 before 1970) of a file, both
// 0 when it cannot be read.
void readAttributes(DiscoveredFile& file) {
    struct stat info {};
    if (::stat(file.path.c_str(), &info) != 0) {
        file.size = file.mtime = 0;
        return;
    }
    file.size = info.st_size > 0 ? uint64_t(info.st_size) : 0;
    file.mtime = info.st_mtim.tv_sec >= 0
                     ? uint64_t(info.st_mtim.tv_sec) * 1000 + uint64_t(info.st_mtim.tv_nsec) / 1000000
                     : 0;
}

bool rowMatches(const std::unordered_map<std::string, CachedRow>& rows, const DiscoveredFile& file) {
    const auto row = rows.find(file.path);
    return row != rows.end() && row->second.size == file.size && row->second.mtime == file.mtime;
}

}  // namespace

struct Engine::State {
    std::vector<ToolRoot> roots;
    std::optional<std::string> cachePath;
    std::map<std::string, Tracked<ParseState>> codexStates;
    std::map<std::string, Tracked<ClaudeCodeParser::State>> claudeStates;
    std::map<std::string, SessionResult> cachedResults;  // restored sessions, no parse state
    std::unordered_set<std::string> knownFiles;
    std::map<std::string, std::string> threadNames;
    std::optional<FileCacheStore> cacheStore;
    std::unordered_map<std::string, CachedRow> loadedCache;

    // Declared last, so that it is destroyed first: its thread finishes the queued work
    // while everything above still exists.
    SerialQueue queue{"vt-engine"};

    std::optional<ToolKind> kindOf(const std::string& path) const;
    void loadThreadNames();
    Snapshot scan(const ScanOptions& options, std::atomic<int64_t>& skippedOldFiles);
    ColdOutcome parseCold(const DiscoveredFile& file, const ScanOptions& options) const;
    Snapshot buildSnapshot(const std::map<ToolKind, int64_t>& filesPerTool);
    std::optional<SessionResult> fullResult(const std::string& path) const;
};

std::optional<ToolKind> Engine::State::kindOf(const std::string& path) const {
    for (const ToolRoot& root : roots)
        if (path.size() > root.path.size() ? path.starts_with(root.path) && path[root.path.size()] == '/'
                                           : path == root.path)
            return root.kind;
    return std::nullopt;
}

void Engine::State::loadThreadNames() {
    threadNames.clear();
    const auto codexRoot = std::find_if(roots.begin(), roots.end(),
                                        [](const ToolRoot& root) { return root.kind == ToolKind::codex; });
    if (codexRoot == roots.end()) return;
    threadNames = CodexThreadNames::load(std::filesystem::path(codexRoot->path).parent_path().string());
}

// ---------------------------------------------------------------------------------------
// One scan

namespace {

// Brings a warm state up to date, and drops its last result when the state changed.
template <typename ParseStateType, typename Update, typename Finish>
void tail(const DiscoveredFile& file, Tracked<ParseStateType>& tracked, bool finishFiles, Update update,
          Finish finish) {
    const uint64_t before = tracked.state.bytesConsumed;
    bool changed = false;
    if (before > file.size) {  // shrank or replaced by a shorter file: read it from the start
        tracked.state = ParseStateType();
        changed = true;
    }
    // A log the state has read to its end, as of this scan's look at its size, has nothing
    // new: most warm logs are like that, and opening each would be a scan's main cost.
    if (changed || tracked.state.bytesConsumed != file.size) update(file.path, tracked.state);
    if (finishFiles) {
        finish(tracked.state);
        changed = true;
    }
    if (changed || tracked.state.bytesConsumed != before) tracked.result.reset();
}

}  // namespace

ColdOutcome Engine::State::parseCold(const DiscoveredFile& file, const ScanOptions& options) const {
    if (options.useCache && rowMatches(loadedCache, file)) {
        const CachedFile& record = loadedCache.at(file.path).file;
        RestoredFromCache restored{record.wasUsable, std::nullopt};
        // A session restored by an earlier scan came from this very row: rows change only
        // after a fresh parse, which drops the restored session.
        if (record.wasUsable && !cachedResults.contains(file.path)) restored.session = record.toSessionResult();
        return restored;
    }
    if (file.kind == ToolKind::claudeCode) {
        ParsedAfresh<ClaudeCodeParser::State> parsed;
        ClaudeCodeParser::updateState(file.path, parsed.state);
        if (options.finishFiles) ClaudeCodeParser::finishEOF(parsed.state);
        parsed.usable = ClaudeCodeParser::usable(parsed.state);
        parsed.result = ClaudeCodeParser::finalize(parsed.state, file.path);
        if (options.useCache)
            parsed.record = CachedFile(parsed.result, parsed.state.bytesConsumed, file.size, file.mtime,
                                       parsed.state.sessionId, parsed.usable);
        return parsed;
    }
    ParsedAfresh<ParseState> parsed;
    parsed.state.attribCutoff = options.attribCutoff;
    RolloutParser::updateState(file.path, parsed.state);
    if (options.finishFiles) RolloutParser::finishEOF(parsed.state);
    parsed.usable = RolloutParser::usable(parsed.state);
    parsed.result = RolloutParser::finalize(parsed.state, file.path, ToolKind::codex);
    if (options.useCache)
        parsed.record = CachedFile(parsed.result, parsed.state.bytesConsumed, file.size, file.mtime,
                                   Engine::sessionID(file.path), parsed.usable);
    return parsed;
}

Engine::Snapshot Engine::State::scan(const ScanOptions& options, std::atomic<int64_t>& skippedOldFiles) {
    if (options.useCache && !cacheStore) {
        cacheStore.emplace(cachePath);
        loadedCache = cacheStore->loadAll();
    }
    skippedOldFiles = 0;

    std::vector<DiscoveredFile> files;
    for (const ToolRoot& root : roots) discoverLogs(root, files);
    std::stable_sort(files.begin(), files.end(),
                     [](const DiscoveredFile& a, const DiscoveredFile& b) { return a.path < b.path; });
    std::unordered_set<std::string> discovered;
    for (const DiscoveredFile& file : files) discovered.insert(file.path);

    if (threadNames.empty()) loadThreadNames();

    // Forget the files that are gone.
    std::erase_if(codexStates, [&](const auto& entry) { return !discovered.contains(entry.first); });
    std::erase_if(claudeStates, [&](const auto& entry) { return !discovered.contains(entry.first); });
    std::erase_if(cachedResults, [&](const auto& entry) { return !discovered.contains(entry.first); });

    for (DiscoveredFile& file : files) readAttributes(file);

    // Warm files are tailed; the others are cold.
    std::vector<std::size_t> cold;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const DiscoveredFile& file = files[i];
        if (file.kind == ToolKind::claudeCode) {
            auto warm = claudeStates.find(file.path);
            if (warm == claudeStates.end()) {
                cold.push_back(i);
                continue;
            }
            tail(file, warm->second, options.finishFiles, ClaudeCodeParser::updateState,
                 ClaudeCodeParser::finishEOF);
        } else {
            auto warm = codexStates.find(file.path);
            if (warm == codexStates.end()) {
                cold.push_back(i);
                continue;
            }
            tail(file, warm->second, options.finishFiles, RolloutParser::updateState, RolloutParser::finishEOF);
        }
    }

    // Which cold files this scan takes.
    std::vector<std::size_t> taken;
    for (std::size_t i : cold) {
        const double modified = double(files[i].mtime) / 1000;
        if (options.skipFilesModifiedBefore && modified < options.skipFilesModifiedBefore->epoch) {
            ++skippedOldFiles;
        } else if (!options.quickCutoff || modified >= options.quickCutoff->epoch ||
                   (options.useCache && rowMatches(loadedCache, files[i]))) {
            taken.push_back(i);
        }
    }

    // Restore or parse them in parallel, the largest first so that one huge log does not
    // finish last. Each worker writes only the slot of its own file.
    std::vector<std::optional<ColdOutcome>> outcomes(files.size());
    std::vector<std::size_t> largestFirst = taken;
    std::stable_sort(largestFirst.begin(), largestFirst.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
    parallelFor(largestFirst, hardwareThreads(),
                [&](std::size_t i) { outcomes[i] = parseCold(files[i], options); });

    // Merge, in discovered order.
    std::map<ToolKind, int64_t> filesPerTool;
    std::unordered_set<std::string> handled;
    struct RowToWrite {
        CachedFile record;
        uint64_t consumed, size, mtime;
    };
    std::vector<RowToWrite> rowsToWrite;
    for (std::size_t i : taken) {
        if (!outcomes[i]) continue;
        const DiscoveredFile& file = files[i];
        handled.insert(file.path);
        ++filesPerTool[file.kind];
        auto keepParsed = [&](auto& parsed, auto& states) {
            cachedResults.erase(file.path);
            if (parsed.record)
                rowsToWrite.push_back({std::move(*parsed.record), parsed.state.bytesConsumed, file.size, file.mtime});
            auto& tracked = states[file.path];
            tracked.state = std::move(parsed.state);
            if (parsed.usable) tracked.result = std::move(parsed.result);
            else tracked.result.reset();
        };
        if (auto* restored = std::get_if<RestoredFromCache>(&*outcomes[i])) {
            if (restored->session) cachedResults[file.path] = std::move(*restored->session);
        } else if (auto* parsed = std::get_if<ParsedAfresh<ParseState>>(&*outcomes[i])) {
            keepParsed(*parsed, codexStates);
        } else if (auto* parsed = std::get_if<ParsedAfresh<ClaudeCodeParser::State>>(&*outcomes[i])) {
            keepParsed(*parsed, claudeStates);
        }
    }

    // Warm files, and files the previous scan found and this one left alone, count too.
    for (const std::string& path : knownFiles)
        if (discovered.contains(path) && !handled.contains(path))
            if (auto kind = kindOf(path)) ++filesPerTool[*kind];
    knownFiles = std::move(discovered);

    if (options.useCache && cacheStore) {
        std::vector<std::string> vanished;
        for (const auto& [path, row] : loadedCache)
            if (!knownFiles.contains(path)) vanished.push_back(path);
        // One transaction for the whole batch: a first run writes thousands of rows, and
        // a commit per row would flush the disk once per log.
        cacheStore->beginBatch();
        cacheStore->remove(vanished);
        for (const std::string& path : vanished) loadedCache.erase(path);
        for (RowToWrite& row : rowsToWrite) {
            cacheStore->upsert(row.record, row.consumed, row.size, row.mtime);
            std::string path = row.record.path;
            loadedCache[path] = CachedRow{std::move(row.record), row.consumed, row.size, row.mtime};
        }
        cacheStore->commitBatch();
    }

    return buildSnapshot(filesPerTool);
}

// ---------------------------------------------------------------------------------------
// Snapshot assembly

namespace {

bool isRecent(const std::optional<Date>& lastTs, Date windowStart) { return lastTs && *lastTs >= windowStart; }

}  // namespace

Engine::Snapshot Engine::State::buildSnapshot(const std::map<ToolKind, int64_t>& filesPerTool) {
    auto data = std::make_shared<Snapshot::Data>();

    for (const auto& [path, tracked] : codexStates) data->malformedLines += tracked.state.malformedLines;
    for (const auto& [path, tracked] : claudeStates) data->malformedLines += tracked.state.malformedLines;

    std::vector<SessionResult>& sessions = data->sessions;
    sessions.reserve(codexStates.size() + claudeStates.size() + cachedResults.size());
    for (auto& [path, tracked] : codexStates) {
        if (!RolloutParser::usable(tracked.state)) continue;
        if (!tracked.result) tracked.result = RolloutParser::finalize(tracked.state, path, ToolKind::codex);
        sessions.push_back(*tracked.result);
        data->sessionIDs[path] = Engine::sessionID(path);
    }
    for (auto& [path, tracked] : claudeStates) {
        if (!ClaudeCodeParser::usable(tracked.state)) continue;
        if (!tracked.result) tracked.result = ClaudeCodeParser::finalize(tracked.state, path);
        sessions.push_back(*tracked.result);
        data->sessionIDs[path] = tracked.state.sessionId.value_or(path);
    }
    for (const auto& [path, session] : cachedResults) {
        sessions.push_back(session);
        data->sessionIDs[path] = Engine::sessionID(path);
    }
    // Newest last activity first; sessions without a time stamp last.
    std::stable_sort(sessions.begin(), sessions.end(), [](const SessionResult& a, const SessionResult& b) {
        return a.lastTs && (!b.lastTs || *a.lastTs > *b.lastTs);
    });

    int64_t filesScanned = 0;
    for (const auto& [kind, count] : filesPerTool) filesScanned += count;
    data->aggregates = Aggregates(sessions, filesScanned, Aggregates::cycleAnchorFrom(sessions));

    const Date windowStart = Date::now() - kFormatHealthWindow;
    std::vector<FormatHealth::ClaudeRow> claudeRows;
    std::vector<FormatHealth::CodexRow> codexRows;
    for (const auto& [path, tracked] : claudeStates)
        if (isRecent(tracked.state.lastTs, windowStart))
            claudeRows.push_back({int64_t(tracked.state.requests.size()), tracked.state.assistantWithoutUsage});
    for (const auto& [path, tracked] : codexStates)
        if (isRecent(tracked.state.lastTs, windowStart))
            codexRows.push_back({tracked.state.metaSet, tracked.state.sawRequests, tracked.state.responseItems});
    data->formatWarnings = FormatHealth::warnings(claudeRows, codexRows);

    data->threadNames = threadNames;
    data->filesPerTool = filesPerTool;
    data->generatedAt = Date::now();
    return Snapshot(std::move(data));
}

// ---------------------------------------------------------------------------------------
// Full session result

std::optional<SessionResult> Engine::State::fullResult(const std::string& path) const {
    if (auto warm = codexStates.find(path); warm != codexStates.end()) {
        ParseState copy = warm->second.state;
        RolloutParser::finishEOF(copy);
        return RolloutParser::finalize(copy, path, ToolKind::codex);
    }
    if (auto warm = claudeStates.find(path); warm != claudeStates.end()) {
        ClaudeCodeParser::State copy = warm->second.state;
        ClaudeCodeParser::finishEOF(copy);
        return ClaudeCodeParser::finalize(copy, path);
    }
    if (!cachedResults.contains(path)) return std::nullopt;
    // Restored sessions lack what the cache does not keep: parse the log again.
    if (kindOf(path) == ToolKind::codex) {
        ParseState fresh;
        RolloutParser::updateState(path, fresh);
        RolloutParser::finishEOF(fresh);
        return RolloutParser::finalize(fresh, path, ToolKind::codex);
    }
    ClaudeCodeParser::State fresh;
    ClaudeCodeParser::updateState(path, fresh);
    ClaudeCodeParser::finishEOF(fresh);
    return ClaudeCodeParser::finalize(fresh, path);
}

// ---------------------------------------------------------------------------------------
// Engine

Engine::Engine(std::optional<std::vector<ToolRoot>> roots, std::optional<std::string> cachePath)
    : state_(std::make_unique<State>()) {
    state_->roots = roots ? std::move(*roots)
                          : std::vector<ToolRoot>{ToolRoot::codexDefault(), ToolRoot::claudeDefault()};
    for (ToolRoot& root : state_->roots) root.path = withoutTrailingSlashes(std::move(root.path));
    // Longest path first, so that the innermost of nested roots names a file's agent.
    std::stable_sort(state_->roots.begin(), state_->roots.end(),
                     [](const ToolRoot& a, const ToolRoot& b) { return a.path.size() > b.path.size(); });
    state_->cachePath = std::move(cachePath);
}

std::unique_ptr<Engine> Engine::withRoot(const std::string& codexRoot) {
    return std::make_unique<Engine>(std::vector<ToolRoot>{{codexRoot, ToolKind::codex}});
}

Engine::~Engine() {
    state_.reset();  // joins the engine thread before the rest of the engine goes
}

Engine::Snapshot Engine::rescan(const ScanOptions& options) {
    return state_->queue.sync([&] { return state_->scan(options, skippedOldFiles_); });
}

Engine::Snapshot Engine::rescan(bool finishFiles) {
    ScanOptions options;
    options.finishFiles = finishFiles;
    return rescan(options);
}

void Engine::rescanAsync(const ScanOptions& options, std::function<void(Snapshot)> done) {
    // The work holds the state itself: while the engine is being destroyed `state_` is
    // already empty, yet queued scans still run before the thread is joined.
    state_->queue.async([state = state_.get(), &skipped = skippedOldFiles_, options, done = std::move(done)] {
        Snapshot snapshot = state->scan(options, skipped);
        if (done) done(std::move(snapshot));
    });
}

void Engine::fullResultAsync(const std::string& path, std::function<void(std::optional<SessionResult>)> done) {
    state_->queue.async([state = state_.get(), path, done = std::move(done)] {
        std::optional<SessionResult> result = state->fullResult(path);
        if (done) done(std::move(result));
    });
}

std::optional<SessionResult> Engine::fullResult(const std::string& path) {
    return state_->queue.sync([&] { return state_->fullResult(path); });
}

Engine::Snapshot Engine::currentSnapshot() {
    return state_->queue.sync([&] {
        std::map<ToolKind, int64_t> filesPerTool;
        for (const std::string& path : state_->knownFiles)
            if (auto kind = state_->kindOf(path)) ++filesPerTool[*kind];
        return state_->buildSnapshot(filesPerTool);
    });
}

const std::vector<ToolRoot>& Engine::roots() const { return state_->roots; }

}  // namespace vt
