#include "VellumtideCore/Engine.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "VellumtideCore/Aggregator.hpp"
#include "VellumtideCore/Diagnostics.hpp"
#include "VellumtideCore/FileCacheStore.hpp"
#include "VellumtideCore/Files.hpp"
#include "VellumtideCore/FormatHealth.hpp"
#include "VellumtideCore/JsonLines.hpp"
#include "VellumtideCore/LogCopies.hpp"
#include "VellumtideCore/LogListing.hpp"
#include "VellumtideCore/LogReader.hpp"
#include "VellumtideCore/LogSource.hpp"
#include "VellumtideCore/Paths.hpp"
#include "VellumtideCore/WorkQueue.hpp"

namespace vt {

namespace {

constexpr double kFormatHealthWindow = 1209600;  // 14 days: what counts as a recent log

// A log parsed afresh that is longer than this is read by several threads at once, in
// ranges of this length: one thread would take longer over the largest logs than all the
// threads over all the others.
constexpr uint64_t kRangeBytes = 8 * 1024 * 1024;

// How long the row of a warm log that changed may lag behind it. Writing it on every
// change would cost more than the rescan after an appended line: the record of a long
// session is megabytes of text to encode and write again. So changed rows are written at
// most once per interval, and all of them when the engine goes (the application quits);
// a row lost to a crash only means one more parse of that log at the next start.
constexpr std::chrono::seconds kChangedRowInterval{60};

// The process's resident memory, in bytes; 0 when it cannot be told.
uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * uint64_t(::sysconf(_SC_PAGESIZE));
}

// Work that made the process hold this much more memory, or a scan that let go of what it
// kept for logs of this many bytes (they are gone), returns the allocator's free pages when
// it ends. Returning them takes a system call per free stretch of the heap (tens of
// milliseconds to a second after a cold scan), so small work (an appended line, a new
// short log, a short log deleted) leaves them be.
constexpr uint64_t kGrowthWorthReturning = 16 * 1024 * 1024;

// Hands back what a piece of work borrowed once it is done: a parser grown for long lines,
// and with `freePages` the engine thread's read buffer and the free pages of every
// allocator arena. The threads that parse in parallel each allocate from an arena of their
// own, and glibc keeps what they free for reuse until it is asked to return it: a first
// start would otherwise hold about twice what a restart holds, until the user quits. Small
// work keeps the read buffer: under the thresholds the application sets (see
// AllocatorPolicy) the allocator would hand it back to the system at once, and each
// appended line would then fault 4 MiB in anew; under glibc's own it would stay free in the
// arena, and keeping it costs no more.
void giveBackBorrowedMemory(bool freePages) {
    if (!freePages) {
        JsonLines::shrinkIdleParsers();
        return;
    }
    JsonLines::releaseIdleThreadMemory();
    JsonLines::withdrawHugePageAdviceOfFreedBuffers();
    ::malloc_trim(0);
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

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
const SessionList& Engine::Snapshot::sessions() const { return data_->sessions; }

namespace {
const Engine::Snapshot::Data::Names& namesOrNone(const std::shared_ptr<const Engine::Snapshot::Data::Names>& names) {
    static const Engine::Snapshot::Data::Names none;
    return names ? *names : none;
}
}  // namespace

const std::map<std::string, std::string>& Engine::Snapshot::threadNames() const {
    return namesOrNone(data_->threadNames);
}
const std::map<std::string, std::string>& Engine::Snapshot::sessionIDs() const {
    return namesOrNone(data_->sessionIDs);
}
const std::map<ToolKind, int64_t>& Engine::Snapshot::filesPerTool() const { return data_->filesPerTool; }
Date Engine::Snapshot::generatedAt() const { return data_->generatedAt; }
int64_t Engine::Snapshot::malformedLines() const { return data_->malformedLines; }
int64_t Engine::Snapshot::unreadableLogs() const { return data_->unreadableLogs.count; }
int64_t Engine::Snapshot::unreadableFolders() const { return data_->unreadableFolders.count; }
const UnreadablePaths& Engine::Snapshot::unreadableLogPaths() const { return data_->unreadableLogs; }
const UnreadablePaths& Engine::Snapshot::unreadableFolderPaths() const { return data_->unreadableFolders; }
const std::vector<std::string>& Engine::Snapshot::formatWarnings() const { return data_->formatWarnings; }

std::vector<const SessionResult*> Engine::Snapshot::sessions(std::optional<ToolKind> tool) const {
    std::vector<const SessionResult*> chosen;
    chosen.reserve(data_->sessions.size());
    for (const SessionRef& session : data_->sessions.refs())
        if (!tool || session->tool == *tool) chosen.push_back(session.get());
    return chosen;
}

SessionRef Engine::Snapshot::share(const SessionResult& session) const {
    // Shares ownership of the whole data block while pointing at the one session.
    return SessionRef(data_, &session);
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

// A log's parse state with the result it last finalized into; the result is dropped
// whenever the state changes, so an unchanged log is not finalized again, and snapshots
// share it.
struct Tracked {
    std::unique_ptr<LogReader> reader;
    SessionRef result;  // none for a log that shows no session
    uint64_t size = 0, mtime = 0;  // the log's size and modification time at the last look
    FileIdentity identity;         // and which file it was
};

// What one cold file produced.
struct RestoredFromCache {
    bool wasUsable = false;
    SessionRef session;  // none when the engine already holds it
};
struct ParsedAfresh {
    std::unique_ptr<LogReader> reader;
    SessionResult result;
    std::optional<std::string> record;  // encoded, when the scan writes the cache and it can be
};
// The reading failed (the log could not be opened, or a reader threw): the log is left
// out, counted as unreadable, gets no cache row and is read again by the next scan.
struct Unreadable {
    std::string reason;
};
using ColdOutcome = std::variant<RestoredFromCache, ParsedAfresh, Unreadable>;

// What the engine keeps of a cache row: the size, time and identity of the log it was made
// from, the bytes read of it, whether the log was usable, its malformed lines, and the session
// of its record only until a scan restores it. A restored session is kept in
// `cachedResults`, and a log parsed here has its parse state, so neither needs the row's
// session again.
struct KnownRow {
    uint64_t size = 0, mtime = 0, consumed = 0;
    // None in rows of releases that did not keep it: such a row never matches, so its log
    // is parsed once more and the row rewritten, as a file swapped since may hide behind it.
    std::optional<FileIdentity> identity;
    bool wasUsable = false;
    int64_t malformedLines = 0;
    SessionRef session;
    // Made by the reader rules of this build. A row of other rules is kept only to know
    // the log had one: it never matches, so its log is parsed afresh and the row rewritten.
    bool currentRules = true;
    // This engine found its log readable: it read the log, or opened it when it first
    // restored the row.
    bool foundReadable = false;

    // A row that read nothing of a log with bytes in it and shows no session: the log
    // could not be opened when the row was made (earlier versions wrote such rows). It is
    // parsed again rather than restored as empty.
    bool readNothing() const { return !wasUsable && consumed == 0 && size > 0; }
};

// A cache row waiting to be written, its record encoded: a first scan writes a row for
// every log, and the text is a fraction of the record's size in memory.
struct RowToWrite {
    std::string path;
    ToolKind tool;
    bool wasUsable;
    std::string record;
    uint64_t consumed, size, mtime;
    FileIdentity identity;
    int64_t malformedLines;

    KnownRow known() const {
        return KnownRow{size, mtime, consumed, identity, wasUsable, malformedLines, nullptr, true, true};
    }
};

RowToWrite rowToWrite(const std::string& path, const LogReader& reader, std::string record, uint64_t size,
                      uint64_t mtime, FileIdentity identity) {
    return {path, reader.kind(),  reader.usable(), std::move(record), reader.state().bytesConsumed,
            size, mtime,          identity,        reader.state().malformedLines};
}

// A session with the requests, tokens and tool statistics of a part of it kept in another
// log; its requests fall in among the session's by time.
SessionResult withPart(const SessionResult& session, const SessionResult& part) {
    SessionResult whole = session;
    whole.requests.clear();
    whole.requests.reserve(session.requests.size() + part.requests.size());
    std::merge(session.requests.begin(), session.requests.end(), part.requests.begin(), part.requests.end(),
               std::back_inserter(whole.requests), [](const RequestDelta& a, const RequestDelta& b) {
                   return a.ts && b.ts && *a.ts < *b.ts;
               });
    whole.totals.add(part.totals);
    for (const auto& [label, stat] : part.tools) {
        ToolStat& sum = whole.tools[label];
        sum.calls = addSaturating(sum.calls, stat.calls);
        sum.attribInput = addSaturating(sum.attribInput, stat.attribInput);
        sum.attribOutput = addSaturating(sum.attribOutput, stat.attribOutput);
    }
    if (!whole.model) whole.model = part.model;
    if (part.lastTs && (!whole.lastTs || *part.lastTs > *whole.lastTs)) whole.lastTs = part.lastTs;
    return whole;
}

// Size and modification time (whole milliseconds since 1970; 0 before 1970) of a file, both
// 0 when it cannot be read.
void readAttributes(DiscoveredFile& file) {
    const std::optional<Files::Status> status = Files::status(file.path);
    file.size = status ? status->size : 0;
    file.mtime = status ? status->modifiedMilliseconds() : 0;
    file.device = status ? status->device : 0;
    file.inode = status ? status->inode : 0;
    file.ctime = status ? status->changedNanoseconds : 0;
}

// Keeps of `files` the copies of logs that `choose` counts (see LogCopies).
template <class Choose>
void keepCountedCopies(std::vector<DiscoveredFile>& files, Choose&& choose) {
    std::vector<LogCopies::Place> places;
    places.reserve(files.size());
    for (const DiscoveredFile& file : files)
        places.push_back({file.path, file.kind, file.size, file.mtime, file.inode, file.ctime});
    const std::vector<bool> counts = choose(places);
    if (std::find(counts.begin(), counts.end(), false) == counts.end()) return;
    std::vector<DiscoveredFile> counted;
    counted.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        if (counts[i]) counted.push_back(std::move(files[i]));
    files = std::move(counted);
}

// The attributes of many logs at once: thousands of system calls, spread over the threads.
void readAttributes(std::vector<DiscoveredFile>& files, WorkerPool& workers) {
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    workers.forEach(order, [&](std::size_t i) { readAttributes(files[i]); });
}

// Whether a cache row was made from the file a look found.
bool rowDescribes(const KnownRow& row, uint64_t size, uint64_t mtime, FileIdentity identity) {
    return row.size == size && row.mtime == mtime && row.identity == identity;
}

bool rowMatches(const std::unordered_map<std::string, KnownRow>& rows, const DiscoveredFile& file) {
    const auto row = rows.find(file.path);
    return row != rows.end() && row->second.currentRules &&
           rowDescribes(row->second, file.size, file.mtime, file.identity());
}

// The encoded cache record of a log's session, with the rules its reader read it by, its
// malformed lines and the identity of its file; none when it cannot be encoded.
std::optional<std::string> encodedRecord(const SessionResult& session, const LogReader& reader,
                                         const std::string& path, uint64_t size, uint64_t mtime,
                                         FileIdentity identity) {
    CachedFile record(session, reader.state().bytesConsumed, size, mtime, reader.sessionId(path), reader.usable());
    record.rules = LogReader::rulesVersion(reader.kind());
    record.malformedLines = reader.state().malformedLines;
    record.inode = identity.inode;
    record.ctime = identity.ctime;
    return record.encode();
}

// A session as the latest snapshot shows it, with its place among sessions of the same
// last activity: parsed Codex sessions first, then parsed Claude Code ones, then those
// restored from the cache, each by path.
struct Shown {
    SessionRef session;
    int group = 0;
};
constexpr int kRestoredGroup = int(kAllToolKinds.size());

// What a log whose parse state was let go (see letGoOfOlderParseStates) still gives the
// snapshot besides its session, which is kept with the restored ones (and its malformed
// lines with theirs): the session's place, and the format health its parse state counted.
struct LetGo {
    int group = 0;
    std::optional<Date> lastTs;
    FormatHealth::Rows health;
};

// Snapshot order: newest last activity first, sessions without one last; then by group
// and path, so that the order is the same however the list was arrived at.
bool showsBefore(const Shown& a, const Shown& b) {
    const auto time = [](const SessionResult& session) {
        return session.lastTs && !std::isnan(session.lastTs->epoch) ? std::optional(session.lastTs->epoch)
                                                                      : std::nullopt;
    };
    const std::optional<double> timeA = time(*a.session), timeB = time(*b.session);
    if (timeA != timeB) return timeA && (!timeB || *timeA > *timeB);
    if (a.group != b.group) return a.group < b.group;
    return a.session->path < b.session->path;
}

}  // namespace

struct Engine::State {
    using Names = Snapshot::Data::Names;
    using What = UnreadableLedger::What;

    std::vector<ToolRoot> roots;
    std::optional<std::string> cachePath;
    std::map<std::string, Tracked> logs;              // logs with a parse state
    std::map<std::string, SessionRef> cachedResults;  // restored sessions, no parse state
    // The malformed lines of the restored logs that have any, as their rows counted them:
    // the count a user sees must not depend on whether a log was parsed or restored.
    std::unordered_map<std::string, int64_t> restoredMalformed;
    std::unordered_map<std::string, LetGo> letGo;     // restored after their parse state was let go
    std::set<std::string> knownFiles;  // ordered: a changed folder's logs are a range
    // Where the logs that may have copies lie, and which copy of each counts.
    LogCopies copies{[this](const std::string& path) { return kindOf(path); }};
    std::map<ToolKind, int64_t> filesPerTool;  // as the latest snapshot counted them
    // The latest full listing had no cut-offs: every log was found and counted, so a scan
    // of what changed can start from it.
    bool listingComplete = false;
    std::shared_ptr<const Names> threadNames;
    std::optional<FileCacheStore> cacheStore;
    std::unordered_map<std::string, KnownRow> loadedCache;
    std::vector<RowToWrite> rowsToWrite;  // rows not yet in the database
    // Warm logs whose parse state changed since their row was written, and when such rows
    // were last written (see kChangedRowInterval).
    std::set<std::string> changedRows;
    std::chrono::steady_clock::time_point changedRowsWritten = std::chrono::steady_clock::now();
    UnreadableLedger unreadable;          // logs whose latest reading failed, folders unlisted
    std::optional<Date> attribCutoff;     // the latest scan's, for logs parsed between scans
    std::vector<std::string> toWarm;      // restored logs the warm-up takes, newest last
    uint64_t goneBytes = 0;               // read of the logs forgotten since the last scan ended
    std::atomic<bool> stopping{false};    // the engine is going: the warm-up stops

    // The latest snapshot, kept so that the next one is made from what changed: its
    // sessions by path and in order, the sums over them and the session ids.
    std::unordered_map<std::string, Shown> shown;
    std::vector<Shown> shownOrder;
    AggregateLedger ledger;
    std::shared_ptr<const Names> sessionIDs = std::make_shared<const Names>();
    std::unordered_set<std::string> changed;  // logs whose session may differ from it

    // The threads of the parallel phases (listing, restoring, reading cold logs), kept so
    // that threads are not started again for every phase. Each gives back its read buffer
    // and the memory long lines grew its parsers to after every phase: the engine lives as
    // long as the application, idle most of the time.
    mutable WorkerPool workers{hardwareThreads(), JsonLines::releaseIdleThreadMemory};

    // Declared last, so that it is destroyed first: its thread finishes the queued work
    // while everything above still exists.
    SerialQueue queue{"vt-engine"};

    const ToolRoot* rootOf(const std::string& path) const;
    std::optional<ToolKind> kindOf(const std::string& path) const;
    std::string restoredSessionID(const std::string& path) const;
    std::optional<std::string> sessionLogOfPart(const std::string& path) const;
    std::optional<std::string> partOfSessionLog(const std::string& path) const;
    void loadThreadNames();

    // One scan, phase by phase.
    Snapshot scan(const ScanOptions& options, std::atomic<int64_t>& skippedOldFiles);
    Snapshot scanChanged(const ScanOptions& options, const std::vector<std::string>& paths,
                         std::atomic<int64_t>& skippedOldFiles);
    bool canScanChanges(const ScanOptions& options) const;
    void openCache(const ScanOptions& options);
    std::vector<DiscoveredFile> discover();
    std::optional<std::vector<DiscoveredFile>> discoverChanged(const std::vector<std::string>& paths,
                                                               std::vector<std::string>& gone);
    void forget(const std::string& path);
    void endScan(uint64_t residentBefore);
    std::vector<std::size_t> tailWarm(const std::vector<DiscoveredFile>& files, bool finishFiles);
    std::vector<std::size_t> selectCold(const std::vector<DiscoveredFile>& files, const std::vector<std::size_t>& cold,
                                        const ScanOptions& options, std::atomic<int64_t>& skippedOldFiles) const;
    std::vector<std::optional<ColdOutcome>> readCold(const std::vector<DiscoveredFile>& files,
                                                     const std::vector<std::size_t>& taken,
                                                     const ScanOptions& options) const;
    bool restoresFromCache(const DiscoveredFile& file, const ScanOptions& options) const;
    ColdOutcome parseCold(const DiscoveredFile& file, const ScanOptions& options) const;
    ParsedAfresh parsedAfresh(std::unique_ptr<LogReader> reader, const DiscoveredFile& file,
                              const ScanOptions& options) const;
    std::map<ToolKind, int64_t> merge(const std::vector<DiscoveredFile>& files, const std::vector<std::size_t>& taken,
                                      std::vector<std::optional<ColdOutcome>>& outcomes, bool useCache);
    std::unordered_set<std::string> takeOutcomes(const std::vector<DiscoveredFile>& files,
                                                 const std::vector<std::size_t>& taken,
                                                 std::vector<std::optional<ColdOutcome>>& outcomes, bool useCache);
    void dropRowsOfLogsParsedAgain(const std::vector<DiscoveredFile>& files,
                                   const std::vector<std::optional<ColdOutcome>>& outcomes);
    void track(const DiscoveredFile& file, ParsedAfresh& parsed);
    void writeCache(const std::vector<std::string>& vanished, bool changedRowsToo);
    void encodeChangedRows();
    bool changedRowsDue() const {
        return std::chrono::steady_clock::now() - changedRowsWritten >= kChangedRowInterval;
    }
    void writeChangedRows();
    std::vector<std::string> rowsOfVanishedLogs() const;

    void letGoOfOlderParseStates(Date modifiedSince);
    void planWarmUp(Date modifiedSince);
    bool warmUpNext();
    void continueWarmUp(std::function<void()> done);

    Snapshot buildSnapshot(const std::map<ToolKind, int64_t>& filesPerTool);
    Shown currentSession(const std::string& path);
    Shown ownSession(const std::string& path);
    std::vector<AggregateLedger::Change> showChanges();
    void reorder(const Shown& before, const Shown& after);
    std::optional<SessionResult> fullResult(const std::string& path) const;
    std::optional<SessionResult> readFullResult(const std::string& path) const;
};

// The innermost root at or above a path; none for a path below no root.
const ToolRoot* Engine::State::rootOf(const std::string& path) const { return LogListing::rootOf(roots, path); }

std::optional<ToolKind> Engine::State::kindOf(const std::string& path) const {
    const ToolRoot* root = rootOf(path);
    return root ? std::optional(root->kind) : std::nullopt;
}

// A restored session has no parse state to name it: its id is the one its log's path gives.
std::string Engine::State::restoredSessionID(const std::string& path) const {
    const std::optional<ToolKind> kind = kindOf(path);
    return kind ? LogSource::of(*kind).sessionID(path) : path;
}

// The log whose session a log is a part of, and the part a session's log may have, as the
// log's agent keeps them (see LogSource); none for a path below no root.
std::optional<std::string> Engine::State::sessionLogOfPart(const std::string& path) const {
    const std::optional<ToolKind> kind = kindOf(path);
    return kind ? LogSource::of(*kind).sessionLogOfPart(path) : std::nullopt;
}

std::optional<std::string> Engine::State::partOfSessionLog(const std::string& path) const {
    const std::optional<ToolKind> kind = kindOf(path);
    return kind ? LogSource::of(*kind).partOfSessionLog(path) : std::nullopt;
}

// The names each agent keeps for its threads, read for its first root. For one path or id
// the first agent's name wins.
void Engine::State::loadThreadNames() {
    threadNames.reset();
    Names names;
    std::set<ToolKind> asked;
    for (const ToolRoot& root : roots)
        if (asked.insert(root.kind).second) names.merge(LogSource::of(root.kind).threadNames(root.path));
    if (!names.empty()) threadNames = std::make_shared<const Names>(std::move(names));
}

// ---------------------------------------------------------------------------------------
// One scan

Engine::Snapshot Engine::State::scan(const ScanOptions& options, std::atomic<int64_t>& skippedOldFiles) {
    const uint64_t residentBefore = residentBytes();
    attribCutoff = options.attribCutoff;
    openCache(options);
    const std::vector<DiscoveredFile> files = discover();
    const std::vector<std::size_t> cold = tailWarm(files, options.finishFiles);
    const std::vector<std::size_t> taken = selectCold(files, cold, options, skippedOldFiles);
    std::vector<std::optional<ColdOutcome>> outcomes = readCold(files, taken, options);
    filesPerTool = merge(files, taken, outcomes, options.useCache);
    listingComplete = !options.quickCutoff && !options.skipFilesModifiedBefore;
    if (options.useCache) writeCache(rowsOfVanishedLogs(), changedRowsDue());
    Snapshot snapshot = buildSnapshot(filesPerTool);
    endScan(residentBefore);
    return snapshot;
}

// A scan of the logs at the changed paths alone. It starts from the latest complete
// listing, in which every log was found and counted, and brings only these logs up to
// date; so it gives what a full scan gives as long as nothing changed elsewhere.
Engine::Snapshot Engine::State::scanChanged(const ScanOptions& options, const std::vector<std::string>& paths,
                                            std::atomic<int64_t>& skippedOldFiles) {
    std::vector<std::string> gone;
    std::optional<std::vector<DiscoveredFile>> found;
    if (canScanChanges(options)) found = discoverChanged(paths, gone);
    if (!found) return scan(options, skippedOldFiles);

    const uint64_t residentBefore = residentBytes();

    attribCutoff = options.attribCutoff;
    openCache(options);
    const std::vector<DiscoveredFile>& files = *found;
    const std::vector<std::size_t> cold = tailWarm(files, false);
    const std::vector<std::size_t> taken = selectCold(files, cold, options, skippedOldFiles);
    std::vector<std::optional<ColdOutcome>> outcomes = readCold(files, taken, options);
    takeOutcomes(files, taken, outcomes, options.useCache);
    for (const DiscoveredFile& file : files)
        if (knownFiles.insert(file.path).second) ++filesPerTool[file.kind];
    if (options.useCache) {
        std::erase_if(gone, [&](const std::string& path) { return !loadedCache.contains(path); });
        writeCache(gone, changedRowsDue());
    }
    Snapshot snapshot = buildSnapshot(filesPerTool);
    endScan(residentBefore);
    return snapshot;
}

// Hands back what the scan borrowed, and the allocator's free pages when the scan made the
// process hold much more, or let go of the parse states and sessions of large logs that are
// gone: their memory lies free in the arenas of the threads that read them, and a restart
// would not hold it.
void Engine::State::endScan(uint64_t residentBefore) {
    const bool largeLogsGone = std::exchange(goneBytes, 0) >= kGrowthWorthReturning;
    giveBackBorrowedMemory(largeLogsGone || residentBytes() >= residentBefore + kGrowthWorthReturning);
}

// Options that touch every log (finishing files, cut-offs) need the full listing, and so
// do roots inside one another, whose logs are found once per root.
bool Engine::State::canScanChanges(const ScanOptions& options) const {
    if (!listingComplete || options.finishFiles || options.quickCutoff || options.skipFilesModifiedBefore)
        return false;
    for (const ToolRoot& root : roots)
        for (const ToolRoot& other : roots)
            if (&root != &other && LogListing::isAtOrBelow(root.path, other.path)) return false;
    return true;
}

// The store is made by the first scan that uses the cache and lives as long as the
// engine; its rows are read once, then kept in step by every scan.
void Engine::State::openCache(const ScanOptions& options) {
    if (!options.useCache || cacheStore) return;
    cacheStore.emplace(cachePath);
    std::vector<std::pair<CachedFile, KnownRow*>> records;
    for (auto& [path, row] : cacheStore->loadAll(workers)) {
        const bool currentRules = row.file.rules == LogReader::rulesVersion(row.file.toolKind());
        std::optional<FileIdentity> identity;
        if (row.file.inode && row.file.ctime) identity = FileIdentity{*row.file.inode, *row.file.ctime};
        KnownRow& known =
            loadedCache
                .emplace(path, KnownRow{row.size, row.mtime, row.consumed, identity, row.file.wasUsable,
                                        row.file.malformedLines.value_or(0), nullptr, currentRules})
                .first->second;
        if (row.file.wasUsable && currentRules && identity) records.emplace_back(std::move(row.file), &known);
    }
    // Each record becomes its session on the thread that lets the record go: a restart
    // turns thousands of them, and freeing them one after the other would cost more than
    // making the sessions did.
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    workers.forEach(order, [&](std::size_t i) {
        const CachedFile record = std::move(records[i].first);
        records[i].second->session = std::make_shared<const SessionResult>(record.toSessionResult());
    });
}

// Every log below the roots, by path, with its size and modification time; of a log that
// lies in several places, the copy that counts. The parse states and restored sessions of
// logs that are gone are forgotten.
std::vector<DiscoveredFile> Engine::State::discover() {
    std::vector<DiscoveredFile> files;
    UnreadableFolders unlisted;
    for (const ToolRoot& root : roots) LogListing::discoverLogs(root, workers, files, unlisted);
    unreadable.relookEverything(What::folder, std::move(unlisted));
    readAttributes(files, workers);
    keepCountedCopies(files, [&](const auto& places) { return copies.keepOneCopyOfEach(places); });
    std::stable_sort(files.begin(), files.end(),
                     [](const DiscoveredFile& a, const DiscoveredFile& b) { return a.path < b.path; });
    std::unordered_set<std::string> discovered;
    for (const DiscoveredFile& file : files) discovered.insert(file.path);

    if (!threadNames) loadThreadNames();

    std::vector<std::string> vanished;
    for (const std::string& path : knownFiles)
        if (!discovered.contains(path)) vanished.push_back(path);
    for (const std::string& path : vanished) forget(path);
    return files;
}

// A log that is gone: its parse state, restored session and count go with it.
void Engine::State::forget(const std::string& path) {
    if (const auto warm = logs.find(path); warm != logs.end()) {
        goneBytes += warm->second.reader->state().bytesConsumed;
    } else if (const auto row = loadedCache.find(path); row != loadedCache.end() && cachedResults.contains(path)) {
        goneBytes += row->second.consumed;
    }
    letGo.erase(path);
    if (logs.erase(path) + cachedResults.erase(path)) changed.insert(path);
    restoredMalformed.erase(path);
    changedRows.erase(path);
    unreadable.clearAtOrBelow(What::log, path);
    if (knownFiles.erase(path))
        if (auto kind = kindOf(path)) --filesPerTool[*kind];
}

// The logs at or below each changed path, as a full listing would find them, with their
// size and time; `gone` gets the known logs there that are not found any more. None when
// a path lies above a root: then everything may have changed.
std::optional<std::vector<DiscoveredFile>> Engine::State::discoverChanged(const std::vector<std::string>& paths,
                                                                          std::vector<std::string>& gone) {
    namespace fs = std::filesystem;
    std::vector<DiscoveredFile> files;
    std::set<std::string> looked;  // the changed paths, and the logs known or found there
    std::vector<std::string> listed;
    UnreadableFolders unlisted;
    for (const std::string& given : paths) {
        const std::string path = withoutTrailingSlashes(given);
        for (const ToolRoot& root : roots)
            if (LogListing::isAtOrBelow(root.path, path)) return std::nullopt;
        const ToolRoot* root = rootOf(path);
        if (!root) continue;

        looked.insert(path);
        listed.push_back(path);
        for (auto below = knownFiles.lower_bound(path + "/"); below != knownFiles.end() && below->starts_with(path + "/");
             ++below)
            looked.insert(*below);
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(path, error)) && LogListing::isListedFolder(*root, path))
            LogListing::discoverLogs({path, root->kind}, workers, files, unlisted);
        else if (LogListing::isListedLog(*root, path))
            files.push_back({path, root->kind});
    }
    unreadable.relook(What::folder, listed, std::move(unlisted));
    LogListing::addOtherCopies(copies, roots, files, looked);
    std::sort(files.begin(), files.end(), [](const DiscoveredFile& a, const DiscoveredFile& b) { return a.path < b.path; });
    files.erase(std::unique(files.begin(), files.end(),
                            [](const DiscoveredFile& a, const DiscoveredFile& b) { return a.path == b.path; }),
                files.end());
    for (DiscoveredFile& file : files) readAttributes(file);
    keepCountedCopies(files, [&](const auto& places) { return copies.keepOneCopyOfEachLooked(places, looked); });

