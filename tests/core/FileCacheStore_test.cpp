/*
 * Checks the parse cache in two layers. CachedFile turns a SessionResult into a JSON record and
 * decodes it back. In that record the requests are packed as seven little-endian doubles each,
 * written as Base64 text under "reqs", and their models are stored by index. FileCacheStore keeps
 * these records in a SQLite table named files, keyed by log path, alongside each row's consumed,
 * size and mtime. The helpers build a session that fills every field, compare restored doubles bit
 * for bit, plant raw rows behind the store's back, and bend record JSON to show which defects are
 * dropped and which reject the record. The store tests run under CacheTest and cover batches,
 * locks, foreign or damaged files, full disks and closed stores.
 */
#include "VellumtideCore/FileCacheStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "VellumtideCore/ClaudeCodeParser.hpp"
#include "VellumtideCore/Diagnostics.hpp"
#include "VellumtideCore/Paths.hpp"
#include "VellumtideCore/RolloutParser.hpp"
#include "VellumtideCore/Sqlite.hpp"
#include "VellumtideCore/VTDate.hpp"
#include "VellumtideCore/WorkQueue.hpp"
#include "core/DamagedDatabase.hpp"
#include "core/FullDisk.hpp"
#include "core/ScopedVariable.hpp"
#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

using vt::Atom;
using vt::CachedFile;
using vt::CachedRow;
using vt::Date;
using vt::FileCacheStore;
using vt::RequestDelta;
using vt::SessionResult;
using vt::test::readFile;
using vt::test::writeFile;
using vt::TokenKey;
using vt::sqlite::Database;
using Json = nlohmann::json;

namespace {

// ---------------------------------------------------------------------------------------
// Fixtures

RequestDelta request(std::optional<double> ts, std::map<std::string, int64_t> counts,
                     const char* model = nullptr, const char* dominant = nullptr) {
    // Only the arguments that are given get set, so a caller can build an undated request, or one
    // with no model or dominant label. Keys missing from counts stay unset in d, which
    // PacksRequestsAndModels asserts before it checks that the record stores them as zero.
    RequestDelta delta;
    if (ts) delta.ts = Date{*ts};
    delta.d = vt::TokenCounts::fromMap(counts);
    if (model) delta.model = Atom::of(model);
    if (dominant) delta.dominant = Atom::of(dominant);
    return delta;
}

// A session that uses every field, with text outside ASCII and doubles that have no short
// decimal form.
SessionResult fullSession() {
    // Each field is chosen to stress one part of the encoding: text with quotes, backslashes, tabs
    // and characters outside ASCII, including emoji; doubles that have no short decimal form; and
    // counts at or beyond the edge of what a double holds exactly.
    SessionResult result;
    // A path with characters outside ASCII and spaces in it. The store keys rows by path, so it
    // must come back byte for byte.
    result.path = "/home/ana/.claude/projects/-home-ana-Café/Ünïcode 日本 🎉.jsonl";
    result.tool = vt::ToolKind::claudeCode;
    result.project = "Café";
    result.cwd = "/home/ana/Café";
    result.originator = "Claude Code";
    // The nickname holds typographic quotes, so the record's JSON string escaping is exercised
    // inside a nested object as well.
    result.source = {"exec", true, "Ada “the sub-agent”", "thread-42", true};
    result.model = "claude-opus-4";
    result.firstMessage = "Fix the 🐛 in naïve code\n\"quoted\" \\ backslash \t tab";
    // The nanosecond fraction is finer than a double can hold at this size. The stored value is
    // whatever double is nearest, and the bit comparisons expect exactly that double back.
    result.started = Date{1718000000.123456789};
    result.lastTs = Date{1718003600.0 + 1.0 / 3.0};
    // The second request has no timestamp and a total of 2^53 + 1, which a double cannot
    // represent, so the record must carry it exactly some other way. The third has a negative
    // input count and a second model. The fourth has no counts at all.
    result.requests = {
        request(1718000001.1, {{"input_tokens", 10}, {"output_tokens", 5}}, "claude-opus-4",
                "tool:Read"),
        request(std::nullopt, {{"input_tokens", 0}, {"total_tokens", 9007199254740993}}),
        request(1718000003.3, {{"input_tokens", -7}, {"cached_input_tokens", 3},
                               {"cache_write_input_tokens", 4}, {"output_tokens", 1},
                               {"reasoning_output_tokens", 2}, {"total_tokens", 11}},
                "claude-sonnet-4"),
        request(1718000004.4, {}, "claude-opus-4"),
    };
    // The largest int64 total checks that totals are written as integers and not routed through a
    // double, which would round it to 2^63.
    result.totals = {100, 20, 30, 40, 50, std::numeric_limits<int64_t>::max()};
    // One tool name has characters outside ASCII and separators in it, and its last value is
    // negative, so tool values are not assumed to be unsigned.
    result.tools = {{"tool:Read", {3, 1000, 20}}, {"Shell · git · 🚀", {1, 0, -5}}};
    result.rateLimit = vt::RateLimitInfo{33.333333333333336, 10080, 1718600000, "pro"};
    // 0.1 + 0.2 differs in its last bit from 0.3, so a decimal round trip that shortens the number
    // would show here. The second day also has no resetsAt, which must stay absent.
    result.rlDaily = {{"2024-06-10", {Date{1718000000.5}, 12.5, 1718600000}},
                      {"2024-06-11", {Date{1718086400.25}, 0.1 + 0.2, std::nullopt}}};
    result.insights = {2, {{"model changed", 1}, {"cache expired", 1}}, 5000, 1200, 90000};
    return result;
}

// The constructor's 1, 2 and 3 are fixed here. The consumed, size and mtime that the store tests
// check come from the arguments to upsert instead. sessionId defaults to "sid-1"; passing nullopt
// tests a record without one.
CachedFile recordOf(const SessionResult& result, std::optional<std::string> sessionId = "sid-1",
                    bool wasUsable = true) {
    return CachedFile(result, 1, 2, 3, std::move(sessionId), wasUsable);
}

// Doubles are compared by bit pattern because operator== treats -0.0 and 0.0 as equal. A bit
// comparison also catches any last-bit rounding on the way through text.
uint64_t bits(double value) { return std::bit_cast<uint64_t>(value); }

// Compares every session field except requests, which expectSameRequests covers. Each optional
// double is first checked for presence, so a missing value fails at the ASSERT instead of being
// dereferenced.
void expectSameSession(const SessionResult& expected, const SessionResult& actual) {
    EXPECT_EQ(actual.path, expected.path);
    EXPECT_EQ(actual.tool, expected.tool);
    EXPECT_EQ(actual.project, expected.project);
    EXPECT_EQ(actual.cwd, expected.cwd);
    EXPECT_EQ(actual.originator, expected.originator);
    EXPECT_EQ(actual.source, expected.source);
    EXPECT_EQ(actual.model, expected.model);
    EXPECT_EQ(actual.firstMessage, expected.firstMessage);
    ASSERT_EQ(actual.started.has_value(), expected.started.has_value());
    if (expected.started) {
        EXPECT_EQ(bits(actual.started->epoch), bits(expected.started->epoch));
    }
    ASSERT_EQ(actual.lastTs.has_value(), expected.lastTs.has_value());
    if (expected.lastTs) {
        EXPECT_EQ(bits(actual.lastTs->epoch), bits(expected.lastTs->epoch));
    }
    EXPECT_EQ(actual.totals, expected.totals);
    EXPECT_EQ(actual.tools, expected.tools);
    ASSERT_EQ(actual.rateLimit.has_value(), expected.rateLimit.has_value());
    // The full rateLimit is compared only when it has a usedPercent. A rateLimit that is present
    // but has no percent is checked for presence only.
    if (expected.rateLimit && expected.rateLimit->usedPercent) {
        EXPECT_EQ(bits(*actual.rateLimit->usedPercent), bits(*expected.rateLimit->usedPercent));
        EXPECT_EQ(actual.rateLimit, expected.rateLimit);
    }
    ASSERT_EQ(actual.rlDaily.size(), expected.rlDaily.size());
    for (const auto& [day, sample] : expected.rlDaily) {
        // at() throws on a day missing from the restored map, and gtest reports that throw as a
        // failure of this test.
        const auto& got = actual.rlDaily.at(day);
        EXPECT_EQ(bits(got.ts.epoch), bits(sample.ts.epoch)) << day;
        EXPECT_EQ(bits(got.usedPercent), bits(sample.usedPercent)) << day;
        EXPECT_EQ(got.resetsAt, sample.resetsAt) << day;
    }
    EXPECT_EQ(actual.insights, expected.insights);
}

// The requests as they come back: all six keys, zeros where a key was missing, every count
// exact (beyond 2^53 too), no dominant label, and the same model texts shared with the
// rest of the process.
void expectSameRequests(const SessionResult& expected, const SessionResult& actual) {
    ASSERT_EQ(actual.requests.size(), expected.requests.size());
    for (std::size_t k = 0; k < expected.requests.size(); ++k) {
        const RequestDelta& want = expected.requests[k];
        const RequestDelta& got = actual.requests[k];
        // An undated request stays undated: it must not land in the day the record was made.
        ASSERT_EQ(got.ts.has_value(), want.ts.has_value()) << k;
        if (want.ts) {
            EXPECT_EQ(bits(got.ts->epoch), bits(want.ts->epoch)) << k;
        }
        // Every one of the six token keys must be present after decoding, whether or not the
        // original request set it. The values are compared as integers, so an exact count above
        // 2^53 must survive.
        for (std::size_t i = 0; i < vt::kTokenKeyCount; ++i) {
            EXPECT_TRUE(got.d.has(TokenKey(i))) << k << " " << vt::kTokenKeyNames[i];
            EXPECT_EQ(got.d.value[i], want.d.value[i]) << k << " " << vt::kTokenKeyNames[i];
        }
        // The models are compared by equality, so a request that had no model must also come back
        // without one.
        EXPECT_TRUE(got.model == want.model) << k;
        // The dominant label is never written to the record, so every restored request must lack
        // it, even the first request of fullSession, which had one.
        EXPECT_FALSE(got.dominant) << k;
    }
}

// Sets XDG_DATA_HOME to a temporary folder for the life of the test, so that the store's
// support folder never lands in the real home.
class CacheTest : public testing::Test {
protected:
    // Each CacheTest gets its own database file inside the temporary folder, so the tests share no
    // state.
    std::string dbPath() const { return (temp_ / "cache.sqlite").string(); }

