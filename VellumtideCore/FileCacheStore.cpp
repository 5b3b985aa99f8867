#include "VellumtideCore/FileCacheStore.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <numeric>
#include <utility>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "VellumtideCore/Diagnostics.hpp"
#include "VellumtideCore/JsonFields.hpp"
#include "VellumtideCore/JsonLines.hpp"
#include "VellumtideCore/Paths.hpp"
#include "VellumtideCore/VTDate.hpp"
#include "VellumtideCore/WorkQueue.hpp"

namespace vt {

namespace {

// ---------------------------------------------------------------------------------------
// Numbers

constexpr std::size_t kSlotsPerRequest = 1 + kTokenKeyCount;  // time stamp + six counts
constexpr std::size_t kBytesPerRequest = 8 * kSlotsPerRequest;

// Beyond this a binary64 skips integers: such counts are also kept exactly (exactCounts).
constexpr int64_t kLargestExactDouble = int64_t(1) << 53;

// A request without a time stamp is packed as NaN: stamping it with the time the record
// was made would move it into the current day and week after every restore.
constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

// The packed numbers are little-endian, the byte order of the machines this runs on: one
// copy moves a number's eight bytes (a restart reads millions of them).
uint64_t littleEndian(uint64_t bits) {
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    return bits;
}

void storeDouble(char* out, double value) {
    const uint64_t bits = littleEndian(std::bit_cast<uint64_t>(value));
    std::memcpy(out, &bits, sizeof bits);
}

double loadDouble(const char* in) {
    uint64_t bits;
    std::memcpy(&bits, in, sizeof bits);
    return std::bit_cast<double>(littleEndian(bits));
}

double slot(std::string_view reqs, std::size_t request, std::size_t index) {
    return loadDouble(reqs.data() + request * kBytesPerRequest + index * 8);
}

// ---------------------------------------------------------------------------------------
// Base64, standard alphabet with "=" padding

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeBase64Values() {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 64; ++i) values[uint8_t(kBase64Alphabet[i])] = int8_t(i);
    return values;
}
constexpr std::array<int8_t, 256> kBase64Values = makeBase64Values();

uint32_t threeBytes(std::string_view bytes, std::size_t at, std::size_t count) {
    uint32_t n = 0;
    for (std::size_t i = 0; i < 3; ++i)
        n = n << 8 | (i < count ? uint32_t(uint8_t(bytes[at + i])) : 0);
    return n;
}

std::string base64Encode(std::string_view bytes) {
    std::string text((bytes.size() + 2) / 3 * 4, '=');
    char* out = text.data();
    for (std::size_t i = 0; i < bytes.size(); i += 3, out += 4) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        const uint32_t n = threeBytes(bytes, i, count);
        for (std::size_t k = 0; k <= count; ++k) out[k] = kBase64Alphabet[(n >> (18 - 6 * k)) & 63];
    }
    return text;
}

// None unless the text is whole groups of four characters with padding only at the end.
std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string bytes(text.size() / 4 * 3 - padding, '\0');
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    // Every group but the last has four digits and gives three bytes; a restart decodes
    // megabytes of them.
    const std::size_t fullGroups = text.empty() ? 0 : text.size() / 4 - 1;
    char* out = bytes.data();
    for (std::size_t i = 0; i < fullGroups * 4; i += 4, out += 3) {
        const int a = kBase64Values[in[i]], b = kBase64Values[in[i + 1]], c = kBase64Values[in[i + 2]],
                  d = kBase64Values[in[i + 3]];
        if ((a | b | c | d) < 0) return std::nullopt;  // only a negative value sets the sign bit
        const uint32_t n = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        out[0] = char(n >> 16);
        out[1] = char(n >> 8);
        out[2] = char(n);
    }
    if (text.empty()) return bytes;
    const std::size_t last = fullGroups * 4, digits = 4 - padding;
    uint32_t n = 0;
    int invalid = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int value = k < digits ? kBase64Values[in[last + k]] : 0;
        invalid |= value;
        n = n << 6 | uint32_t(value & 63);
    }
    if (invalid < 0) return std::nullopt;
    for (std::size_t k = 0; k < digits - 1; ++k) out[k] = char(n >> (16 - 8 * k));
    return bytes;
}

// ---------------------------------------------------------------------------------------
// Reading the JSON form

using JsonFields::field;
using JsonFields::readOptional;
using JsonFields::readRequired;
using simdjson::dom::element;
using simdjson::dom::object;

