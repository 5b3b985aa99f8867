#include "VellumtideApp/state/SnapshotStore.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "VellumtideApp/state/DemoMode.hpp"
#include "VellumtideApp/state/Logging.hpp"
#include "VellumtideCore/Analytics.hpp"
#include "VellumtideCore/Paths.hpp"

namespace vt {

namespace {

using sqlite::OwnDatabase;
using sqlite::Sql;
using sqlite::Statement;

constexpr Sql kEverySnapshot = "SELECT * FROM snapshots ORDER BY rowid;";
constexpr Sql kCarrySnapshot = "INSERT OR IGNORE INTO snapshots VALUES(?,?,?,?,?,?);";
constexpr Sql kEveryClaudeSample = "SELECT * FROM claude_samples ORDER BY rowid;";
constexpr Sql kInsertSample =
    "INSERT OR IGNORE INTO snapshots(ts, used_percent, resets_at, local_7d_total, plan) VALUES(?,?,?,NULL,NULL);";
constexpr Sql kSelectRecent =
    "SELECT ts, used_percent FROM snapshots WHERE used_percent IS NOT NULL ORDER BY ts DESC LIMIT ?;";
constexpr Sql kLastClaude = "SELECT ts FROM claude_samples ORDER BY ts DESC LIMIT 1;";
constexpr Sql kInsertClaude = "INSERT OR REPLACE INTO claude_samples(ts, seven_day, five_hour) VALUES(?,?,?);";
constexpr Sql kSelectClaude = "SELECT ts, seven_day FROM claude_samples WHERE ts >= ? ORDER BY ts DESC;";
constexpr Sql kSelectDailyCost =
    "SELECT ts, daily_cost_usd FROM snapshots WHERE daily_cost_usd IS NOT NULL ORDER BY ts DESC LIMIT ?;";
// Daily rows are the ones that carry a token total; back-filled rows leave it NULL. The
// 20-hour rule, the budget estimate and the daily cost look at daily rows only: for
// anyone who uses Codex every day a back-filled sample of the last few hours is almost
// always present, which would otherwise hold every daily row back.
// The budget estimate reads about a month of daily rows, enough for the newest window
// that holds a pair of them.
constexpr std::size_t kBudgetRows = 32;
constexpr Sql kSelectBudgetRows =
    "SELECT ts, used_percent, local_7d_total, resets_at FROM snapshots WHERE local_7d_total IS NOT NULL "
    "AND used_percent IS NOT NULL AND resets_at IS NOT NULL ORDER BY ts DESC LIMIT 32;";
constexpr Sql kLastDaily = "SELECT ts FROM snapshots WHERE local_7d_total IS NOT NULL ORDER BY ts DESC LIMIT 1;";
constexpr Sql kNewestDailyRow = "SELECT * FROM snapshots WHERE local_7d_total IS NOT NULL ORDER BY ts DESC LIMIT 1;";
constexpr Sql kInsertDaily =
    "INSERT OR REPLACE INTO snapshots(ts, used_percent, resets_at, local_7d_total, plan, daily_cost_usd) "
    "VALUES(?,?,?,?,?,?);";
constexpr Sql kUpdateDailyCost =
    "UPDATE snapshots SET daily_cost_usd = ? "
    "WHERE ts = (SELECT MAX(ts) FROM snapshots WHERE local_7d_total IS NOT NULL) AND ts >= ?;";
constexpr Sql kForgetSnapshots = "DELETE FROM snapshots;";
constexpr Sql kForgetClaudeSamples = "DELETE FROM claude_samples;";

OwnDatabase::Schema schema() {
    return {{{"CREATE TABLE IF NOT EXISTS snapshots(\n"
              "    ts REAL PRIMARY KEY,\n"
              "    used_percent REAL,\n"
              "    resets_at INTEGER,\n"
              "    local_7d_total REAL,\n"
              "    plan TEXT,\n"
              "    daily_cost_usd REAL\n"
              ");",
              kEverySnapshot, "SELECT * FROM snapshots ORDER BY rowid DESC;", kCarrySnapshot},
             {"CREATE TABLE IF NOT EXISTS claude_samples(\n"
              "    ts REAL PRIMARY KEY,\n"
              "    seven_day REAL,\n"
              "    five_hour REAL\n"
              ");",
              kEveryClaudeSample, "SELECT * FROM claude_samples ORDER BY rowid DESC;",
              "INSERT OR IGNORE INTO claude_samples VALUES(?,?,?);"}},
            // Tables made before the daily cost existed gain the column; on any other it fails.
            {"ALTER TABLE snapshots ADD COLUMN daily_cost_usd REAL;"}};
}

// "snapshots.sqlite" in the support folder, which is made.
std::string defaultPath() {
    Paths::createSupportDirectory();
    return (DemoMode::supportDir() / SnapshotStore::fileName).string();
}

// A missing value is stored as NULL.
template <typename Number>
bool bindOptional(Statement& statement, int index, const std::optional<Number>& value) {
    if (!value) return statement.bindNull(index);
    if constexpr (std::is_floating_point_v<Number>)
        return statement.bindDouble(index, *value);
    else
        return statement.bindInt64(index, *value);
}

OwnDatabase::Bind limitTo(int64_t n) {
    return [n](Statement& query) { return query.bindInt64(1, n); };
}

// Binds every column of `row` in its order.
OwnDatabase::Bind copyOf(const Statement& row) {
    return [&row](Statement& insert) {
        for (int column = 0; column < row.columnCount(); ++column)
            if (!insert.bindColumn(column + 1, row, column)) return false;
        return true;
    };
}

// A negative count reads every row, as SQLite's LIMIT does.
std::size_t rowLimit(int64_t n) { return n < 0 ? std::numeric_limits<std::size_t>::max() : std::size_t(n); }

}  // namespace

SnapshotStore::SnapshotStore() : SnapshotStore(defaultPath()) {}

SnapshotStore::SnapshotStore(std::string dbPath, std::function<Date()> clock)
    : clock_(std::move(clock)), file_(std::move(dbPath), "usage history", schema()), waiting_(schema()) {}

// ---------------------------------------------------------------------------------------
// Reading

SnapshotStore::Rows SnapshotStore::newest(Sql sql, const OwnDatabase::Bind& bind, std::size_t limit) {
    const auto rowsOf = [&](OwnDatabase& db) {
        Rows rows;
        db.againAfterDamage([&] {
            rows.clear();
            return db.run(sql, bind, [&](const Statement& row) {
                Row read{Date{row.columnDouble(0)}, {}};
                for (int column = 1; column < row.columnCount() && column <= int(read.values.size()); ++column)
                    if (row.columnType(column) != sqlite::ColumnType::null)
                        read.values[std::size_t(column - 1)] = row.columnDouble(column);
                rows.push_back(read);
            });
        });
        return rows;
    };
    const Rows stored = rowsOf(file_);
    if (!rowsWait_) return stored;
    const Rows waiting = rowsOf(waiting_);
    Rows rows;
    auto s = stored.begin();
    auto w = waiting.begin();
    while (rows.size() < limit && (s != stored.end() || w != waiting.end())) {
        if (w != waiting.end() && (s == stored.end() || w->ts >= s->ts)) {
            if (s != stored.end() && s->ts == w->ts) ++s;
            rows.push_back(*w++);
        } else {
            rows.push_back(*s++);
        }
    }
    return rows;
}

std::optional<Date> SnapshotStore::newestTime(Sql sql) {
    const Rows rows = newest(sql, {}, 1);
    return rows.empty() ? std::nullopt : std::optional(rows.front().ts);
}

// Oldest first; a NULL value reads as 0.
Trend SnapshotStore::trendOf(const Rows& rows, bool positiveOnly) const {
    Trend trend;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const TrendPoint point{row->ts, row->values[0].value_or(0)};
        if (!positiveOnly || point.value > 0) trend.push_back(point);
    }
    return trend;
}

