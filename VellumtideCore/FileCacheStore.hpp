// The parse cache: one SQLite table ("filecache.sqlite") with a row per log file, so that
// a log that has not changed since an earlier run is restored instead of parsed again.
// CachedFile is the row's record, a compact JSON form of one file's SessionResult; the
// store keeps the rows. Both are best effort: anything unreadable is simply left out, and
// the engine then parses that log again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "VellumtideCore/Model.hpp"
#include "VellumtideCore/OwnDatabase.hpp"

namespace vt::JsonLines {
class LineParser;
}

namespace vt {

class WorkerPool;

// The cache record of one log file. Its JSON keys are the field names; the format is read
// by later runs, so keys, types and the request packing never change (see `v`).
struct CachedFile {
    static constexpr int64_t kVersion = 4;

    std::string path;
    std::string tool;  // "claude" or "codex"
    std::optional<std::string> sessionId;
    std::string cwd;
    std::string project;
    std::string originator;
    SourceInfo source;
    std::optional<std::string> model;
    std::optional<double> started;  // seconds since 1970
    std::optional<double> lastTs;
    bool wasUsable = false;
    std::optional<std::string> firstMessage;
    std::optional<RateLimitInfo> rateLimit;
    std::optional<int64_t> v;
    std::map<std::string, int64_t> totals;                  // token key -> count
    std::map<std::string, std::vector<int64_t>> tools;      // label -> [calls, in, out]
    std::map<std::string, std::vector<std::optional<double>>> rlDaily;  // day -> [ts, %, reset]
    // Requests packed as seven little-endian binary64 numbers each: the time stamp, then
    // the six token counts in token-key order (0 for a missing key). Raw bytes; Base64 in
    // the JSON.
    std::string reqs;
    std::optional<std::vector<Atom>> models;  // distinct request models, first seen first
    std::optional<std::vector<int64_t>> reqModel;  // per request: index into models, or -1
    std::optional<SessionInsights> insights;
    // The version of the reader rules the session was read by (LogReader::rulesVersion);
    // none in records of releases that did not keep it. `v` names the record's layout.
    std::optional<int64_t> rules;
    // Lines of the log that could not be read, so that a restored log counts them as a
    // parsed one does. Rows written before it was kept have none: 0.
    std::optional<int64_t> malformedLines;
    // Which file the record was made from, besides the row's size and modification time:
    // its inode and status change time (nanoseconds since 1970), which tell a log apart
    // from another moved over it or rewritten and given its old time back. None in records
    // of releases that did not keep them.
    std::optional<uint64_t> inode;
    std::optional<int64_t> ctime;
    // The token counts of `reqs` that a binary64 does not hold exactly (beyond 2^53), each
    // as [request, token key index, count]; none when every count fits. The packed block
    // keeps them rounded, which is what releases that do not know this key read.
    std::optional<std::vector<std::vector<int64_t>>> exactCounts;

    CachedFile() = default;
    // `consumed`, `fileSize` and `mtime` belong to the row, not the record, and are not
    // kept. A request without a time stamp is packed as NaN and reads back undated.
    CachedFile(const SessionResult& result, uint64_t consumed, uint64_t fileSize, uint64_t mtime,
               std::optional<std::string> sessionId, bool wasUsable);

    // The session the record describes, less what the record does not keep: requests have
    // no dominant label and all six token keys. Never fails; malformed parts are dropped.
    SessionResult toSessionResult() const;
    // The agent whose log the record describes: Claude Code for "claude", Codex otherwise.
    ToolKind toolKind() const { return tool == "claude" ? ToolKind::claudeCode : ToolKind::codex; }

    // The record as JSON text; none when a number to be written is not finite.
    std::optional<std::string> encode() const;
    // None when the text is not a readable record: bad JSON, a required key missing or of
    // the wrong type, an integer out of range, bad Base64, a time stamp that is not finite
    // or lies outside the years 0000 to 9999, or a negative count. The version is not
    // checked here. With a parser, the text is parsed where it lies and must be followed by
    // simdjson's padding, as a line for JsonLines::LineParser.
    static std::optional<CachedFile> decode(std::string_view json, JsonLines::LineParser& parser);
    static std::optional<CachedFile> decode(std::string_view json);
};

// One row of the cache as the engine compares it with the file on disk.
struct CachedRow {
    CachedFile file;
    uint64_t consumed = 0;  // bytes the parser had read
    uint64_t size = 0;      // file size in bytes when the record was made
    uint64_t mtime = 0;     // modification time in whole milliseconds since 1970
};

class FileCacheStore {
public:
    // Opens (and creates) the database at `path`, or at the default file in the support
    // folder. A file there that is no readable database is set aside and a new one made;
    // so is one found damaged by a later read or write, whose rows still readable are
    // carried into the new one (see sqlite::OwnDatabase). Never fails: a database that
    // cannot be opened leaves the store inert, and then every read is empty and every
    // write does nothing.
    explicit FileCacheStore(const std::optional<std::string>& path = std::nullopt);
    FileCacheStore(const FileCacheStore&) = delete;
    FileCacheStore& operator=(const FileCacheStore&) = delete;

    static std::string defaultPath();
    const std::string& path() const { return db_.path(); }
    bool isOpen() const { return db_.isOpen(); }

    // Every readable row by its path. Rows whose record cannot be decoded, has a version
    // below 4 or no version, or whose numbers are negative are left out.
    // The records are decoded on the workers' threads; without workers, on threads
    // started for the call.
    std::unordered_map<std::string, CachedRow> loadAll();
    std::unordered_map<std::string, CachedRow> loadAll(WorkerPool& workers);
    // Writes or replaces the row of the record's path; nothing when the record cannot be
    // encoded or a number does not fit SQLite's signed 64-bit integers. False only when
    // the database did not take a row it could hold (closed, locked, full): worth trying
    // again later.
    bool upsert(const CachedFile& file, uint64_t consumed, uint64_t size, uint64_t mtime);
    // The same with the record already encoded (CachedFile::encode).
    bool upsert(std::string_view path, std::string_view tool, std::string_view record, uint64_t consumed,
                uint64_t size, uint64_t mtime);
    // False when a row could not be deleted.
    bool remove(const std::vector<std::string>& paths);

    // Optional grouping of many writes into one transaction (one disk flush in place of
    // one per row). After a write of the batch fails, the others give false untried. A
    // failed commit is rolled back, so the store always returns to writing row by row;
    // false then, every write of the batch is lost, and the report names the first
    // failure (once, until a batch is written again). False when no transaction could be
    // started: the writes then go row by row.
    bool beginBatch();
    bool commitBatch();

    void close();

private:
    void letGoOfPagesRead();

    sqlite::OwnDatabase db_;
    bool removedRows_ = false;  // since the file was last mapped anew
    bool notWrittenTold_ = false;
};

}  // namespace vt