// Decodes straight from the parsed document: the Base64 text is most of a record.
bool readPackedRequests(const object& json, std::string& out) {
    auto value = field(json, "reqs");
    std::string_view text;
    if (!value || value->get(text)) return false;
    auto bytes = base64Decode(text);
    if (!bytes) return false;
    out = std::move(*bytes);
    return true;
}

// Every time stamp of the record must be a moment a log can name and every packed count a
// number; anything else means the record was damaged after it was written.
bool timesAreReadable(const CachedFile& file) {
    if (file.started && !VTDate::isInLogYears(*file.started)) return false;
    if (file.lastTs && !VTDate::isInLogYears(*file.lastTs)) return false;
    for (const auto& [day, sample] : file.rlDaily)
        if (!sample.empty() && sample[0] && !VTDate::isInLogYears(*sample[0])) return false;
    const std::size_t requests = file.reqs.size() / kBytesPerRequest;
    for (std::size_t k = 0; k < requests; ++k) {
        const double ts = slot(file.reqs, k, 0);
        if (!std::isnan(ts) && !VTDate::isInLogYears(ts)) return false;
        for (std::size_t i = 1; i < kSlotsPerRequest; ++i)
            if (!std::isfinite(slot(file.reqs, k, i))) return false;
    }
    return true;
}

bool isFinite(const std::optional<double>& value) { return !value || std::isfinite(*value); }