    if (!threadNames) loadThreadNames();
    std::unordered_set<std::string_view> found;
    for (const DiscoveredFile& file : files) found.insert(file.path);
    for (const std::string& path : looked)
        if (knownFiles.contains(path) && !found.contains(path)) {
            gone.push_back(path);
            forget(path);
        }
    return files;
}

namespace {

// Whether the path now names another file than the one the state read (a file renamed
// over the log, or the log deleted and made again).
bool isAnotherFile(const DiscoveredFile& file, const Files::Identity& read) {
    return read.inode != 0 && (file.device != read.device || file.inode != read.inode);
}

// Whether bytes the state read are no longer the log's: its first ones, or the ones just
// before where the reading stopped, which a log cut and written again, or rewritten as it
// grew, no longer holds. A change only between the two goes unseen.
bool readBytesChanged(const DiscoveredFile& file, const Files::Identity& read) {
    if (read.inode == 0) return false;  // nothing read yet
    const std::optional<Files::Identity> current =
        JsonLines::ReadOnlyFile(file.path).identity(read.headLength, read.readEnd);
    return current && *current != read;
}

// Whether a warm log must be read again from its start rather than on from where its state
// stopped: another file took its path; or it is no longer than what was read and yet its
// modification or status change time moved since the last look (shortened, rewritten in
// place, touched, its mode changed: what changed may lie anywhere); or it grew and bytes it
// had changed. A log that only grew is read on: appends stay cheap.
bool mustReadAgain(const DiscoveredFile& file, const Tracked& tracked) {
    const SessionState& read = tracked.reader->state();
    if (isAnotherFile(file, read.identity)) return true;
    if (file.size <= read.bytesConsumed)
        return file.size < read.bytesConsumed || file.mtime != tracked.mtime || file.identity() != tracked.identity;
    return readBytesChanged(file, read.identity);
}

// What tailing a warm log changed: its parse state, and the look (size, time, identity)
// kept with it, which its cache row is made with.
struct Tailed {
    bool state = false;
    bool look = false;
};

// Brings a warm log's state up to date, and drops its last result when the state changed.
// The look is taken only once the state holds the log as it found it, so that a cache row
// never pairs it with figures read from an older file. A log that cannot be opened (made
// unreadable, also while it grows) throws, to go as a cold log that cannot be opened goes:
// a restart could not read it either.
Tailed tail(const DiscoveredFile& file, Tracked& tracked, bool finishFiles) {
    LogReader& reader = *tracked.reader;
    const uint64_t before = reader.state().bytesConsumed;
    const bool readAgain = mustReadAgain(file, tracked);
    if (readAgain) reader.restart();
    // A log the state has read to its end, as of this scan's look at its size, has nothing
    // new: most warm logs are like that, and opening each would be a scan's main cost.
    if ((readAgain || before != file.size) && !reader.update(file.path, file.size))
        throw std::runtime_error(JsonLines::openFailure(file.path));

    Tailed tailed;
    tailed.look = file.size != tracked.size || file.mtime != tracked.mtime || file.identity() != tracked.identity;
    tracked.size = file.size;
    tracked.mtime = file.mtime;
    tracked.identity = file.identity();
    if (finishFiles) reader.finish(file.path);
    tailed.state = readAgain || finishFiles || reader.state().bytesConsumed != before;
    if (tailed.state) tracked.result.reset();
    return tailed;
}

}  // namespace

