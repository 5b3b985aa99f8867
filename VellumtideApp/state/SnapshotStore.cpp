#include "VellumtideApp/state/SnapshotStore.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "VellumtideApp/state/DemoMode.hpp"
#include "VellumtideApp/state/Logging.hpp"
#include "VellumtideCore/Analytics.hpp"
#include "VellumtideCore/Paths.hpp"

namespace vt {

namespace {

using sqlite::Statement;
using sqlite::Step;

// A missing value is stored as NULL.
template <typename Number>
void bindOptional(Statement& statement, int index, const std::optional<Number>& value) {
    if (!value)
        statement.bindNull(index);
    else if constexpr (std::is_floating_point_v<Number>)
        statement.bindDouble(index, *value);
    else
        statement.bindInt64(index, *value);
}

double columnOrZero(const Statement& statement, int index) {
    return statement.columnType(index) == sqlite::ColumnType::null ? 0 : statement.columnDouble(index);
}

}  // namespace

// Readies a prepared statement for one run and leaves it reset afterwards, so that no
// half-read query keeps a read transaction open between calls. A run that found the file
// damaged has the store set it aside then (see startOver).
class SnapshotStore::Run {
public:
    Run(SnapshotStore& store, Statement& statement) : store_(store), statement_(statement) { statement_.reset(); }
    ~Run() {
        statement_.reset();
        if (statement_.lastStepFoundDamage()) store_.startOver();
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

private:
    SnapshotStore& store_;
    Statement& statement_;
};

SnapshotStore::SnapshotStore() : dbPath_((DemoMode::supportDir() / fileName).string()), clock_(Date::now) {
    Paths::createSupportDirectory();
    open();
}

SnapshotStore::SnapshotStore(std::string dbPath, std::function<Date()> clock)
    : dbPath_(std::move(dbPath)), clock_(std::move(clock)) {
    open();
}

void SnapshotStore::open() {
    // The rows are the only copy of the history: a file that is no database is kept aside.
    std::optional<std::string> movedTo;
    db_ = sqlite::Database::openOwn(dbPath_, movedTo);
    prepare(movedTo);
}

// A damaged page shows only when a statement reads or writes it, which may be long after
// the open: the file is then kept aside as at open, and a new history started. Kept in
// place, it would fail every read and write for good.
void SnapshotStore::startOver() {
    for (Statement* statement : {&insertSample_, &selectRecent_, &lastClaude_, &insertClaude_, &selectClaude_,
                                 &selectDailyCost_, &selectBudgetRows_, &lastDaily_, &insertDaily_, &updateDailyCost_})
        statement->finalize();  // before the close, so that it ends any transaction at once
    db_.close();
    std::optional<std::string> movedTo;
    db_ = sqlite::Database::replaceDamaged(dbPath_, movedTo);
    prepare(movedTo);
}

void SnapshotStore::prepare(const std::optional<std::string>& movedTo) {
    if (movedTo) {
        setAside_ = movedTo;
        qCWarning(lcCache, "usage history unreadable, set aside as %s; a new one is started", movedTo->c_str());
    }
    if (!db_) return;
    db_.exec(
        "CREATE TABLE IF NOT EXISTS snapshots(\n"
        "    ts REAL PRIMARY KEY,\n"
        "    used_percent REAL,\n"
        "    resets_at INTEGER,\n"
        "    local_7d_total REAL,\n"
        "    plan TEXT,\n"
        "    daily_cost_usd REAL\n"
        ");");
    db_.exec(
        "CREATE TABLE IF NOT EXISTS claude_samples(\n"
        "    ts REAL PRIMARY KEY,\n"
        "    seven_day REAL,\n"
        "    five_hour REAL\n"
        ");");
    // Tables made before the daily cost existed gain the column; on any other it fails.
    db_.exec("ALTER TABLE snapshots ADD COLUMN daily_cost_usd REAL;");

    insertSample_ = db_.prepare(
        "INSERT OR IGNORE INTO snapshots(ts, used_percent, resets_at, local_7d_total, plan) "
        "VALUES(?,?,?,NULL,NULL);");
    selectRecent_ = db_.prepare(
        "SELECT ts, used_percent FROM snapshots WHERE used_percent IS NOT NULL ORDER BY ts DESC LIMIT ?;");
    lastClaude_ = db_.prepare("SELECT MAX(ts) FROM claude_samples;");
    insertClaude_ = db_.prepare("INSERT OR REPLACE INTO claude_samples(ts, seven_day, five_hour) VALUES(?,?,?);");
    selectClaude_ = db_.prepare("SELECT ts, seven_day FROM claude_samples WHERE ts >= ? ORDER BY ts;");
    selectDailyCost_ = db_.prepare(
        "SELECT ts, daily_cost_usd FROM snapshots WHERE daily_cost_usd IS NOT NULL "
        "ORDER BY ts DESC LIMIT ?;");
    // Daily rows are the ones that carry a token total; back-filled rows leave it NULL.
    // The 20-hour rule, the budget estimate and the daily cost look at daily rows only:
    // for anyone who uses Codex every day a back-filled sample of the last few hours is
    // almost always present, which would otherwise hold every daily row back.
    // The budget estimate reads about a month of daily rows, enough for the newest window
    // that holds a pair of them.
    selectBudgetRows_ = db_.prepare(
        "SELECT used_percent, local_7d_total, resets_at FROM snapshots WHERE local_7d_total IS NOT NULL "
        "AND used_percent IS NOT NULL AND resets_at IS NOT NULL ORDER BY ts DESC LIMIT 32;");
    lastDaily_ = db_.prepare("SELECT MAX(ts) FROM snapshots WHERE local_7d_total IS NOT NULL;");
    insertDaily_ = db_.prepare(
        "INSERT OR REPLACE INTO snapshots(ts, used_percent, resets_at, local_7d_total, plan, daily_cost_usd) "
        "VALUES(?,?,?,?,?,?);");
    updateDailyCost_ = db_.prepare(
        "UPDATE snapshots SET daily_cost_usd = ? "
        "WHERE ts = (SELECT MAX(ts) FROM snapshots WHERE local_7d_total IS NOT NULL) AND ts >= ?;");
}

void SnapshotStore::backfill(const std::vector<Sample>& samples) {
    if (!db_ || samples.empty()) return;
    db_.exec("BEGIN IMMEDIATE TRANSACTION");
    if (insertSample_) {
        for (const Sample& sample : samples) {
            Run run(*this, insertSample_);
            insertSample_.bindDouble(1, sample.ts.epoch);
            insertSample_.bindDouble(2, sample.pct);
            bindOptional(insertSample_, 3, sample.resetsAt);
            insertSample_.step();
        }
    }
    db_.exec("COMMIT");
}

Trend SnapshotStore::readTrend(Statement& statement, bool positiveOnly) {
    Trend trend;
    while (statement.step() == Step::row) {
        TrendPoint point{Date{statement.columnDouble(0)}, columnOrZero(statement, 1)};
        if (!positiveOnly || point.value > 0) trend.push_back(point);
    }
    return trend;
}

Trend SnapshotStore::newestRows(Statement& statement, int64_t n, bool positiveOnly) {
    if (!statement) return {};
    Run run(*this, statement);
    statement.bindInt64(1, n);
    Trend trend = readTrend(statement, positiveOnly);
    std::reverse(trend.begin(), trend.end());
    return trend;
}

Trend SnapshotStore::recent(int64_t n) { return newestRows(selectRecent_, n, false); }

void SnapshotStore::recordClaudeIfDue(double sevenDay, std::optional<double> fiveHour, Date now) {
    if (!insertClaude_) return;
    double last = 0;  // an empty table reads as 0, so the first sample is always due
    if (lastClaude_) {
        Run run(*this, lastClaude_);
        if (lastClaude_.step() == Step::row) last = columnOrZero(lastClaude_, 0);
    }
    if (now.epoch - last < claudeSampleGap) return;
    Run run(*this, insertClaude_);
    insertClaude_.bindDouble(1, now.epoch);
    insertClaude_.bindDouble(2, sevenDay);
    bindOptional(insertClaude_, 3, fiveHour);
    insertClaude_.step();
}

Trend SnapshotStore::recentClaude(int64_t days, Date now) {
    if (!selectClaude_) return {};
    Run run(*this, selectClaude_);
    selectClaude_.bindDouble(1, now.epoch + double(days) * -86400.0);
    return readTrend(selectClaude_, false);
}

Trend SnapshotStore::recentDailyCost(int64_t n) {
    // Rows with a cost of 0 use up places of the limit; only positive costs are charted.
    return newestRows(selectDailyCost_, n, true);
}

std::optional<int64_t> SnapshotStore::estimatedWeeklyBudgetTokens() {
    if (!selectBudgetRows_) return std::nullopt;
    struct Row {
        BudgetMath::LimitSample sample;
        double resetsAt;
    };
    std::vector<Row> newestFirst;
    {
        Run run(*this, selectBudgetRows_);
        while (selectBudgetRows_.step() == Step::row)
            newestFirst.push_back({{selectBudgetRows_.columnDouble(0), selectBudgetRows_.columnDouble(1)},
                                   double(selectBudgetRows_.columnInt64(2))});
    }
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

std::optional<Date> SnapshotStore::lastDailyTimestamp() {
    if (!lastDaily_) return std::nullopt;
    Run run(*this, lastDaily_);
    if (lastDaily_.step() != Step::row || lastDaily_.columnType(0) == sqlite::ColumnType::null)
        return std::nullopt;
    return Date{lastDaily_.columnDouble(0)};
}

void SnapshotStore::recordDailyIfDue(std::optional<double> pct, std::optional<int64_t> resetsAt,
                                     int64_t windowTokens, const std::string& plan, double dailyCostUSD) {
    if (!insertDaily_) return;
    const Date now = clock_();
    if (auto last = lastDailyTimestamp(); last && now - *last < dailyRowGap) return;
    Run run(*this, insertDaily_);
    insertDaily_.bindDouble(1, now.epoch);
    bindOptional(insertDaily_, 2, pct);
    bindOptional(insertDaily_, 3, resetsAt);
    insertDaily_.bindDouble(4, double(windowTokens));
    insertDaily_.bindText(5, plan);
    insertDaily_.bindDouble(6, dailyCostUSD);
    insertDaily_.step();
}

void SnapshotStore::updateDailyCost(Date dayStart, double dailyCostUSD) {
    if (!updateDailyCost_) return;
    Run run(*this, updateDailyCost_);
    updateDailyCost_.bindDouble(1, dailyCostUSD);
    updateDailyCost_.bindDouble(2, dayStart.epoch);
    updateDailyCost_.step();
}

}  // namespace vt