// The index of a request's model in the list of distinct models, appending it when new;
// -1 for a request without a model. Sessions use a handful of models, so a scan is cheap.
int64_t modelIndex(std::vector<Atom>& models, Atom model) {
    if (!model) return -1;
    for (std::size_t i = 0; i < models.size(); ++i)
        if (models[i] == model) return int64_t(i);
    models.push_back(model);
    return int64_t(models.size() - 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CachedFile

CachedFile::CachedFile(const SessionResult& result, uint64_t /*consumed*/, uint64_t /*fileSize*/,
                       uint64_t /*mtime*/, std::optional<std::string> sessionId, bool wasUsable)
    : path(result.path),
      tool(rawValue(result.tool)),
      sessionId(std::move(sessionId)),
      cwd(result.cwd),
      project(result.project),
      originator(result.originator),
      source(result.source),
      model(result.model),
      wasUsable(wasUsable),
      firstMessage(result.firstMessage),
      rateLimit(result.rateLimit),
      v(kVersion),
      totals(result.totals.v()),
      models(std::vector<Atom>{}),
      reqModel(std::vector<int64_t>{}),
      insights(result.insights) {
    if (result.started) started = result.started->epoch;
    if (result.lastTs) lastTs = result.lastTs->epoch;
    for (const auto& [label, stat] : result.tools)
        tools[label] = {stat.calls, stat.attribInput, stat.attribOutput};
    for (const auto& [day, sample] : result.rlDaily) {
        std::optional<double> reset;
        if (sample.resetsAt) reset = double(*sample.resetsAt);
        rlDaily[day] = {sample.ts.epoch, sample.usedPercent, reset};
    }

    reqs.resize(result.requests.size() * kBytesPerRequest);
    reqModel->reserve(result.requests.size());
    char* out = reqs.data();
    for (std::size_t k = 0; k < result.requests.size(); ++k, out += kBytesPerRequest) {
        const RequestDelta& request = result.requests[k];
        storeDouble(out, request.ts ? request.ts->epoch : kNoTime);
        for (std::size_t i = 0; i < kTokenKeyCount; ++i) {
            const int64_t count = request.d.value[i];
            storeDouble(out + 8 * (i + 1), double(count));
            if (count > kLargestExactDouble || count < -kLargestExactDouble) {
                if (!exactCounts) exactCounts.emplace();
                exactCounts->push_back({int64_t(k), int64_t(i), count});
            }
        }
        reqModel->push_back(modelIndex(*models, request.model));
    }
}

SessionResult CachedFile::toSessionResult() const {
    SessionResult result;
    result.path = path;
    result.tool = toolKind();
    result.project = project;
    result.cwd = cwd;
    result.originator = originator;
    result.source = source;
    result.model = model;
    result.firstMessage = firstMessage;
    if (started) result.started = Date{*started};
    if (lastTs) result.lastTs = Date{*lastTs};
    result.totals.setV(totals);
    for (const auto& [label, stat] : tools)
        if (stat.size() == 3) result.tools[label] = ToolStat{stat[0], stat[1], stat[2]};
    result.rateLimit = rateLimit;
    for (const auto& [day, sample] : rlDaily) {
        if (sample.size() < 2 || !sample[0] || !sample[1]) continue;
        std::optional<int64_t> reset;
        if (sample.size() > 2 && sample[2]) reset = truncateToInt64(*sample[2]);
        result.rlDaily[day] = RateSample{Date{*sample[0]}, *sample[1], reset};
    }
    result.insights = insights.value_or(SessionInsights{});

    static const std::vector<Atom> kNoModels;
    static const std::vector<int64_t> kNoIndexes;
    const std::vector<Atom>& names = models ? *models : kNoModels;
    const std::vector<int64_t>& indexes = reqModel ? *reqModel : kNoIndexes;
    const std::size_t count = reqs.size() / kBytesPerRequest;
    result.requests.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        RequestDelta& request = result.requests[k];
        if (const double ts = slot(reqs, k, 0); !std::isnan(ts)) request.ts = Date{ts};
        // A count near the top of the range was stored as 2^63: it reads back as the largest.
        for (std::size_t i = 0; i < kTokenKeyCount; ++i)
            request.d.set(TokenKey(i), truncateToInt64(slot(reqs, k, i + 1)));
        if (k < indexes.size() && indexes[k] >= 0 && std::size_t(indexes[k]) < names.size())
            request.model = names[std::size_t(indexes[k])];
    }
    if (exactCounts)
        for (const std::vector<int64_t>& exact : *exactCounts)
            if (exact.size() == 3 && exact[0] >= 0 && uint64_t(exact[0]) < count && exact[1] >= 0 &&
                uint64_t(exact[1]) < kTokenKeyCount)
                result.requests[std::size_t(exact[0])].d.set(TokenKey(exact[1]), exact[2]);
    return result;
}

std::optional<std::string> CachedFile::encode() const {
    if (!isFinite(started) || !isFinite(lastTs) || (rateLimit && !isFinite(rateLimit->usedPercent)))
        return std::nullopt;
    for (const auto& [day, sample] : rlDaily)
        for (const auto& value : sample)
            if (!isFinite(value)) return std::nullopt;

    nlohmann::json json = {
        {"path", path},           {"tool", tool},
        {"cwd", cwd},             {"project", project},
        {"originator", originator}, {"source", toJson(source)},
        {"wasUsable", wasUsable}, {"totals", totals},
        {"tools", tools},         {"reqs", base64Encode(reqs)},
    };
    if (sessionId) json["sessionId"] = *sessionId;
    if (model) json["model"] = *model;
    if (started) json["started"] = *started;
    if (lastTs) json["lastTs"] = *lastTs;
    if (firstMessage) json["firstMessage"] = *firstMessage;
    if (rateLimit) json["rateLimit"] = toJson(*rateLimit);
    if (v) json["v"] = *v;
    nlohmann::json& days = json["rlDaily"] = nlohmann::json::object();
    for (const auto& [day, sample] : rlDaily) {
        nlohmann::json& values = days[day] = nlohmann::json::array();
        for (const auto& value : sample) values.push_back(value ? nlohmann::json(*value) : nullptr);
    }
    if (models) {
        nlohmann::json& names = json["models"] = nlohmann::json::array();
        for (Atom name : *models) names.push_back(name.str());
    }
    if (reqModel) json["reqModel"] = *reqModel;
    if (insights) json["insights"] = toJson(*insights);
    if (rules) json["rules"] = *rules;
    if (malformedLines) json["malformed"] = *malformedLines;
    // The same bits as a signed number: the reader takes signed 64-bit integers.
    if (inode) json["inode"] = int64_t(*inode);
    if (ctime) json["ctime"] = *ctime;
    if (exactCounts) json["exactCounts"] = *exactCounts;
    // Doubles are written in their shortest form that reads back to the same bits.
    // Text that is not valid UTF-8 gets replacement characters rather than failing.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<CachedFile> CachedFile::decode(std::string_view json, JsonLines::LineParser& parser) {
    element root;
    object record;
    if (parser.parse(json).get(root) || root.get(record)) return std::nullopt;
    CachedFile file;
    std::optional<int64_t> inode;
    const bool readable =
        readRequired(record, "path", file.path) && readRequired(record, "tool", file.tool) &&
        readOptional(record, "sessionId", file.sessionId) && readRequired(record, "cwd", file.cwd) &&
        readRequired(record, "project", file.project) &&
        readRequired(record, "originator", file.originator) &&
        readRequired(record, "source", file.source) && readOptional(record, "model", file.model) &&
        readOptional(record, "started", file.started) && readOptional(record, "lastTs", file.lastTs) &&
        readRequired(record, "wasUsable", file.wasUsable) &&
        readOptional(record, "firstMessage", file.firstMessage) &&
        readOptional(record, "rateLimit", file.rateLimit) && readOptional(record, "v", file.v) &&
        readRequired(record, "totals", file.totals) && readRequired(record, "tools", file.tools) &&
        readRequired(record, "rlDaily", file.rlDaily) && readPackedRequests(record, file.reqs) &&
        readOptional(record, "models", file.models) &&
        readOptional(record, "reqModel", file.reqModel) &&
        readOptional(record, "insights", file.insights) && readOptional(record, "rules", file.rules) &&
        readOptional(record, "malformed", file.malformedLines) && readOptional(record, "inode", inode) &&
        readOptional(record, "ctime", file.ctime) && readOptional(record, "exactCounts", file.exactCounts);
    if (inode) file.inode = uint64_t(*inode);
    if (!readable || !timesAreReadable(file) || file.malformedLines.value_or(0) < 0) return std::nullopt;
    return file;
}

std::optional<CachedFile> CachedFile::decode(std::string_view json) {
    const std::string text = JsonLines::padded(json);
    JsonLines::LineParser parser;
    return decode(text, parser);
}

// ---------------------------------------------------------------------------------------
// FileCacheStore

namespace {
constexpr sqlite::Sql kSelectAll = "SELECT path, size, mtime, consumed, blob FROM files;";
constexpr sqlite::Sql kUpsert =
    "INSERT OR REPLACE INTO files(path,size,mtime,consumed,tool,blob) VALUES(?,?,?,?,?,?);";
constexpr sqlite::Sql kDelete = "DELETE FROM files WHERE path=?;";
constexpr sqlite::Sql kMapTheFile = "PRAGMA mmap_size=1073741824;";
constexpr sqlite::Sql kUnmapTheFile = "PRAGMA mmap_size=0;";
constexpr sqlite::Sql kEmptyThePageCache = "PRAGMA shrink_memory;";

sqlite::OwnDatabase::Schema schema() {
    return {{{"CREATE TABLE IF NOT EXISTS files(\n"
              "    path TEXT PRIMARY KEY,\n"
              "    size INTEGER NOT NULL,\n"
              "    mtime INTEGER NOT NULL,\n"
              "    consumed INTEGER NOT NULL,\n"
              "    tool TEXT NOT NULL,\n"
              "    blob BLOB NOT NULL);",
              "SELECT * FROM files ORDER BY rowid;", "SELECT * FROM files ORDER BY rowid DESC;",
              "INSERT OR IGNORE INTO files VALUES(?,?,?,?,?,?);"}},
            // A restart reads every row: mapped, the file's pages are read without a system
            // call each. Only a hint: where SQLite cannot map the file it reads it as before.
            {kMapTheFile}};
}

// SQLite keeps signed 64-bit integers: larger unsigned values cannot be stored.
bool fitsInteger(uint64_t value) { return value <= uint64_t(std::numeric_limits<int64_t>::max()); }

// The given path, or the default file in the support folder, which is made.
std::string cachePath(const std::optional<std::string>& path) {
    Paths::createSupportDirectory();
    return path.value_or(FileCacheStore::defaultPath());
}
}  // namespace

FileCacheStore::FileCacheStore(const std::optional<std::string>& path)
    : db_(cachePath(path), "parse cache", schema()) {}

std::string FileCacheStore::defaultPath() { return Paths::supportDirectory() + "/filecache.sqlite"; }

namespace {

// The records of a restart, one after another in blocks of 4 MiB: thousands of strings of
// their own would be fresh memory, a page fault per page at its first write, which costs
// more than copying the bytes. The blocks are asked for in huge pages where the system
// gives them; a record of more than half a block gets a string of its own. Every record is
// followed by simdjson's padding (a block's last by the block's), so that it is parsed where
// it lies.
class RecordBytes {
public:
    static constexpr std::size_t kBlockBytes = 4 * 1024 * 1024;

    std::string_view keep(std::string_view record) {
        if (record.size() > kBlockBytes / 2) return others_.emplace_back(JsonLines::padded(record));
        if (blocks_.empty() || record.size() > blocks_.back().capacity() - used_) {
            blocks_.emplace_back(kBlockBytes);
            used_ = 0;
        }
        char* at = blocks_.back().data() + used_;
        std::memcpy(at, record.data(), record.size());
        used_ += record.size();
        return std::string_view(at, record.size());
    }

private:
    std::deque<JsonLines::ReadBuffer> blocks_;
    std::size_t used_ = 0;  // of the last block
    std::deque<std::string> others_;
};

}  // namespace

std::unordered_map<std::string, CachedRow> FileCacheStore::loadAll() {
    WorkerPool workers(hardwareThreads());
    return loadAll(workers);
}

std::unordered_map<std::string, CachedRow> FileCacheStore::loadAll(WorkerPool& workers) {
    // The columns are read on this thread, the records decoded in parallel: decoding is
    // the costly part, and a restart waits for every row before it restores any log.
    struct StoredRow {
        std::string path;
        std::string_view record;
        uint64_t consumed, size, mtime;
    };
    std::vector<StoredRow> stored;
    RecordBytes records;
    const auto keep = [&](const sqlite::Statement& row) {
        if (row.columnType(4) != sqlite::ColumnType::blob) return;
        const std::string_view blob = row.columnBlob(4);
        const auto path = row.columnText(0);
        if (blob.empty() || !path) return;
        const int64_t consumed = row.columnInt64(3);
        const int64_t size = row.columnInt64(1);
        const int64_t mtime = row.columnInt64(2);
        if (consumed < 0 || size < 0 || mtime < 0) return;
        stored.push_back({std::string(*path), records.keep(blob), uint64_t(consumed), uint64_t(size), uint64_t(mtime)});
    };
    db_.againAfterDamage([&] {
        stored.clear();
        return db_.run(kSelectAll, {}, keep);
    });

    std::vector<std::optional<CachedFile>> decoded(stored.size());
    std::vector<std::size_t> order(stored.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    workers.forEach(order, [&](std::size_t i) {
        decoded[i] = CachedFile::decode(stored[i].record, JsonLines::threadParser());
        JsonLines::releaseThreadMemory();
    });

    std::unordered_map<std::string, CachedRow> rows;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        std::optional<CachedFile>& file = decoded[i];
        if (!file || !file->v || *file->v < CachedFile::kVersion) continue;
        StoredRow& row = stored[i];
        rows.insert_or_assign(std::move(row.path), CachedRow{std::move(*file), row.consumed, row.size, row.mtime});
    }
    return rows;
}

bool FileCacheStore::upsert(const CachedFile& file, uint64_t consumed, uint64_t size, uint64_t mtime) {
    const auto json = file.encode();
    return !json || upsert(file.path, file.tool, *json, consumed, size, mtime);
}

bool FileCacheStore::upsert(std::string_view path, std::string_view tool, std::string_view record,
                            uint64_t consumed, uint64_t size, uint64_t mtime) {
    if (!fitsInteger(consumed) || !fitsInteger(size) || !fitsInteger(mtime)) return true;
    return db_.run(kUpsert, [&](sqlite::Statement& insert) {
        return insert.bindText(1, path) && insert.bindInt64(2, int64_t(size)) && insert.bindInt64(3, int64_t(mtime)) &&
               insert.bindInt64(4, int64_t(consumed)) && insert.bindText(5, tool) && insert.bindBlob(6, record);
    });
}

bool FileCacheStore::remove(const std::vector<std::string>& paths) {
    bool removed = true;
    for (const std::string& path : paths)
        removed = db_.run(kDelete, [&](sqlite::Statement& erase) { return erase.bindText(1, path); }) && removed;
    removedRows_ = removedRows_ || !paths.empty();
    if (!db_.inTransaction()) letGoOfPagesRead();
    return removed;
}

// Deleting a row reads every page of its record through the map, and the pages read stay
// resident in this process for as long as it runs: tens of megabytes for the row of a long
// session, which a restart does not hold. Mapping the file anew lets them go, and the page
// cache, full of the pages the deletion changed, is emptied.
void FileCacheStore::letGoOfPagesRead() {
    if (!std::exchange(removedRows_, false)) return;
    db_.run(kUnmapTheFile);
    db_.run(kMapTheFile);
    db_.run(kEmptyThePageCache);
}

bool FileCacheStore::beginBatch() { return db_.begin(); }

// Every scan writes the rows the file did not take again, so a full disk fails one batch
// after another: that is told once, and again only after a batch reached the file.
bool FileCacheStore::commitBatch() {
    if (!db_.inTransaction()) return false;
    const bool committed = db_.commit();
    if (!committed && !notWrittenTold_)
        Diagnostics::report(Diagnostics::Topic::cache, "parse cache not written: " + db_.lastError());
    notWrittenTold_ = !committed;
    letGoOfPagesRead();
    return committed;
}

void FileCacheStore::close() { db_.close(); }

}  // namespace vt