// Brings every log with a parse state up to date; returns the indexes of the others.
std::vector<std::size_t> Engine::State::tailWarm(const std::vector<DiscoveredFile>& files, bool finishFiles) {
    std::vector<std::size_t> cold;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const DiscoveredFile& file = files[i];
        auto warm = logs.find(file.path);
        if (warm == logs.end()) {
            cold.push_back(i);
            continue;
        }
        try {
            // The row matches a log by size, time and identity: it falls behind when the
            // state or the look kept with it moved on.
            const Tailed tailed = tail(file, warm->second, finishFiles);
            if (tailed.state) changed.insert(file.path);
            if ((tailed.state || tailed.look) && cacheStore) changedRows.insert(file.path);
            unreadable.clearAtOrBelow(What::log, file.path);
        } catch (const std::exception& error) {
            // What the reader left is unknown, or the log cannot be opened: a later scan
            // reads it afresh, as a cold log.
            logs.erase(warm);
            changedRows.erase(file.path);
            changed.insert(file.path);
            unreadable.note(What::log, file.path, error.what());
        }
    }
    return cold;
}

// Which cold logs this scan takes: the cut-offs leave older ones out.
std::vector<std::size_t> Engine::State::selectCold(const std::vector<DiscoveredFile>& files,
                                                   const std::vector<std::size_t>& cold, const ScanOptions& options,
                                                   std::atomic<int64_t>& skippedOldFiles) const {
    skippedOldFiles = 0;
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
    return taken;
}