Trend SnapshotStore::recent(int64_t n) { return trendOf(newest(kSelectRecent, limitTo(n), rowLimit(n)), false); }

Trend SnapshotStore::recentClaude(int64_t days, Date now) {
    const double since = now.epoch + double(days) * -86400.0;
    return trendOf(newest(kSelectClaude, [since](Statement& query) { return query.bindDouble(1, since); },
                          std::numeric_limits<std::size_t>::max()),
                   false);
}

Trend SnapshotStore::recentDailyCost(int64_t n) {
    // Rows with a cost of 0 use up places of the limit; only positive costs are charted.
    return trendOf(newest(kSelectDailyCost, limitTo(n), rowLimit(n)), true);
}

std::optional<int64_t> SnapshotStore::estimatedWeeklyBudgetTokens() {
    struct Reading {
        BudgetMath::LimitSample sample;
        double resetsAt;
    };
    std::vector<Reading> newestFirst;
    for (const Row& row : newest(kSelectBudgetRows, {}, kBudgetRows))
        newestFirst.push_back({{row.values[0].value_or(0), row.values[1].value_or(0)}, row.values[2].value_or(0)});
    // The rows of one window follow each other. Of each window, newest first, its newest
    // and its oldest row: the widest span the window offers.
    for (std::size_t newest = 0; newest < newestFirst.size();) {
        std::size_t oldest = newest;
        while (oldest + 1 < newestFirst.size() &&
               std::fabs(newestFirst[oldest + 1].resetsAt - newestFirst[newest].resetsAt) < double(sameWindowSlack))
            ++oldest;
        if (oldest > newest) {
            if (auto estimate = BudgetMath::estimateWeeklyBudget({newestFirst[newest].sample, newestFirst[oldest].sample}))
                return estimate;
        }
        newest = oldest + 1;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Writing

void SnapshotStore::backfill(const std::vector<Sample>& samples) {
    if (samples.empty()) return;
    const auto insertAll = [&](OwnDatabase& db) {
        db.begin();
        for (const Sample& sample : samples)
            db.run(kInsertSample, [&](Statement& insert) {
                return insert.bindDouble(1, sample.ts.epoch) && insert.bindDouble(2, sample.pct) &&
                       bindOptional(insert, 3, sample.resetsAt);
            });
        return db.commit();
    };
    if (intoFile([&] { return insertAll(file_); })) return wrote();
    keepWaiting([&] { insertAll(waiting_); });
}

void SnapshotStore::recordClaudeIfDue(double sevenDay, std::optional<double> fiveHour, Date now) {
    // An empty table reads as 0, so the first sample is always due.
    if (now.epoch - newestTime(kLastClaude).value_or(Date{0}).epoch < claudeSampleGap) return;
    write(kInsertClaude, [&](Statement& insert) {
        return insert.bindDouble(1, now.epoch) && insert.bindDouble(2, sevenDay) && bindOptional(insert, 3, fiveHour);
    });
}

void SnapshotStore::recordDailyIfDue(std::optional<double> pct, std::optional<int64_t> resetsAt,
                                     int64_t windowTokens, const std::string& plan, double dailyCostUSD) {
    const Date now = clock_();
    if (auto last = newestTime(kLastDaily); last && now - *last < dailyRowGap) return;
    write(kInsertDaily, [&](Statement& insert) {
        return insert.bindDouble(1, now.epoch) && bindOptional(insert, 2, pct) && bindOptional(insert, 3, resetsAt) &&
               insert.bindDouble(4, double(windowTokens)) && insert.bindText(5, plan) &&
               insert.bindDouble(6, dailyCostUSD);
    });
}

void SnapshotStore::updateDailyCost(Date dayStart, double dailyCostUSD) {
    const OwnDatabase::Bind bind = [&](Statement& update) {
        return update.bindDouble(1, dailyCostUSD) && update.bindDouble(2, dayStart.epoch);
    };
    if (intoFile([&] { return file_.run(kUpdateDailyCost, bind); })) return wrote();
    keepWaiting([&] {
        // The newest daily row is one waiting in memory, when there is one; else the
        // file's, which then waits in memory with its new cost.
        bool waits = false;
        waiting_.run(kLastDaily, {}, [&](const Statement&) { waits = true; });
        if (!waits) file_.run(kNewestDailyRow, {}, [&](const Statement& row) { waiting_.run(kInsertDaily, copyOf(row)); });
        waiting_.run(kUpdateDailyCost, bind);
    });
}

void SnapshotStore::write(Sql sql, const OwnDatabase::Bind& bind) {
    if (intoFile([&] { return file_.run(sql, bind); })) return wrote();
    keepWaiting([&] { waiting_.run(sql, bind); });
}

bool SnapshotStore::intoFile(const std::function<bool()>& writes) {
    return file_.againAfterDamage([&] { return writeWaitingRows() && writes(); });
}

// The rows waiting in memory go into the file before any new one, in one transaction: a
// back-filled sample as the back-fill writes it (a stored row of its time stays), a daily
// row and a Claude sample over any stored row of their time.
bool SnapshotStore::writeWaitingRows() {
    if (!rowsWait_) return true;
    file_.begin();
    waiting_.run(kEverySnapshot, {}, [&](const Statement& row) {
        const bool sample = row.columnType(3) == sqlite::ColumnType::null;  // no token total
        file_.run(sample ? kCarrySnapshot : kInsertDaily, copyOf(row));
    });
    waiting_.run(kEveryClaudeSample, {}, [&](const Statement& row) { file_.run(kInsertClaude, copyOf(row)); });
    if (!file_.commit()) return false;
    waiting_.run(kForgetSnapshots);
    waiting_.run(kForgetClaudeSamples);
    rowsWait_ = false;
    return true;
}

void SnapshotStore::wrote() { writeFailure_.reset(); }

// The rows wait in memory (to be lost if the application quits first); the first write
// the file refuses after one it took tells why, once.
void SnapshotStore::keepWaiting(const std::function<void()>& writeIntoMemory) {
    if (!writeFailure_) {
        writeFailure_ = file_.lastError();
        qCWarning(lcCache, "usage history not written: %s; new readings wait in memory until it can be",
                  writeFailure_->c_str());
    }
    writeIntoMemory();
    rowsWait_ = true;
}

}  // namespace vt