    // Members are built in the order they are declared. The folder therefore exists before
    // XDG_DATA_HOME is pointed into it, and on teardown the variable is restored before the folder
    // is deleted.
    vt::test::TempFolder temp_;
    vt::test::ScopedVariable dataHome_{"XDG_DATA_HOME", (temp_ / "data").c_str()};
};

// encode returns an optional. A failed encode is flagged here, and "" is returned so that the
// caller's later parse or decode also fails visibly instead of crashing.
std::string encoded(const CachedFile& file) {
    auto json = file.encode();
    EXPECT_TRUE(json);
    return json.value_or("");
}

// Writes a row directly, bypassing the store, to plant what the store must survive.
void plantRow(const std::string& dbPath, std::optional<std::string> path, int64_t size,
              int64_t mtime, int64_t consumed, std::optional<std::string> blob,
              bool blobAsText = false) {
    // Opens the database directly with the sqlite wrapper. Rows can therefore carry values the
    // store would never write: a null path, negative numbers, text instead of a blob, or a record
    // that cannot be read.
    Database db = Database::open(dbPath);
    ASSERT_TRUE(db);
    auto insert = db.prepare(
        "INSERT OR REPLACE INTO files(path,size,mtime,consumed,tool,blob) VALUES(?,?,?,?,?,?);");
    ASSERT_TRUE(insert);
    // A null path can only be planted this way, because the store always binds a path.
    path ? insert.bindText(1, *path) : insert.bindNull(1);
    insert.bindInt64(2, size);
    insert.bindInt64(3, mtime);
    insert.bindInt64(4, consumed);
    // The tool column is always "codex" here; the planted rows test the blob and the numbers, not
    // the tool.
    insert.bindText(5, "codex");
    // With blobAsText the record is bound with text type, not blob type. LeavesOutRowsItCannotRead
    // expects such a row to be skipped even though its JSON is valid.
    if (!blob)
        insert.bindNull(6);
    else if (blobAsText)
        insert.bindText(6, *blob);
    else
        insert.bindBlob(6, *blob);
    // A planted row that failed to insert would make the following expectations meaningless, so
    // the test stops here.
    ASSERT_EQ(insert.step(), vt::sqlite::Step::done);
}

// A cache of `rows` rows, one per log.
void fillCache(const std::filesystem::path& path, int rows) {
    // All rows go into one batch, which keeps filling the cache fast. The commit is asserted so
    // the damage tests always start from a complete cache.
    FileCacheStore store(path.string());
    SessionResult session = fullSession();
    store.beginBatch();
    for (int i = 0; i < rows; ++i) {
        session.path = "/logs/" + std::to_string(i) + ".jsonl";
        store.upsert(recordOf(session), 1, 1, 1);
    }
    ASSERT_TRUE(store.commitBatch());
}

// Opens read-only so counting cannot change the file. It returns -1 when the query yields no row,
// which the full-disk test reads as a cache with no table in it.
int64_t rowCount(const std::string& dbPath) {
    Database db = Database::open(dbPath, Database::Mode::readOnly);
    auto count = db.prepare("SELECT COUNT(*) FROM files;");
    return count.step() == vt::sqlite::Step::row ? count.columnInt64(0) : -1;
}

// A small valid record whose JSON the tests then bend.
Json baseRecordJson() {
    // A minimal record with two requests on models "A" and "B". Its models array is therefore
    // ["A","B"], and reqModel points request 0 at index 0 and request 1 at index 1. The bending
    // cases rely on that layout.
    SessionResult result;
    result.path = "/logs/a.jsonl";
    result.project = "p";
    result.cwd = "/p";
    result.originator = "codex_cli_rs";
    result.requests = {request(1718000000.0, {{"input_tokens", 1}}, "A"),
                       request(1718000001.0, {{"input_tokens", 2}}, "B")};
    result.tools = {{"tool:shell", {1, 2, 3}}};
    result.rlDaily = {{"2024-06-10", {Date{1718000000.0}, 50.0, 1718600000}}};
    return Json::parse(encoded(recordOf(result)));
}

// Round-trips through text, so the decoder sees exactly the bytes a stored blob would hold.
std::optional<CachedFile> decodeJson(const Json& json) { return CachedFile::decode(json.dump()); }

// Builds the raw request block the way the record packs it. Each request is seven doubles, each
// written lowest byte first, so one request takes 56 bytes. Two requests take 112 bytes, and 55
// bytes is less than one whole request.
std::string packedRequests(const std::vector<std::array<double, 7>>& requests) {
    std::string bytes;
    for (const auto& slots : requests)
        for (double value : slots) {
            uint64_t raw = std::bit_cast<uint64_t>(value);
            // Shifting by 8·i and truncating to char takes byte i of the value, so the layout is
            // little-endian whatever the host's byte order.
            for (int i = 0; i < 8; ++i) bytes += char(raw >> (8 * i));
        }
    return bytes;
}

// Gets the Base64 text for arbitrary bytes by letting CachedFile encode them, so each bent record
// carries exactly the text the record itself would write.
std::string base64(const std::string& bytes) {
    // Encoding through a record keeps the test honest about the store's own Base64.
    CachedFile file;
    file.reqs = bytes;
    return Json::parse(encoded(file))["reqs"].get<std::string>();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The record

TEST_F(CacheTest, AFullSessionComesBackFromTheStoreAsItWent) {
    const SessionResult session = fullSession();
    CachedFile record = recordOf(session, "sid-ü");
    // rules is a field of the record that the session does not carry, so it is set separately to
    // show that it also round-trips through the store.
    record.rules = 7;
    {
        FileCacheStore store(dbPath());
        // The arguments are consumed, size and mtime in that order: the expectations below read
        // 777, 888 and the 13-digit mtime back into those fields.
        store.upsert(record, 777, 888, 1718000000123);
    }
    FileCacheStore store(dbPath());
    auto rows = store.loadAll();
    ASSERT_EQ(rows.size(), 1u);
    const CachedRow& row = rows.at(session.path);
    EXPECT_EQ(row.consumed, 777u);
    EXPECT_EQ(row.size, 888u);
    EXPECT_EQ(row.mtime, 1718000000123u);
    EXPECT_EQ(row.file.sessionId, "sid-ü");
    EXPECT_TRUE(row.file.wasUsable);
    // The record carries format version 4, the same value that PacksRequestsAndModels finds in the
    // JSON.
    EXPECT_EQ(row.file.v, 4);
    EXPECT_EQ(row.file.rules, 7);
    const SessionResult restored = row.file.toSessionResult();
    expectSameSession(session, restored);
    expectSameRequests(session, restored);
}

TEST_F(CacheTest, RecordsOfEverySizeComeBackFromTheStore) {
    // Records a restart keeps one after another in blocks, those that end a block, and
    // those too long for a block, each parsed where it lies.
    const std::vector<std::size_t> lengths = {0, 100, 300'000, 700'000, 1'500'000, 1'900'000, 3'000'000, 10};
    std::vector<SessionResult> sessions;
    {
        FileCacheStore store(dbPath());
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            SessionResult& session = sessions.emplace_back(fullSession());
            session.path = "/logs/" + std::to_string(i) + ".jsonl";
            // Each message is a run of one letter followed by an escaped quote and a two-byte
            // character. The escapes therefore sit at the very end of records of very different
            // lengths, including an empty run and runs of several megabytes.
            session.firstMessage = std::string(lengths[i], char('a' + i)) + "\"\u00e9";
            store.upsert(recordOf(session), 1, 2, 3);
        }
    }
    FileCacheStore store(dbPath());
    // The second loadAll overload spreads the parsing over four workers. The records must come
    // back complete and keyed to the right path however the work is split.
    vt::WorkerPool workers(4);
    const auto rows = store.loadAll(workers);
    ASSERT_EQ(rows.size(), sessions.size());
    for (const SessionResult& session : sessions) {
        const SessionResult restored = rows.at(session.path).file.toSessionResult();
        EXPECT_EQ(restored.firstMessage, session.firstMessage) << session.path;
        expectSameRequests(session, restored);
    }
}

TEST_F(CacheTest, EveryDoubleReadsBackBitIdentical) {
    // The times include negative zero, a time before the epoch, a very large time, and the double
    // just below a whole second. These are the values where printing with too few digits or a sign
    // slip would change the bits.
    const double times[] = {0.0, 0.1, 1718000000.123456789, 1718000000.0 + 1.0 / 3.0,
                            -1.5e9, 2.5e11, std::nextafter(1718000000.0, 0.0), -0.0};
    // The numbers include the smallest subnormal, the smallest normal double, the largest finite
    // double, negative zero, a value just below 100, and integers too large to print without an
    // exponent.
    const double numbers[] = {0.1 + 0.2, 1.0 / 3.0, 5e-324, 2.2250738585072014e-308,
                              std::numeric_limits<double>::max(), -0.0, 99.99999999999999,
                              1e21, 123456789012345678.0, 100.0};
    for (double time : times) {
        SessionResult session = fullSession();
        session.started = Date{time};
        session.lastTs = Date{time};
        // A request with no counts carries the time in its packed block, so request times are
        // checked as well as the session's own.
        session.requests = {request(time, {})};
        auto decoded = CachedFile::decode(encoded(recordOf(session)));
        ASSERT_TRUE(decoded) << time;
        const SessionResult back = decoded->toSessionResult();
        EXPECT_EQ(bits(back.started->epoch), bits(time)) << time;
        EXPECT_EQ(bits(back.lastTs->epoch), bits(time)) << time;
        EXPECT_EQ(bits(back.requests[0].ts->epoch), bits(time)) << time;
    }
    for (double number : numbers) {
        SessionResult session = fullSession();
        session.rateLimit->usedPercent = number;
        session.rlDaily["2024-06-10"].usedPercent = number;
        auto decoded = CachedFile::decode(encoded(recordOf(session)));
        ASSERT_TRUE(decoded) << number;
        const SessionResult back = decoded->toSessionResult();
        EXPECT_EQ(bits(*back.rateLimit->usedPercent), bits(number)) << number;
        EXPECT_EQ(bits(back.rlDaily.at("2024-06-10").usedPercent), bits(number)) << number;
    }
}

// Every session the readers make from real logs survives the cache exactly.
TEST(CachedFileRecord, RealSessionsSurviveTheRoundTrip) {
    // The corpus path comes from the build. Without the folder the test is skipped instead of
    // failing.
    if (!std::filesystem::is_directory(VT_REAL_CORPUS)) GTEST_SKIP() << "no real corpus at " VT_REAL_CORPUS;
    std::vector<SessionResult> fresh;
    for (const std::filesystem::path& log : vt::test::realLogs("codex")) {
        vt::ParseState state;
        vt::RolloutParser::updateState(log.string(), state);
        vt::RolloutParser::finishEOF(log.string(), state);
        // Each log is parsed in the same order of steps the readers use: update the state with the
        // file, finish at end of file, then finalize into a SessionResult.
        fresh.push_back(vt::RolloutParser::finalize(state, log.string(), vt::ToolKind::codex));
    }
    for (const std::filesystem::path& log : vt::test::realLogs("claude")) {
        vt::ClaudeCodeParser::State state;
        vt::ClaudeCodeParser::updateState(log.string(), state);
        vt::ClaudeCodeParser::finishEOF(log.string(), state);
        fresh.push_back(vt::ClaudeCodeParser::finalize(state, log.string()));
    }
    for (const SessionResult& session : fresh) {
        SCOPED_TRACE(session.path);
        auto decoded = CachedFile::decode(encoded(recordOf(session)));
        ASSERT_TRUE(decoded);
        const SessionResult restored = decoded->toSessionResult();
        expectSameSession(session, restored);
        expectSameRequests(session, restored);
    }
    // Requiring more than ten sessions keeps the loop from passing without checking anything when
    // the corpus folder exists but yields few logs.
    EXPECT_GT(fresh.size(), 10u);
}

TEST(CachedFileRecord, PacksRequestsAndModels) {
    SessionResult session;
    session.path = "/p.jsonl";
    {
        // A session without requests still writes every packing key, as an empty string and empty
        // arrays, so the decoder always finds them. Absent optionals are left out entirely.
        const Json json = Json::parse(encoded(recordOf(session)));
        EXPECT_EQ(json["reqs"], "");
        EXPECT_EQ(json["models"], Json::array());
        EXPECT_EQ(json["reqModel"], Json::array());
        EXPECT_EQ(json["v"], 4);
        EXPECT_FALSE(json.contains("model"));  // absent optionals are left out, not null
        EXPECT_FALSE(json.contains("started"));
        EXPECT_FALSE(json.contains("rateLimit"));
        // totals always carries its six keys, even when every total is zero.
        EXPECT_EQ(json["totals"].size(), 6u);
        EXPECT_TRUE(CachedFile::decode(json.dump())->toSessionResult().requests.empty());
    }
    // Only input 10 and output 5 present: the missing keys are packed as 0 and come back
    // present with 0.
    session.requests = {request(1.0e9, {{"input_tokens", 10}, {"output_tokens", 5}}, "A"),
                        request(1.0e9 + 1, {}), request(1.0e9 + 2, {}, "A")};
    ASSERT_FALSE(session.requests[0].d.has(TokenKey::cachedInput));
    const CachedFile record = recordOf(session);
    // The first 56 bytes are the first request: its time, then the six counts in key order, with
    // the missing cached, cache-write, reasoning and total counts packed as 0.
    EXPECT_EQ(record.reqs.substr(0, 56), packedRequests({{1.0e9, 10, 0, 0, 5, 0, 0}}));
    const Json json = Json::parse(encoded(record));
    EXPECT_EQ(json["models"], Json::array({"A"}));
    // "A" is stored once and referenced by index. -1 marks the request that has no model, so
    // reqModel has one entry per request.
    EXPECT_EQ(json["reqModel"], Json::array({0, -1, 0}));
    const RequestDelta first = CachedFile::decode(json.dump())->toSessionResult().requests[0];
    EXPECT_EQ(first.d.toMap(), (std::map<std::string, int64_t>{
                                   {"input_tokens", 10}, {"cached_input_tokens", 0},
                                   {"cache_write_input_tokens", 0}, {"output_tokens", 5},
                                   {"reasoning_output_tokens", 0}, {"total_tokens", 0}}));
}

// Parts of a readable record that do not make sense are dropped one by one.
TEST(CachedFileRecord, ReadsMalformedPartsLeniently) {
    // A request of seven slots: a time followed by six counts. The lenient cases pack one or two
    // copies of it into reqs.
    const std::array<double, 7> slots = {1718000000.0, 1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        std::function<void(Json&)> bend;
        std::function<void(const SessionResult&)> check;
    };
    const std::vector<Case> cases = {
        {"55 bytes of requests", [&](Json& j) { j["reqs"] = base64(packedRequests({slots}).substr(0, 55)); },
         [](const SessionResult& r) { EXPECT_TRUE(r.requests.empty()); }},
        {"60 bytes of requests", [&](Json& j) { j["reqs"] = base64(packedRequests({slots}) + "abcd"); },
         [](const SessionResult& r) { EXPECT_EQ(r.requests.size(), 1u); }},
        {"112 bytes of requests", [&](Json& j) { j["reqs"] = base64(packedRequests({slots, slots})); },
         [](const SessionResult& r) {
             ASSERT_EQ(r.requests.size(), 2u);
             EXPECT_EQ(r.requests[1].d[TokenKey::total], 6);
         }},
        {"short reqModel", [](Json& j) { j["reqModel"] = {1}; },
         [](const SessionResult& r) {
             EXPECT_EQ(r.requests[0].model.str(), "B");
             EXPECT_FALSE(r.requests[1].model);
         }},
        {"model index out of range", [](Json& j) { j["reqModel"] = {7, -3}; },
         [](const SessionResult& r) {
             EXPECT_FALSE(r.requests[0].model);
             EXPECT_FALSE(r.requests[1].model);
         }},
        {"no models", [](Json& j) { j.erase("models"); },
         [](const SessionResult& r) { EXPECT_FALSE(r.requests[0].model); }},
        {"no reqModel", [](Json& j) { j.erase("reqModel"); },
         [](const SessionResult& r) { EXPECT_FALSE(r.requests[0].model); }},
        {"tools of 2, 3 and 4 values",
         [](Json& j) { j["tools"] = {{"two", {1, 2}}, {"three", {1, 2, 3}}, {"four", {1, 2, 3, 4}}}; },
         [](const SessionResult& r) {
             EXPECT_EQ(r.tools, (std::map<std::string, vt::ToolStat>{{"three", {1, 2, 3}}}));
         }},
        {"rlDaily shapes",
         [](Json& j) {
             // A day is kept when it has a numeric time and a numeric percent, and an optional
             // third value gives resetsAt. So a, c and e remain. e's 7.9 is cut to 7 and its
             // fourth value ignored; b, d and f are dropped.
             j["rlDaily"] = {{"a", {1e9, 5.0}},        {"b", {1e9, nullptr, 3.0}},
                             {"c", {1e9, 5.0, nullptr}}, {"d", {1e9}},
                             {"e", {1e9, 5.0, 7.9, 1}},  {"f", {nullptr, 5.0}}};
         },
         [](const SessionResult& r) {
             ASSERT_EQ(r.rlDaily.size(), 3u);
             EXPECT_EQ(r.rlDaily.at("a").resetsAt, std::nullopt);
             EXPECT_EQ(r.rlDaily.at("c").resetsAt, std::nullopt);
             EXPECT_EQ(r.rlDaily.at("e").resetsAt, 7);
         }},
        {"tool claude", [](Json& j) { j["tool"] = "claude"; },
         [](const SessionResult& r) { EXPECT_EQ(r.tool, vt::ToolKind::claudeCode); }},
        {"tool Claude", [](Json& j) { j["tool"] = "Claude"; },
         [](const SessionResult& r) { EXPECT_EQ(r.tool, vt::ToolKind::codex); }},
        {"tool other", [](Json& j) { j["tool"] = "gemini"; },
         [](const SessionResult& r) { EXPECT_EQ(r.tool, vt::ToolKind::codex); }},
        {"no insights", [](Json& j) { j.erase("insights"); },
         [](const SessionResult& r) { EXPECT_EQ(r.insights, vt::SessionInsights{}); }},
        {"exact counts of no request or key",
         [](Json& j) { j["exactCounts"] = {{2, 0, 7}, {0, 6, 7}, {-1, 0, 7}, {0, -1, 7}, {0, 1}, {0, 1, 7, 7}}; },
         [](const SessionResult& r) {
             EXPECT_EQ(r.requests[0].d.toMap(), (std::map<std::string, int64_t>{
                                                    {"input_tokens", 1}, {"cached_input_tokens", 0},
                                                    {"cache_write_input_tokens", 0}, {"output_tokens", 0},
                                                    {"reasoning_output_tokens", 0}, {"total_tokens", 0}}));
         }},
        {"extra keys", [](Json& j) { j["future"] = {{"x", 1}}; j["source"]["extra"] = true; },
         [](const SessionResult& r) { EXPECT_EQ(r.requests.size(), 2u); }},
        {"null optionals",
         [](Json& j) {
             // A null for any of these optional keys is read as if the key were absent, not as a
             // type error.
             for (const char* key : {"sessionId", "model", "started", "lastTs", "firstMessage",
                                     "rateLimit", "models", "reqModel", "insights"})
                 j[key] = nullptr;
             j["source"]["nickname"] = nullptr;
         },
         [](const SessionResult& r) {
             EXPECT_FALSE(r.model);
             EXPECT_FALSE(r.started);
             EXPECT_FALSE(r.rateLimit);
             EXPECT_FALSE(r.source.nickname);
         }},
        {"integers for doubles", [](Json& j) { j["started"] = 1718000000; j["rlDaily"] = {{"a", {1718000000, 50}}}; },
         [](const SessionResult& r) {
             EXPECT_EQ(r.started->epoch, 1718000000.0);
             EXPECT_EQ(r.rlDaily.at("a").usedPercent, 50.0);
         }},
        {"totals with unknown and missing keys", [](Json& j) { j["totals"] = {{"output_tokens", 7}, {"bogus", 9}}; },
         [](const SessionResult& r) { EXPECT_EQ(r.totals, (vt::UsageTotals{0, 0, 0, 7, 0, 0})); }},
        {"counts beyond 64 bits saturate",
         [&](Json& j) {
             // Counts are taken from doubles with saturation and truncation toward zero. 1e300 and
             // 2^63 saturate to the int64 maximum, and -1e300 to the minimum. -0.9 becomes 0 and
             // 2.9 becomes 2.
             j["reqs"] = base64(packedRequests({{1e9, 1e300, -1e300, 9223372036854775808.0, -0.9, 2.9, 0}}));
         },
         [](const SessionResult& r) {
             const auto& d = r.requests[0].d;
             EXPECT_EQ(d[TokenKey::input], std::numeric_limits<int64_t>::max());
             EXPECT_EQ(d[TokenKey::cachedInput], std::numeric_limits<int64_t>::min());
             EXPECT_EQ(d[TokenKey::cacheWriteInput], std::numeric_limits<int64_t>::max());
             EXPECT_EQ(d[TokenKey::output], 0);
             EXPECT_EQ(d[TokenKey::reasoningOutput], 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh base record, so no bend carries over into the next case.
        Json json = baseRecordJson();
        c.bend(json);
        auto decoded = decodeJson(json);
        ASSERT_TRUE(decoded);
        c.check(decoded->toSessionResult());
    }
}

// The count of a log's malformed lines rides along; rows from before it was kept read as
// having none.
TEST(CachedFileRecord, KeepsTheMalformedLinesOfItsLog) {
    Json json = baseRecordJson();
    // The base record has no malformed-line count, so the key is not written and decodes as
    // nullopt, not as zero.
    EXPECT_FALSE(json.contains("malformed"));
    EXPECT_EQ(decodeJson(json)->malformedLines, std::nullopt);
    json["malformed"] = 3;
    const std::optional<CachedFile> decoded = decodeJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->malformedLines, 3);
    // A decoded count is written again on the next encode, so it survives a rewrite of the row.
    EXPECT_EQ(Json::parse(encoded(*decoded))["malformed"], 3);
}

// A binary64 holds every integer only up to 2^53: the counts beyond it are kept besides
// the packed block, which keeps them rounded for the releases that read only the block.
TEST(CachedFileRecord, CountsBeyondTwoToThe53ComeBackExactly) {
    // 2^53 + 1 is the smallest positive integer a double cannot hold. The int64 maximum would
    // round up to 2^63 as a double.
    const int64_t beyond = (int64_t(1) << 53) + 1, max = std::numeric_limits<int64_t>::max();
    SessionResult session = fullSession();
    session.requests = {request(1.0e9, {{"input_tokens", beyond}, {"output_tokens", -beyond}, {"total_tokens", max}}),
                        request(1.0e9 + 1, {{"cached_input_tokens", std::numeric_limits<int64_t>::min()},
                                            {"reasoning_output_tokens", int64_t(1) << 53},
                                            {"total_tokens", (int64_t(1) << 62) + 3}})};
    const Json json = Json::parse(encoded(recordOf(session)));
    // Each entry is [request, key index, value], listed only for the counts the packed double
    // would change. Here these are input, output and total of request 0, and cached input and
    // total of request 1; the reasoning count of exactly 2^53 needs no entry.
    EXPECT_EQ(json["exactCounts"], Json::parse("[[0,0,9007199254740993],[0,3,-9007199254740993],"
                                               "[0,5,9223372036854775807],[1,1,-9223372036854775808],"
                                               "[1,5,4611686018427387907]]"));
    expectSameRequests(session, decodeJson(json)->toSessionResult());

    // What a release before the exact counts wrote, and what it reads of a record now.
    Json before = json;
    before.erase("exactCounts");
    const SessionResult rounded = decodeJson(before)->toSessionResult();
    EXPECT_EQ(rounded.requests[0].d[TokenKey::input], int64_t(1) << 53);
    EXPECT_EQ(rounded.requests[0].d[TokenKey::total], max);
    EXPECT_EQ(rounded.requests[1].d[TokenKey::total], int64_t(1) << 62);

    // Counts of exactly ±2^53 survive as doubles, so the record leaves out the exactCounts key
    // altogether.
    session.requests = {request(1.0e9, {{"input_tokens", int64_t(1) << 53}, {"output_tokens", -(int64_t(1) << 53)}})};
    EXPECT_FALSE(Json::parse(encoded(recordOf(session))).contains("exactCounts")) << "every count fits";
}

// The inode and status change time of the log ride along (the engine compares them); an
// inode beyond 2^63 too. Records written before they were kept have none.
TEST(CachedFileRecord, KeepsWhichFileItWasMadeFrom) {
    Json json = baseRecordJson();
    EXPECT_FALSE(json.contains("inode"));
    EXPECT_EQ(decodeJson(json)->inode, std::nullopt);
    EXPECT_EQ(decodeJson(json)->ctime, std::nullopt);
    // The second inode lies above the int64 range, so the record must keep it as an unsigned value
    // and not pass it through a signed type.
    for (const uint64_t inode : {uint64_t(12), std::numeric_limits<uint64_t>::max() - 4}) {
        CachedFile record = *decodeJson(json);
        record.inode = inode;
        record.ctime = 1767225600123456789;
        const std::optional<CachedFile> decoded = CachedFile::decode(encoded(record));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->inode, inode);
        EXPECT_EQ(decoded->ctime, 1767225600123456789);
    }
}

TEST(CachedFileRecord, RejectsRecordsItCannotTrust) {
    // A single request at time t with otherwise harmless counts, so that only the time decides
    // whether the record is rejected.
    const auto atTime = [](double t) { return packedRequests({{t, 1, 0, 0, 0, 0, 1}}); };
    struct Case {
        const char* name;
        std::function<void(Json&)> bend;
    };
    // Each bend below makes the whole record unreadable, unlike the lenient cases: the wrong
    // top-level type, null or wrongly typed required values, fractions where integers are
    // required, malformed Base64, incomplete nested objects, times outside the range the record
    // accepts, and non-finite request values.
    std::vector<Case> cases = {
        {"a JSON array", [](Json& j) { j = Json::array({1}); }},
        {"null required key", [](Json& j) { j["path"] = nullptr; }},
        {"path a number", [](Json& j) { j["path"] = 5; }},
        {"wasUsable a string", [](Json& j) { j["wasUsable"] = "yes"; }},
        {"total a fraction", [](Json& j) { j["totals"]["input_tokens"] = 1.5; }},
        {"total beyond 64 bits", [](Json& j) { j["totals"]["input_tokens"] = 9223372036854775808ull; }},
        {"tool count a string", [](Json& j) { j["tools"]["tool:shell"] = {1, "a", 3}; }},
        {"tools an array", [](Json& j) { j["tools"] = Json::array(); }},
        {"rlDaily value a string", [](Json& j) { j["rlDaily"]["2024-06-10"] = {"x", 5.0}; }},
        {"models holding a number", [](Json& j) { j["models"] = {1}; }},
        {"reqModel a fraction", [](Json& j) { j["reqModel"] = {0.5, 1}; }},
        {"v a string", [](Json& j) { j["v"] = "4"; }},
        {"rules a fraction", [](Json& j) { j["rules"] = 2.5; }},
        {"started a string", [](Json& j) { j["started"] = "2024-06-10"; }},
        {"reqs a number", [](Json& j) { j["reqs"] = 0; }},
        {"reqs bad length", [](Json& j) { j["reqs"] = "QUJD="; }},
        {"reqs bad character", [](Json& j) { j["reqs"] = "QU!D"; }},
        {"reqs bad character before the last group", [](Json& j) { j["reqs"] = "QU!DQUJD"; }},
        {"reqs padding inside", [](Json& j) { j["reqs"] = "QQ==QUJD"; }},
        {"reqs three pads", [](Json& j) { j["reqs"] = "Q==="; }},
        {"source without isGuardian", [](Json& j) { j["source"].erase("isGuardian"); }},
        {"source isSubagent a string", [](Json& j) { j["source"]["isSubagent"] = "no"; }},
        {"rateLimit window a fraction", [](Json& j) { j["rateLimit"] = {{"windowMinutes", 1.5}}; }},
        {"insights without peakInput", [](Json& j) { j["insights"].erase("peakInput"); }},
        {"insights reason a string", [](Json& j) { j["insights"]["breakReasons"] = {{"x", "y"}}; }},
        {"started beyond year 9999", [](Json& j) { j["started"] = 2.6e11; }},
        {"lastTs before year 0", [](Json& j) { j["lastTs"] = -6.3e10; }},
        {"started absurdly large", [](Json& j) { j["started"] = 1e300; }},
        {"rlDaily time absurd", [](Json& j) { j["rlDaily"]["2024-06-10"][0] = 1e15; }},
        {"request time infinite", [&](Json& j) { j["reqs"] = base64(atTime(INFINITY)); }},
        {"request time absurd", [&](Json& j) { j["reqs"] = base64(atTime(1e15)); }},
        {"request count NaN",
         [&](Json& j) { j["reqs"] = base64(packedRequests({{1e9, 1, std::nan(""), 0, 0, 0, 1}})); }},
        {"malformed count negative", [](Json& j) { j["malformed"] = -1; }},
        {"malformed count a string", [](Json& j) { j["malformed"] = "2"; }},
        {"inode a string", [](Json& j) { j["inode"] = "12"; }},
        {"ctime a fraction", [](Json& j) { j["ctime"] = 1.5; }},
        {"exact counts an object", [](Json& j) { j["exactCounts"] = {{"0", 1}}; }},
        {"exact count a fraction", [](Json& j) { j["exactCounts"] = {{0, 1, 2.5}}; }},
    };
    // Removing any one of these keys also rejects the record. They are the keys the decoder
    // requires.
    for (const char* key : {"path", "tool", "cwd", "project", "originator", "source", "wasUsable",
                            "totals", "tools", "rlDaily", "reqs"})
        cases.push_back({key, [key](Json& j) { j.erase(key); }});
    for (const Case& c : cases) {
        Json json = baseRecordJson();
        // Checking that the unbent record decodes makes sure each rejection comes from the bend
        // and not from the base record.
        ASSERT_TRUE(decodeJson(json));
        c.bend(json);
        EXPECT_FALSE(decodeJson(json)) << c.name;
    }
    // Empty text, text that is not JSON, cut-off JSON, an empty object and text that starts with
    // bytes not valid in UTF-8 are all rejected.
    for (const char* text : {"", "not json", "{\"path\":", "{}", "\xff\xfe{}"})
        EXPECT_FALSE(CachedFile::decode(text)) << text;
    std::string badUtf8 = baseRecordJson().dump();
    // Replaces the path's leading slash with a two-byte lead byte followed by a byte that is not a
    // continuation byte. The record is then no longer valid UTF-8, and the decoder rejects it.
    badUtf8.replace(badUtf8.find("/logs/a.jsonl"), 1, "\xc3\x28");
    EXPECT_FALSE(CachedFile::decode(badUtf8));
}

TEST(CachedFileRecord, EveryTimeTheReadersCanReadComesBack) {
    // The parser and the record agree on the years a log can name: a session dated at
    // their very edges is restored, and what lies beyond them is no time at all.
    const std::string path = vt::test::fixture("codex-time-stamps-outside-what-a-log-can-name.jsonl").string();
    // The fixture's stamps lie on and beyond the edges of what the parser accepts. Six of its
    // seven requests get no time, and only the last one keeps a time at the largest stamp
    // accepted.
    const auto state = vt::RolloutParser::parseFile(path);
    ASSERT_TRUE(state);
    const SessionResult session = vt::RolloutParser::finalize(*state, path, vt::ToolKind::codex);
    ASSERT_EQ(session.requests.size(), 7u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_FALSE(session.requests[i].ts) << i;
    EXPECT_EQ(session.requests[6].ts, Date{253402300799});
    EXPECT_EQ(session.lastTs, Date{253402300799});
    EXPECT_EQ(session.started, Date{253402293600});

    const auto json = recordOf(session).encode();
    ASSERT_TRUE(json);
    const auto decoded = CachedFile::decode(*json);
    ASSERT_TRUE(decoded);
    expectSameSession(session, decoded->toSessionResult());

    // The UTC offsets of up to 18 hours move the local text to the very first and very last
    // instants in UTC. A fractional offset and a fractional second are covered too. Each time must
    // both encode and decode.
    for (const char* text : {"0000-01-01T00:00:00Z", "0000-01-01T17:59:00-18:00", "9999-12-31T23:59:59.999Z",
                             "9999-12-31T05:59:59+18:00", "2026-03-02T10:00:00.5+05:30"}) {
        SessionResult edge = fullSession();
        const auto ts = vt::VTDate::parse(text);
        ASSERT_TRUE(ts) << text;
        edge.started = edge.lastTs = ts;
        edge.requests[0].ts = ts;
        edge.rlDaily["2024-06-10"].ts = *ts;
        const auto edgeJson = recordOf(edge).encode();
        ASSERT_TRUE(edgeJson) << text;
        EXPECT_TRUE(CachedFile::decode(*edgeJson)) << text;
    }
}

TEST(CachedFileRecord, DoesNotEncodeNumbersJsonCannotHold) {
    // JSON has no form for NaN or the infinities. Placed in any of the five double fields below,
    // each of them must make encode return nothing instead of writing a record.
    const double bad[] = {NAN, INFINITY, -INFINITY};
    for (double value : bad) {
        const std::vector<std::function<void(SessionResult&)>> placements = {
            [&](SessionResult& s) { s.started = Date{value}; },
            [&](SessionResult& s) { s.lastTs = Date{value}; },
            [&](SessionResult& s) { s.rateLimit->usedPercent = value; },
            [&](SessionResult& s) { s.rlDaily["2024-06-10"].usedPercent = value; },
            [&](SessionResult& s) { s.rlDaily["2024-06-10"].ts = Date{value}; },
        };
        for (std::size_t i = 0; i < placements.size(); ++i) {
            SessionResult session = fullSession();
            placements[i](session);
            EXPECT_FALSE(recordOf(session).encode()) << value << " at " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------
// The store

TEST_F(CacheTest, CreatesTheSupportFolderAndAnEmptyTable) {
    // The support folder follows XDG_DATA_HOME, which the fixture points at the temporary folder,
    // so the default store path lands inside it too.
    const std::string support = vt::Paths::supportDirectory();
    EXPECT_EQ(support, (temp_ / "data" / "Vellumtide").string());
    EXPECT_EQ(FileCacheStore::defaultPath(), support + "/filecache.sqlite");
    {
        // A default-built store opens the default path and creates an empty table there.
        FileCacheStore store;
        EXPECT_EQ(store.path(), FileCacheStore::defaultPath());
        EXPECT_TRUE(store.isOpen());
        EXPECT_TRUE(store.loadAll().empty());
    }
    struct stat info {};
    ASSERT_EQ(::stat(support.c_str(), &info), 0);
    // The folder holds first prompts and paths, so only its owner may read it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(rowCount(FileCacheStore::defaultPath()), 0);

    // A store with a file of its own still makes the support folder.
    std::filesystem::remove_all(support);
    // Even a store opened on a path of its own creates the support folder, as the check below
    // shows after the folder was removed.
    FileCacheStore own(dbPath());
    EXPECT_TRUE(std::filesystem::is_directory(support));
    EXPECT_EQ(rowCount(dbPath()), 0);

    // The cache holds first prompts and paths: a support folder an earlier version left
    // open to others is made private, and so is the database.
    ::chmod(support.c_str(), 0755);
    ::chmod(FileCacheStore::defaultPath().c_str(), 0644);
    // Reopening the default store tightens the loosened permissions again: 0700 for the folder and
    // 0600 for the database file.
    FileCacheStore reopened;
    ASSERT_EQ(::stat(support.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(FileCacheStore::defaultPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CacheTest, UpsertReplacesAndRemoveDeletes) {
    SessionResult a = fullSession();
    SessionResult b = fullSession();
    b.path = "/logs/b.jsonl";
    FileCacheStore store(dbPath());
    store.upsert(recordOf(a), 1, 2, 3);
    store.upsert(recordOf(b), 4, 5, 6);

    a.tool = vt::ToolKind::codex;
    a.project = "renamed";
    // Upsert replaces the row with the same path. The new counts, the project, the usability flag
    // and the missing session id all come from the second record.
    store.upsert(recordOf(a, std::nullopt, false), 10, 20, 30);
    auto rows = store.loadAll();
    ASSERT_EQ(rows.size(), 2u);
    const CachedRow& replaced = rows.at(a.path);
    EXPECT_EQ(std::tie(replaced.consumed, replaced.size, replaced.mtime),
              std::make_tuple(10u, 20u, 30u));
    EXPECT_EQ(replaced.file.project, "renamed");
    EXPECT_FALSE(replaced.file.wasUsable);
    EXPECT_FALSE(replaced.file.sessionId);
    {
        // The row's tool column follows the record's tool, so the change to codex shows in SQL as
        // well.
        Database db = Database::open(dbPath(), Database::Mode::readOnly);
        auto tool = db.prepare("SELECT tool FROM files WHERE path=?;");
        tool.bindText(1, a.path);
        ASSERT_EQ(tool.step(), vt::sqlite::Step::row);
        EXPECT_EQ(tool.columnText(0), "codex");
    }

    // Removing an empty list, or paths that were never stored, changes nothing. A mixed list
    // removes only the row that exists.
    store.remove({});
    store.remove({"/never/seen.jsonl"});
    EXPECT_EQ(rowCount(dbPath()), 2);
    store.remove({a.path, "/never/seen.jsonl"});
    rows = store.loadAll();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.count(b.path));

    // Numbers SQLite cannot hold, or a record that cannot be encoded, write nothing and
    // leave the old row alone.
    const uint64_t tooBig = uint64_t(1) << 63;
    store.upsert(recordOf(b), tooBig, 1, 1);
    store.upsert(recordOf(b), 1, tooBig, 1);
    store.upsert(recordOf(b), 1, 1, tooBig);
    SessionResult broken = b;
    broken.started = Date{NAN};
    store.upsert(recordOf(broken), 1, 1, 1);
    EXPECT_EQ(store.loadAll().at(b.path).consumed, 4u);
    // 2^63 - 1 is the largest value accepted in every slot, and it reads back unchanged.
    store.upsert(recordOf(b), tooBig - 1, tooBig - 1, tooBig - 1);
    EXPECT_EQ(store.loadAll().at(b.path).size, tooBig - 1);
}

TEST_F(CacheTest, LeavesOutRowsItCannotRead) {
    const Json good = baseRecordJson();
    // Builds the good record with a chosen version, or with no version key at all.
    const auto withVersion = [&](std::optional<int> v) {
        Json json = good;
        if (v)
            json["v"] = *v;
        else
            json.erase("v");
        return json.dump();
    };
    { FileCacheStore create(dbPath()); }
    plantRow(dbPath(), "/v3", 1, 1, 1, withVersion(3));
    plantRow(dbPath(), "/no-v", 1, 1, 1, withVersion(std::nullopt));
    plantRow(dbPath(), "/v4", 1, 1, 1, withVersion(4));
    plantRow(dbPath(), "/v5", 1, 1, 1, withVersion(5));
    plantRow(dbPath(), "/v9", 1, 1, 1, withVersion(9));
    plantRow(dbPath(), "/text-blob", 1, 1, 1, good.dump(), true);
    plantRow(dbPath(), "/empty-blob", 1, 1, 1, "");
    plantRow(dbPath(), "/garbage", 1, 1, 1, "{\"path\": 12");
    plantRow(dbPath(), std::nullopt, 1, 1, 1, good.dump());
    plantRow(dbPath(), "/negative-size", -1, 1, 1, good.dump());
    plantRow(dbPath(), "/negative-mtime", 1, -1, 1, good.dump());
    plantRow(dbPath(), "/negative-consumed", 1, 1, -1, good.dump());
    plantRow(dbPath(), "/last", 7, 8, 9, good.dump());

    FileCacheStore store(dbPath());
    auto rows = store.loadAll();
    std::set<std::string> paths;
    for (const auto& [path, row] : rows) paths.insert(path);
    // Rows of version 4 and above are read. Rows of earlier versions or with no version,
    // text-typed blobs, empty or broken JSON, a null path and negative numbers are left out.
    EXPECT_EQ(paths, (std::set<std::string>{"/v4", "/v5", "/v9", "/last"}));
    EXPECT_EQ(rows.at("/last").size, 7u);

    // An unreadable row stays until its file's next record replaces it.
    EXPECT_EQ(rowCount(dbPath()), 13);
    // Upserting a good record under the broken row's path replaces it, and that path is then read.
    CachedFile fresh = *CachedFile::decode(good.dump());
    fresh.path = "/garbage";
    store.upsert(fresh, 1, 1, 1);
    EXPECT_TRUE(store.loadAll().count("/garbage"));
}

// Whatever lies at the cache's path, the store never throws or crashes: it reads nothing
// it cannot trust and the scan goes on.
// A file at the cache's name that is no database (or one whose first page is gone) would
// make every later start parse everything again: it is set aside, kept, and a new cache
// made. A cache that cannot be opened at all leaves the store inert.
TEST_F(CacheTest, SetsAsideWhatIsNotItsDatabaseAndGoesInertWhereItCannotOpen) {
    const std::filesystem::path plainFile = temp_ / "plain";
    writeFile(plainFile, "not a folder");
    std::filesystem::create_directory(temp_ / "folder.sqlite");
    std::string garbage = "this is not a database, just some text\n";
    // After the text come 200 bytes stepping by 37, so the file is neither a database nor plain
    // text.
    for (int i = 0; i < 200; ++i) garbage += char(i * 37);
    writeFile(temp_ / "garbage.sqlite", garbage);

    // A real cache cut short in the middle of its pages.
    std::string truncated;
    {
        const std::string full = (temp_ / "full.sqlite").string();
        FileCacheStore store(full);
        SessionResult session = fullSession();
        for (int i = 0; i < 50; ++i) {
            session.path = "/logs/" + std::to_string(i) + ".jsonl";
            session.firstMessage = std::string(3000, char('a' + i % 26));
            store.upsert(recordOf(session), 1, 1, 1);
        }
        store.close();
        const std::string bytes = readFile(full);
        ASSERT_GT(bytes.size(), 20000u);
        writeFile(temp_ / "truncated.sqlite", bytes.substr(0, bytes.size() / 3));
        writeFile(temp_ / "header-only.sqlite", bytes.substr(0, 100));
    }

    std::vector<std::string> reports;
    // Collects each diagnostic so the test can check that setting a file aside is reported exactly
    // once and names the new place.
    vt::Diagnostics::setHandler([&](vt::Diagnostics::Topic, std::string_view text) { reports.emplace_back(text); });
    for (const auto& path : {temp_ / "folder.sqlite", temp_ / "garbage.sqlite", temp_ / "header-only.sqlite"}) {
        SCOPED_TRACE(path);
        reports.clear();
        // A directory has no contents to compare, so before stays empty and the content check
        // below is skipped.
        const std::string before = std::filesystem::is_regular_file(path) ? readFile(path) : "";
        const std::filesystem::path aside = path.string() + ".corrupt";
        FileCacheStore store(path.string());
        EXPECT_TRUE(store.isOpen());
        EXPECT_TRUE(store.loadAll().empty());
        ASSERT_TRUE(std::filesystem::exists(aside));
        // A directory found at the cache's path is moved aside as a directory, and the files are
        // moved with their bytes unchanged.
        EXPECT_EQ(std::filesystem::is_directory(aside), path.filename() == "folder.sqlite");
        if (!before.empty()) {
            EXPECT_EQ(readFile(aside), before);
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(aside.string()), std::string::npos) << reports[0];

        // After setting the old file aside the store works in a new file: the write succeeds and a
        // fresh store reads the row back.
        EXPECT_TRUE(store.upsert(recordOf(fullSession()), 1, 1, 1));
        EXPECT_EQ(FileCacheStore(path.string()).loadAll().size(), 1u);  // the next start restores it
    }
    vt::Diagnostics::setHandler(nullptr);

    // Damage past the first page is found by the read at start: the cache is set aside.
    FileCacheStore cut((temp_ / "truncated.sqlite").string());
    EXPECT_TRUE(cut.loadAll().empty());
    EXPECT_TRUE(std::filesystem::exists(temp_ / "truncated.sqlite.corrupt"));

    // A path under a plain file, a path in a missing folder and a path under /proc cannot be
    // opened. The store stays inert: every call returns without effect and nothing is read back.
    for (const auto& path : {plainFile / "cache.sqlite", temp_ / "missing" / "cache.sqlite",
                             std::filesystem::path("/proc/vellumtide-cache.sqlite")}) {
        SCOPED_TRACE(path);
        FileCacheStore store(path.string());
        EXPECT_TRUE(store.loadAll().empty());
        store.beginBatch();
        store.upsert(recordOf(fullSession()), 1, 1, 1);
        store.remove({"/logs/1.jsonl"});
        store.commitBatch();
        EXPECT_TRUE(store.loadAll().empty());
    }
}

// A cache whose header and schema are intact opens; a damaged page shows at the first read
// or write that reaches it. The file is set aside then, the failing call fails, and the
// store goes on in a new file that holds every row the damaged one still gave: a log whose
// row survived is restored rather than parsed again. The next start finds that file.
TEST_F(CacheTest, DamageFoundByALaterReadOrWriteKeepsTheRowsStillReadable) {
    // Each case damages one page of a 50-row cache and says how many rows may survive, and whether
    // the read at start or only the write after it meets the damage.
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> damage;
        std::function<bool(std::size_t)> rowsKept;  // of the 50
        bool foundByTheRead;                         // else by the write after it
    };
    const Case cases[] = {
        {"the table's root page, found by the read at start",
         [](const std::filesystem::path& file) { vt::test::damageRootPage(file, "files"); },
         [](std::size_t rows) { return rows == 0; }, true},
        {"a leaf in the middle of the table, found by the read at start",
         [](const std::filesystem::path& file) { vt::test::damageMiddleLeaf(file, "files"); },
         [](std::size_t rows) { return rows > 25 && rows < 50; }, true},
        {"the index's root page, found by a write",
         [](const std::filesystem::path& file) { vt::test::damageRootPage(file, "sqlite_autoindex_files_1"); },
         [](std::size_t rows) { return rows == 50; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = temp_ / "filecache.sqlite";
        const std::filesystem::path aside = path.string() + ".corrupt";
        std::filesystem::remove(path);
        std::filesystem::remove(aside);
        // Each case removes the cache and any aside copy left by the previous case, then fills a
        // new cache, so the cases do not affect each other.
        fillCache(path, 50);
        c.damage(path);
        const std::string damaged = readFile(path);

        std::vector<std::string> reports;
        vt::Diagnostics::setHandler([&](vt::Diagnostics::Topic, std::string_view text) { reports.emplace_back(text); });
        FileCacheStore store(path.string());
        EXPECT_TRUE(reports.empty()) << reports.front();  // the open cannot tell
        const std::size_t read = store.loadAll().size();
        SessionResult changed = fullSession();
        changed.path = "/logs/new.jsonl";
        // In the third case this write is the first to reach the damaged index, so it fails and
        // the file is set aside then.
        const bool written = store.upsert(recordOf(changed), 2, 2, 2);
        vt::Diagnostics::setHandler(nullptr);

        EXPECT_EQ(written, c.foundByTheRead);  // a write that met the damage fails, and waits for the next scan
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("set aside as " + aside.string()), std::string::npos) << reports[0];
        EXPECT_EQ(readFile(aside), damaged);
        // The store's own first write is subtracted when it succeeded, leaving only the rows
        // carried over from the damaged file.
        const std::size_t kept = FileCacheStore(path.string()).loadAll().size() - (written ? 1 : 0);
        EXPECT_TRUE(c.rowsKept(kept)) << kept;
        if (c.foundByTheRead) {
            EXPECT_EQ(read, kept);  // the start restores what was kept
        }
        // Whichever call met the damage, the store now writes to its new file.
        EXPECT_TRUE(store.upsert(recordOf(changed), 2, 2, 2));
        EXPECT_EQ(FileCacheStore(path.string()).loadAll().size(), kept + 1);  // the next start
    }
}

// Damage met on a full disk: the new cache has no room for the rows the damaged one still
// gives, and the scan parses every log. The rows wait in the copy set aside and come back
// once there is room: at the next write the running store makes, or at the next start.
TEST_F(CacheTest, RowsOfADamagedCacheMetOnAFullDiskComeBackOnceThereIsRoom) {
    const std::filesystem::path path = temp_ / "filecache.sqlite";
    SessionResult changed = fullSession();
    changed.path = "/logs/new.jsonl";
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "a restart with room" : "room again in the running store");
        // Removes the cache together with its aside copy and any other file whose name starts the
        // same way, so each round starts clean.
        for (const auto& entry : std::filesystem::directory_iterator(temp_.path()))
            if (entry.path().filename().string().starts_with("filecache.sqlite")) std::filesystem::remove(entry.path());
        fillCache(path, 50);
        vt::test::damageMiddleLeaf(path, "files");

        std::optional<FileCacheStore> store;
        {
            vt::test::FullDisk disk;
            store.emplace(path.string());
            // The read stops at the damaged leaf, so fewer than 50 rows come back. With the disk
            // full, the new file cannot hold the rows that were read.
            EXPECT_LT(store->loadAll().size(), 50u);  // the rows read before the damage showed
            EXPECT_FALSE(store->upsert(recordOf(changed), 2, 2, 2));
            EXPECT_EQ(rowCount(path.string()), -1);  // no room for the table
        }
        // Once there is room again, either a new store or the next write of the running one
        // carries over the rows kept in the aside copy. Between 26 and 49 rows come back, as with
        // the same damage on a disk with room.
        if (restart)
            store.emplace(path.string());
        else
            EXPECT_TRUE(store->upsert(recordOf(changed), 2, 2, 2));
        const std::size_t kept = FileCacheStore(path.string()).loadAll().size() - (restart ? 0 : 1);
        EXPECT_GT(kept, 25u);
        EXPECT_LT(kept, 50u);
    }
}

TEST_F(CacheTest, ALockedDatabaseCostsWritesButNeverBlocksOrBreaksTheStore) {
    SessionResult session = fullSession();
    FileCacheStore store(dbPath());
    store.upsert(recordOf(session), 1, 1, 1);

    Database other = Database::open(dbPath());
    // An exclusive transaction on a second connection locks the file. The store's reads then
    // return nothing and its writes are dropped, and the test expects no call to wait or fail
    // hard.
    ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE;"));
    EXPECT_TRUE(store.loadAll().empty());
    session.path = "/logs/while-locked.jsonl";
    store.upsert(recordOf(session), 1, 1, 1);
    store.beginBatch();
    store.remove({fullSession().path});
    store.commitBatch();
    ASSERT_TRUE(other.exec("COMMIT;"));

    // Back to normal: the old row survived, the locked-out writes were dropped, and the
    // store writes again.
    auto rows = store.loadAll();
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.count(fullSession().path));
    store.upsert(recordOf(session), 1, 1, 1);
    EXPECT_EQ(store.loadAll().size(), 2u);
}

TEST_F(CacheTest, ABatchWritesItsRowsTogether) {
    FileCacheStore store(dbPath());
    // A commit with no batch open must not report anything or change the store.
    store.commitBatch();  // without a batch: harmless
    store.beginBatch();
    SessionResult session = fullSession();
    for (int i = 0; i < 5; ++i) {
        session.path = "/logs/" + std::to_string(i) + ".jsonl";
        store.upsert(recordOf(session), 1, 1, 1);
    }
    // A remove inside the batch applies to a row that is written in the same batch, so four of the
    // five rows remain after the commit.
    store.remove({"/logs/0.jsonl"});
    // Until the commit, a second connection sees none of the batch's rows.
    EXPECT_EQ(FileCacheStore(dbPath()).loadAll().size(), 0u);  // not yet visible elsewhere
    store.commitBatch();
    EXPECT_EQ(FileCacheStore(dbPath()).loadAll().size(), 4u);
    store.upsert(recordOf(fullSession()), 1, 1, 1);  // row by row again
    EXPECT_EQ(FileCacheStore(dbPath()).loadAll().size(), 5u);
}

// A disk that fills during a batch makes SQLite roll the batch back at the write that
// failed; the report names that failure, not the commit that then finds nothing to commit.
TEST_F(CacheTest, ABatchThatRunsOutOfRoomReportsTheWriteThatFailed) {
    FileCacheStore store(dbPath());
    ASSERT_TRUE(store.upsert(recordOf(fullSession()), 1, 1, 1));
    std::vector<std::string> reports;
    vt::Diagnostics::setHandler([&](vt::Diagnostics::Topic, std::string_view text) { reports.emplace_back(text); });

    // Files this process writes may not grow past 256 KiB: a full disk, as the store meets it.
    vt::test::FullDisk disk(256 * 1024);
    store.beginBatch();
    SessionResult session = fullSession();
    bool allWritten = true;
    for (int i = 0; i < 200; ++i) {
        session.path = "/logs/" + std::to_string(i) + ".jsonl";
        // 200 messages of 20000 characters come to about four megabytes, far past the 256 KiB
        // limit.
        session.firstMessage = std::string(20000, char('a' + i % 26));
        // The upsert is called before the &&, so every record is still attempted after the first
        // failure and the batch keeps receiving writes.
        allWritten = store.upsert(recordOf(session), 1, 1, 1) && allWritten;
    }
    const bool committed = store.commitBatch();
    disk.roomAgain();
    vt::Diagnostics::setHandler(nullptr);

    EXPECT_FALSE(allWritten);
    EXPECT_FALSE(committed);
    ASSERT_EQ(reports.size(), 1u);
    // Only the failing write is reported. The commit that then finds its transaction gone adds no
    // second report.
    EXPECT_EQ(reports[0].find("no transaction"), std::string::npos) << reports[0];
    EXPECT_TRUE(reports[0].find("disk") != std::string::npos) << reports[0];
    // The whole batch is rolled back, while the row written before the limit stays.
    EXPECT_EQ(store.loadAll().size(), 1u);  // the batch is gone, the row before it kept
    EXPECT_TRUE(store.upsert(recordOf(session), 1, 1, 1));  // and the store writes again
}

// Each scan writes again the rows a full disk refused: the failure is told once, and
// again only when it comes back after a batch was written.
TEST_F(CacheTest, AFullDiskIsToldOnceUntilABatchIsWrittenAgain) {
    FileCacheStore store(dbPath());
    std::vector<std::string> reports;
    vt::Diagnostics::setHandler([&](vt::Diagnostics::Topic, std::string_view text) { reports.emplace_back(text); });
    // One scan writes a single record in a batch and returns whether the commit succeeded.
    const auto scan = [&] {
        store.beginBatch();
        store.upsert(recordOf(fullSession()), 1, 1, 1);
        return store.commitBatch();
    };
    std::optional<vt::test::FullDisk> disk(std::in_place);
    EXPECT_FALSE(scan());
    // The second failing scan makes no new report, because the failure is the same as the one
    // already told.
    EXPECT_FALSE(scan());
    EXPECT_EQ(reports.size(), 1u);
    disk.reset();
    // A scan that commits clears the told failure, so the next full disk is reported again with
    // the same text.
    EXPECT_TRUE(scan());
    disk.emplace();
    EXPECT_FALSE(scan());
    disk.reset();
    vt::Diagnostics::setHandler(nullptr);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], reports[0]);
    // The report begins with a fixed prefix that names the cache write as the failure.
    EXPECT_TRUE(reports[0].starts_with("parse cache not written: ")) << reports[0];
}

TEST_F(CacheTest, AClosedStoreDoesNothing) {
    FileCacheStore store(dbPath());
    store.upsert(recordOf(fullSession()), 1, 1, 1);
    // After close the store neither reads nor writes. The row written before the close is the only
    // one still in the file.
    store.close();
    EXPECT_FALSE(store.isOpen());
    EXPECT_TRUE(store.loadAll().empty());
    SessionResult other = fullSession();
    other.path = "/logs/other.jsonl";
    store.upsert(recordOf(other), 1, 1, 1);
    store.remove({fullSession().path});
    EXPECT_EQ(rowCount(dbPath()), 1);
}