// Restores or parses the taken logs in parallel, the largest first so that one huge log
// does not finish last. A long log parsed afresh is read in ranges, by as many threads as
// take them (see RangedRead); any other log by one thread. Each log's outcome is written by
// one worker only: for a log read in ranges, the one that folded its last range.
std::vector<std::optional<ColdOutcome>> Engine::State::readCold(const std::vector<DiscoveredFile>& files,
                                                                const std::vector<std::size_t>& taken,
                                                                const ScanOptions& options) const {
    std::vector<std::optional<ColdOutcome>> outcomes(files.size());
    std::vector<std::size_t> largestFirst = taken;
    std::stable_sort(largestFirst.begin(), largestFirst.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });

    struct Work {
        std::size_t file;
        std::size_t range;  // of a log read in ranges
    };
    std::vector<Work> work;
    std::vector<std::unique_ptr<RangedRead>> inRanges(files.size());
    for (std::size_t i : largestFirst) {
        const DiscoveredFile& file = files[i];
        if (file.size > kRangeBytes && !restoresFromCache(file, options)) {
            std::unique_ptr<LogReader> reader = LogReader::make(file.kind, options.attribCutoff);
            if (reader->readsInRanges(file.path))
                inRanges[i] = std::make_unique<RangedRead>(std::move(reader), file.path, file.size, kRangeBytes);
        }
        for (std::size_t range = 0; range < (inRanges[i] ? inRanges[i]->ranges() : 1); ++range) work.push_back({i, range});
    }

    std::vector<std::size_t> order(work.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    workers.forEach(order, [&](std::size_t w) {
        const std::size_t i = work[w].file;
        try {
            if (!inRanges[i]) {
                outcomes[i] = parseCold(files[i], options);
                return;
            }
            switch (inRanges[i]->read(work[w].range)) {
                case RangedRead::Step::going: return;
                case RangedRead::Step::finished:
                    outcomes[i] = parsedAfresh(inRanges[i]->takeReader(), files[i], options);
                    return;
                case RangedRead::Step::failed: outcomes[i] = Unreadable{inRanges[i]->failure()}; return;
            }
        } catch (const std::exception& error) {
            outcomes[i] = Unreadable{error.what()};
        } catch (...) {
            outcomes[i] = Unreadable{"unknown failure"};
        }
    });
    return outcomes;
}

// Whether a cold log is taken from its cache row. A session restored by an earlier scan
// came from this very row: rows change only after a fresh parse, which drops the restored
// session. A row without its record is one this engine wrote for a log it parsed, and then
// lost (its reading failed since): the log is parsed again.
bool Engine::State::restoresFromCache(const DiscoveredFile& file, const ScanOptions& options) const {
    if (!options.useCache || !rowMatches(loadedCache, file)) return false;
    const KnownRow& row = loadedCache.at(file.path);
    if (row.readNothing()) return false;
    return !row.wasUsable || cachedResults.contains(file.path) || row.session;
}

ColdOutcome Engine::State::parseCold(const DiscoveredFile& file, const ScanOptions& options) const {
    if (restoresFromCache(file, options)) {
        const KnownRow& row = loadedCache.at(file.path);
        // A row may still match a log that can no longer be opened (made for a reader with
        // other rights, or the rights went without the log's change time moving). The
        // running engine leaves such a log out and tells it, so a restart does too.
        if (!row.foundReadable && !JsonLines::ReadOnlyFile(file.path).isOpen())
            return Unreadable{JsonLines::openFailure(file.path)};
        if (!row.wasUsable || cachedResults.contains(file.path)) return RestoredFromCache{row.wasUsable, nullptr};
        return RestoredFromCache{true, row.session};
    }
    std::unique_ptr<LogReader> reader = LogReader::make(file.kind, options.attribCutoff);
    // No further than the look found it: the row pairs the figures with that look.
    if (!reader->update(file.path, file.size)) return Unreadable{JsonLines::openFailure(file.path)};
    return parsedAfresh(std::move(reader), file, options);
}

// The outcome of a log read from its start.
ParsedAfresh Engine::State::parsedAfresh(std::unique_ptr<LogReader> reader, const DiscoveredFile& file,
                                         const ScanOptions& options) const {
    if (options.finishFiles) reader->finish(file.path);
    ParsedAfresh parsed{std::move(reader), {}, std::nullopt};
    parsed.result = parsed.reader->finalize(file.path);
    if (options.useCache)
        parsed.record =
            encodedRecord(parsed.result, *parsed.reader, file.path, file.size, file.mtime, file.identity());
    return parsed;
}

// Takes the cold logs' outcomes in and counts the files of each agent: those taken, and
// the warm ones and those left alone that the previous scan found.
std::map<ToolKind, int64_t> Engine::State::merge(const std::vector<DiscoveredFile>& files,
                                                 const std::vector<std::size_t>& taken,
                                                 std::vector<std::optional<ColdOutcome>>& outcomes, bool useCache) {
    std::map<ToolKind, int64_t> counts;
    const std::unordered_set<std::string> handled = takeOutcomes(files, taken, outcomes, useCache);
    std::unordered_set<std::string> discovered;
    for (const DiscoveredFile& file : files) discovered.insert(file.path);
    for (std::size_t i : taken)
        if (outcomes[i]) ++counts[files[i].kind];
    for (const std::string& path : knownFiles)
        if (discovered.contains(path) && !handled.contains(path))
            if (auto kind = kindOf(path)) ++counts[*kind];
    knownFiles = std::set<std::string>(discovered.begin(), discovered.end());
    return counts;
}

// Takes the cold logs' outcomes in, in discovered order; returns the paths handled.
std::unordered_set<std::string> Engine::State::takeOutcomes(const std::vector<DiscoveredFile>& files,
                                                            const std::vector<std::size_t>& taken,
                                                            std::vector<std::optional<ColdOutcome>>& outcomes,
                                                            bool useCache) {
    std::unordered_set<std::string> handled;
    dropRowsOfLogsParsedAgain(files, outcomes);
    for (std::size_t i : taken) {
        if (!outcomes[i]) continue;
        const DiscoveredFile& file = files[i];
        handled.insert(file.path);
        changed.insert(file.path);
        if (auto* failed = std::get_if<Unreadable>(&*outcomes[i])) {
            letGo.erase(file.path);
            cachedResults.erase(file.path);
            restoredMalformed.erase(file.path);
            logs.erase(file.path);
            unreadable.note(What::log, file.path, std::move(failed->reason));
            continue;
        }
        unreadable.clearAtOrBelow(What::log, file.path);
        if (auto* restored = std::get_if<RestoredFromCache>(&*outcomes[i])) {
            if (restored->session) cachedResults[file.path] = std::move(restored->session);
            KnownRow& row = loadedCache.at(file.path);
            row.session.reset();
            row.foundReadable = true;
            if (row.malformedLines > 0) restoredMalformed[file.path] = row.malformedLines;
            else restoredMalformed.erase(file.path);
            continue;
        }
        auto& parsed = std::get<ParsedAfresh>(*outcomes[i]);
        if (useCache && parsed.record)
            rowsToWrite.push_back(
                rowToWrite(file.path, *parsed.reader, std::move(*parsed.record), file.size, file.mtime,
                           file.identity()));
        track(file, parsed);
    }
    return handled;
}

// Makes a log parsed from its start warm: it keeps the parse state and shows its result.
void Engine::State::track(const DiscoveredFile& file, ParsedAfresh& parsed) {
    letGo.erase(file.path);
    cachedResults.erase(file.path);
    restoredMalformed.erase(file.path);
    changedRows.erase(file.path);
    Tracked& tracked = logs[file.path];
    if (parsed.reader->usable()) tracked.result = std::make_shared<const SessionResult>(std::move(parsed.result));
    else tracked.result.reset();
    tracked.reader = std::move(parsed.reader);
    tracked.size = file.size;
    tracked.mtime = file.mtime;
    tracked.identity = file.identity();
}

// A row still waiting from an earlier scan gives way to the new row of the same log.
void Engine::State::dropRowsOfLogsParsedAgain(const std::vector<DiscoveredFile>& files,
                                               const std::vector<std::optional<ColdOutcome>>& outcomes) {
    if (rowsToWrite.empty()) return;
    std::unordered_set<std::string_view> parsed;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (outcomes[i] && std::holds_alternative<ParsedAfresh>(*outcomes[i])) parsed.insert(files[i].path);
    std::erase_if(rowsToWrite, [&](const RowToWrite& row) { return parsed.contains(row.path); });
}

// The rows of logs that the latest full listing did not find.
std::vector<std::string> Engine::State::rowsOfVanishedLogs() const {
    std::vector<std::string> vanished;
    for (const auto& [path, row] : loadedCache)
        if (!knownFiles.contains(path)) vanished.push_back(path);
    return vanished;
}

// Removes the rows of vanished logs and writes those of the logs parsed afresh, and with
// `changedRowsToo` those of the warm logs that changed. A row the database did not take
// waits for the next scan: its log is warm by then and would otherwise never be written,
// so the next launch would parse it again.
void Engine::State::writeCache(const std::vector<std::string>& vanished, bool changedRowsToo) {
    if (!cacheStore || !cacheStore->isOpen()) {
        rowsToWrite.clear();
        changedRows.clear();
        return;
    }
    if (changedRowsToo) encodeChangedRows();
    std::erase_if(rowsToWrite, [&](const RowToWrite& row) { return !knownFiles.contains(row.path); });
    if (vanished.empty() && rowsToWrite.empty()) return;

    // One transaction for the whole batch: a first run writes thousands of rows, and
    // a commit per row would flush the disk once per log.
    const bool batched = cacheStore->beginBatch();
    const bool removed = cacheStore->remove(vanished);
    std::vector<bool> written(rowsToWrite.size());
    for (std::size_t i = 0; i < rowsToWrite.size(); ++i) {
        const RowToWrite& row = rowsToWrite[i];
        written[i] = cacheStore->upsert(row.path, rawValue(row.tool), row.record, row.consumed, row.size,
                                        row.mtime);
    }
    if (batched && !cacheStore->commitBatch()) return;  // nothing was written: all of it waits

    if (removed)
        for (const std::string& path : vanished) loadedCache.erase(path);
    std::vector<RowToWrite> unwritten;
    for (std::size_t i = 0; i < rowsToWrite.size(); ++i) {
        RowToWrite& row = rowsToWrite[i];
        if (!written[i]) {
            unwritten.push_back(std::move(row));
            continue;
        }
        loadedCache[row.path] = row.known();
    }
    rowsToWrite = std::move(unwritten);
}

// Queues the rows of the warm logs that changed, made from their parse states as they
// stand, in place of any older row of theirs still waiting.
void Engine::State::encodeChangedRows() {
    changedRowsWritten = std::chrono::steady_clock::now();
    if (changedRows.empty()) return;
    std::erase_if(rowsToWrite, [&](const RowToWrite& row) { return changedRows.contains(row.path); });
    for (const std::string& path : changedRows) {
        const auto warm = logs.find(path);
        if (warm == logs.end()) continue;
        Tracked& tracked = warm->second;
        const LogReader& reader = *tracked.reader;
        SessionRef result = tracked.result;
        if (!result) {
            result = std::make_shared<const SessionResult>(reader.finalize(path));
            if (reader.usable()) tracked.result = result;  // finalized once, for the next snapshot too
        }
        if (std::optional<std::string> record =
                encodedRecord(*result, reader, path, tracked.size, tracked.mtime, tracked.identity))
            rowsToWrite.push_back(
                rowToWrite(path, reader, std::move(*record), tracked.size, tracked.mtime, tracked.identity));
    }
    changedRows.clear();
}

// Writes every changed row now, whatever the interval: the engine is going.
void Engine::State::writeChangedRows() {
    if (cacheStore && !changedRows.empty()) writeCache({}, true);
}

// ---------------------------------------------------------------------------------------
// Warm-up

// Lets go of the parse states of the logs last modified before `modifiedSince` whose cache
// rows describe them as they stand: each such log keeps the session it was finalized into,
// as a log restored from its row does, and is read from its start should it ever change
// (its row no longer matches it then). After a first start, whose cold scan gave every log
// a parse state, the engine then holds what it holds after a restart: the parse states of
// the logs an agent is likely to append to. The others' are most of a first start's heap.
void Engine::State::letGoOfOlderParseStates(Date modifiedSince) {
    std::unordered_set<std::string_view> unwritten;
    for (const RowToWrite& row : rowsToWrite) unwritten.insert(row.path);
    const auto rowHolds = [&](const std::string& path, const Tracked& tracked) {
        const auto row = loadedCache.find(path);
        return row != loadedCache.end() && rowDescribes(row->second, tracked.size, tracked.mtime, tracked.identity) &&
               row->second.wasUsable == tracked.reader->usable() && !changedRows.contains(path) &&
               !unwritten.contains(path);
    };
    for (auto warm = logs.begin(); warm != logs.end();) {
        const std::string& path = warm->first;
        const Tracked& tracked = warm->second;
        if (double(tracked.mtime) / 1000 >= modifiedSince.epoch || !rowHolds(path, tracked)) {
            ++warm;
            continue;
        }
        // The snapshot goes on showing the session as it is, in the same place.
        const Shown session = currentSession(path);
        const LogReader& reader = *tracked.reader;
        LetGo& facts = letGo[path];
        facts = {session.group, reader.state().lastTs, {}};
        reader.noteFormatHealth(facts.health);
        if (reader.state().malformedLines > 0) restoredMalformed[path] = reader.state().malformedLines;
        if (session.session) cachedResults[path] = session.session;
        warm = logs.erase(warm);
    }
}

// Plans the warm-up of the restored logs modified since `modifiedSince`: the ones an agent
// is likely to append to next. Logs that show no session count too, as they do in a cold
// scan (their malformed lines, the format's health).
void Engine::State::planWarmUp(Date modifiedSince) {
    letGoOfOlderParseStates(modifiedSince);
    std::vector<std::pair<uint64_t, std::string>> recent;  // modification time, path
    for (const std::string& path : knownFiles) {
        if (logs.contains(path) || unreadable.contains(What::log, path)) continue;
        if (const auto row = loadedCache.find(path);
            row != loadedCache.end() && double(row->second.mtime) / 1000 >= modifiedSince.epoch)
            recent.emplace_back(row->second.mtime, path);
    }
    std::sort(recent.begin(), recent.end());
    toWarm.clear();
    for (auto& [mtime, path] : recent) toWarm.push_back(std::move(path));
}

// Parses the newest planned log from its start, as a cold scan would, and makes it warm if
// it is still restored; false when the plan is done. A restored session whose log now
// shows none (it cannot be read any more) stays, for the next scan to judge. The snapshot
// state takes the session as parsed at once (its sums are the restored ones, and what a
// record does not keep comes back), so that the next scan, which the user may be waiting
// for, does not pay for that.
bool Engine::State::warmUpNext() {
    if (stopping || toWarm.empty()) {
        toWarm.clear();
        giveBackBorrowedMemory(true);  // the start-up scans are done
        return false;
    }
    const std::string path = std::move(toWarm.back());
    toWarm.pop_back();
    const std::optional<ToolKind> kind = kindOf(path);
    const auto row = loadedCache.find(path);
    if (!kind || row == loadedCache.end() || logs.contains(path) || unreadable.contains(What::log, path)) return true;

    const std::vector<DiscoveredFile> files = [&] {
        DiscoveredFile file{path, *kind};
        readAttributes(file);
        return std::vector{file};
    }();
    ScanOptions parse;
    parse.attribCutoff = attribCutoff;
    std::vector<std::optional<ColdOutcome>> outcomes = readCold(files, {0}, parse);
    auto* parsed = outcomes[0] ? std::get_if<ParsedAfresh>(&*outcomes[0]) : nullptr;
    if (!parsed || (cachedResults.contains(path) && !parsed->reader->usable())) return true;

    const bool rowBehind = !rowMatches(loadedCache, files[0]);  // the log changed since it was restored
    changed.insert(path);
    track(files[0], *parsed);
    if (cacheStore && rowBehind) changedRows.insert(path);
    buildSnapshot(filesPerTool);
    return true;
}

// One log per piece of queued work: a scan queued meanwhile runs before the next log.
void Engine::State::continueWarmUp(std::function<void()> done) {
    if (!warmUpNext()) {
        if (done) done();
        return;
    }
    queue.async([this, done = std::move(done)]() mutable { continueWarmUp(std::move(done)); });
}

// ---------------------------------------------------------------------------------------
// Snapshot assembly

namespace {

bool isRecent(const std::optional<Date>& lastTs, Date windowStart) { return lastTs && *lastTs >= windowStart; }

}  // namespace

Engine::Snapshot Engine::State::buildSnapshot(const std::map<ToolKind, int64_t>& filesPerTool) {
    auto data = std::make_shared<Snapshot::Data>();
    const Date windowStart = Date::now() - kFormatHealthWindow;
    FormatHealth::Rows healthRows;
    for (const auto& [path, tracked] : logs) {
        const LogReader& reader = *tracked.reader;
        data->malformedLines += reader.state().malformedLines;
        if (isRecent(reader.state().lastTs, windowStart)) reader.noteFormatHealth(healthRows);
    }
    for (const auto& [path, count] : restoredMalformed) data->malformedLines += count;
    for (const auto& [path, facts] : letGo) {
        if (!isRecent(facts.lastTs, windowStart)) continue;
        healthRows.claude.insert(healthRows.claude.end(), facts.health.claude.begin(), facts.health.claude.end());
        healthRows.codex.insert(healthRows.codex.end(), facts.health.codex.begin(), facts.health.codex.end());
    }

    const std::vector<AggregateLedger::Change> changes = showChanges();
    data->sessions.refs().reserve(shownOrder.size());
    for (const Shown& entry : shownOrder) data->sessions.push_back(entry.session);
    ledger.update(data->sessions, changes);

    int64_t filesScanned = 0;
    for (const auto& [kind, count] : filesPerTool) filesScanned += count;
    data->aggregates = ledger.aggregates(data->sessions, filesScanned);
    data->formatWarnings = FormatHealth::warnings(healthRows.claude, healthRows.codex);
    data->unreadableLogs = unreadable.summary(What::log);
    data->unreadableFolders = unreadable.summary(What::folder);
    data->threadNames = threadNames;
    data->sessionIDs = sessionIDs;
    data->filesPerTool = filesPerTool;
    data->generatedAt = Date::now();
    return Snapshot(std::move(data));
}

// The session a log shows now: its own, with the part of it another log keeps; none for
// a log whose session is shown within another's.
Shown Engine::State::currentSession(const std::string& path) {
    if (const auto owner = sessionLogOfPart(path); owner && ownSession(*owner).session) return {};
    Shown own = ownSession(path);
    if (const auto part = partOfSessionLog(path); own.session && part)
        if (const Shown kept = ownSession(*part); kept.session)
            own.session = std::make_shared<const SessionResult>(withPart(*own.session, *kept.session));
    return own;
}

// The session a log's own records show, finalizing a parse state that changed.
Shown Engine::State::ownSession(const std::string& path) {
    if (auto warm = logs.find(path); warm != logs.end()) {
        Tracked& tracked = warm->second;
        if (!tracked.reader->usable()) return {};
        if (!tracked.result) tracked.result = std::make_shared<const SessionResult>(tracked.reader->finalize(path));
        return {tracked.result, int(tracked.reader->kind())};
    }
    if (auto restored = cachedResults.find(path); restored != cachedResults.end()) {
        const auto facts = letGo.find(path);
        return {restored->second, facts != letGo.end() ? facts->second.group : kRestoredGroup};
    }
    return {};
}

// Brings the shown sessions, their order and their ids to the logs that changed since the
// latest snapshot; returns each session that changed as it was and as it is.
std::vector<AggregateLedger::Change> Engine::State::showChanges() {
    std::vector<AggregateLedger::Change> changes;
    std::shared_ptr<Names> ids;  // a copy once an id changes
    const auto editIds = [&]() -> Names& {
        if (!ids) ids = std::make_shared<Names>(*sessionIDs);
        return *ids;
    };
    // A session and the part of it another log keeps are shown together: when one changes,
    // so may what the other shows.
    std::vector<std::string> related;
    for (const std::string& path : changed) {
        if (auto owner = sessionLogOfPart(path)) related.push_back(std::move(*owner));
        if (auto part = partOfSessionLog(path); part && knownFiles.contains(*part)) related.push_back(std::move(*part));
    }
    changed.insert(related.begin(), related.end());
    // Many changes at once (a first scan) are sorted in one go, a few put in their places.
    const bool sortAfresh = changed.size() > 32;
    for (const std::string& path : changed) {
        Shown now = currentSession(path);
        const auto before = shown.find(path);
        const Shown was = before == shown.end() ? Shown{} : before->second;
        if (was.session == now.session && was.group == now.group) continue;
        changes.push_back({was.session, now.session});
        if (!sortAfresh) reorder(was, now);
        if (!now.session) {
            editIds().erase(path);
            shown.erase(before);
            continue;
        }
        const auto logReader = logs.find(path);
        std::string id = logReader != logs.end() ? logReader->second.reader->sessionId(path) : restoredSessionID(path);
        const auto known = sessionIDs->find(path);
        if (known == sessionIDs->end() || known->second != id) editIds()[path] = std::move(id);
        shown[path] = std::move(now);
    }
    changed.clear();
    if (ids) sessionIDs = std::move(ids);
    if (sortAfresh) {
        shownOrder.clear();
        shownOrder.reserve(shown.size());
        for (const auto& [path, entry] : shown) shownOrder.push_back(entry);
        std::sort(shownOrder.begin(), shownOrder.end(), showsBefore);
    }
    return changes;
}

// Takes a session out of the snapshot order and puts its new state in its place.
void Engine::State::reorder(const Shown& before, const Shown& after) {
    const auto placeOf = [&](const Shown& entry) {
        return std::lower_bound(shownOrder.begin(), shownOrder.end(), entry, showsBefore);
    };
    if (before.session) {
        auto at = placeOf(before);
        while (at->session != before.session) ++at;  // past sessions that sort alike
        shownOrder.erase(at);
    }
    if (after.session) shownOrder.insert(placeOf(after), after);
}

// ---------------------------------------------------------------------------------------
// Full session result

std::optional<SessionResult> Engine::State::fullResult(const std::string& path) const {
    try {
        return readFullResult(path);
    } catch (const std::exception& error) {
        Diagnostics::report(Diagnostics::Topic::logs, "session log not read: " + path + ": " + error.what());
        return std::nullopt;
    }
}

std::optional<SessionResult> Engine::State::readFullResult(const std::string& path) const {
    std::unique_ptr<LogReader> reader;
    if (auto warm = logs.find(path); warm != logs.end()) {
        reader = warm->second.reader->copy();
    } else if (!cachedResults.contains(path)) {
        return std::nullopt;
    } else {
        // Restored sessions lack what the cache does not keep: parse the log again.
        const std::optional<ToolKind> kind = kindOf(path);
        if (!kind) return std::nullopt;  // not below a root: never restored
        reader = LogReader::make(*kind);
        reader->update(path);
    }
    reader->finish(path);
    SessionResult session = reader->finalize(path);
    if (const auto part = partOfSessionLog(path); part && (logs.contains(*part) || cachedResults.contains(*part)))
        if (std::optional<SessionResult> kept = readFullResult(*part)) session = withPart(session, *kept);
    return session;
}

// ---------------------------------------------------------------------------------------
// Engine

Engine::Engine(std::optional<std::vector<ToolRoot>> roots, std::optional<std::string> cachePath)
    : state_(std::make_unique<State>()) {
    state_->roots = roots ? std::move(*roots) : ToolRoot::defaults(Paths::home());
    for (ToolRoot& root : state_->roots) root.path = withoutTrailingSlashes(std::move(root.path));
    // Longest path first, so that the innermost of nested roots names a file's agent.
    std::stable_sort(state_->roots.begin(), state_->roots.end(),
                     [](const ToolRoot& a, const ToolRoot& b) { return a.path.size() > b.path.size(); });
    state_->cachePath = std::move(cachePath);
}

Engine::~Engine() {
    state_->stopping = true;
    state_->queue.sync([state = state_.get()] { state->writeChangedRows(); });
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

Engine::Snapshot Engine::rescan(const ScanOptions& options, const std::vector<std::string>& changedPaths) {
    return state_->queue.sync([&] { return state_->scanChanged(options, changedPaths, skippedOldFiles_); });
}

void Engine::rescanAsync(const ScanOptions& options, std::vector<std::string> changedPaths,
                         std::function<void(std::optional<Snapshot>)> done) {
    state_->queue.async<Snapshot>(
        [state = state_.get(), &skipped = skippedOldFiles_, options, paths = std::move(changedPaths)] {
            return state->scanChanged(options, paths, skipped);
        },
        std::move(done));
}

void Engine::rescanAsync(const ScanOptions& options, std::function<void(std::optional<Snapshot>)> done) {
    // The work holds the state itself: while the engine is being destroyed `state_` is
    // already empty, yet queued scans still run before the thread is joined.
    state_->queue.async<Snapshot>(
        [state = state_.get(), &skipped = skippedOldFiles_, options] { return state->scan(options, skipped); },
        std::move(done));
}

void Engine::fullResultAsync(const std::string& path, std::function<void(std::optional<SessionResult>)> done) {
    state_->queue.async<std::optional<SessionResult>>([state = state_.get(), path] { return state->fullResult(path); },
                                                      [done = std::move(done)](auto result) {
                                                          if (done) done(result ? std::move(*result) : std::nullopt);
                                                      });
}

void Engine::warmUp(Date modifiedSince) {
    state_->queue.sync([&] { state_->planWarmUp(modifiedSince); });
    while (state_->queue.sync([&] { return state_->warmUpNext(); })) {
    }
}

void Engine::warmUpAsync(Date modifiedSince, std::function<void()> done) {
    state_->queue.async([state = state_.get(), modifiedSince, done = std::move(done)]() mutable {
        state->planWarmUp(modifiedSince);
        state->continueWarmUp(std::move(done));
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
