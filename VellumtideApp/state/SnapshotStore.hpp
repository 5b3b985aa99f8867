// The usage history that outlives a launch, in "snapshots.sqlite" in the support folder:
// the Codex weekly-limit readings (one back-filled row per session and day of the logs,
// plus a daily row that also carries the Codex tokens counted in the reading's window,
// the plan and the day's estimated cost) and Claude Code's 7-day and 5-hour readings (at
// most one row an hour). Used by one thread at a time (the state's history lane).
//
// A file that is no readable database, at the open or found damaged by a later read or
// write, is kept aside and a new history started with the rows it still gave (see
// sqlite::OwnDatabase); where the new file has no room for them, they join it at the first
// write that reaches it. Rows the file does not take (a full disk, tables the disk had no
// room for at the open, a file that cannot be opened) wait in memory and are read with
// the file's, so that what the history answers never depends on a write succeeding; the
// next write that reaches the file takes them along. Until then writeFailure() says why.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VellumtideCore/Model.hpp"
#include "VellumtideCore/OwnDatabase.hpp"

namespace vt {

// One point of a history chart.
struct TrendPoint {
    Date date;
    double value = 0;
    bool operator==(const TrendPoint&) const = default;
};
using Trend = std::vector<TrendPoint>;

class SnapshotStore {
public:
    // One daily rate-limit sample of a session's log.
    struct Sample {
        Date ts;
        double pct = 0;
        std::optional<int64_t> resetsAt;
    };

    static constexpr const char* fileName = "snapshots.sqlite";
    // Rows less than this far apart: one daily row, one Claude sample.
    static constexpr double dailyRowGap = 72000;
    static constexpr double claudeSampleGap = 3600;
    // Codex reports one window's reset time a second or two apart from reading to
    // reading; windows themselves are hours apart.
    static constexpr int64_t sameWindowSlack = 3600;

    // "snapshots.sqlite" in the support folder, which is created when missing.
    SnapshotStore();
    // The database at `dbPath`; `clock` gives the time of each daily row.
    explicit SnapshotStore(std::string dbPath, std::function<Date()> clock = Date::now);
    SnapshotStore(const SnapshotStore&) = delete;
    SnapshotStore& operator=(const SnapshotStore&) = delete;

    const std::string& dbPath() const { return file_.path(); }
    // Where the latest damaged file was kept in this run; none while none was found.
    const std::optional<std::string>& setAside() const { return file_.setAside(); }
    // The newest damaged file kept, in this run or an earlier one, whose readings are not
    // in the history yet: the file had no room for them. None once they are.
    std::optional<std::string> uncarried() const { return file_.uncarried(); }
    // While rows wait in memory because the file did not take them: SQLite's words for
    // why. None once a write reached the file.
    const std::optional<std::string>& writeFailure() const { return writeFailure_; }

    // Stores each sample whose time is not stored yet, all in one transaction.
    void backfill(const std::vector<Sample>& samples);
    // The newest `n` Codex readings, oldest first; daily rows without a reading are skipped.
    Trend recent(int64_t n);
    // Writes a Claude sample unless the newest one is less than an hour old.
    void recordClaudeIfDue(double sevenDay, std::optional<double> fiveHour, Date now);
    // The Claude 7-day readings of the last `days` days, oldest first.
    Trend recentClaude(int64_t days, Date now);
    // The positive daily costs among the newest `n` rows that carry a cost, oldest first.
    Trend recentDailyCost(int64_t n);
    // The tokens 100 % of the Codex weekly window stands for: from the first and the last
    // daily row of the newest window that has two rows giving an estimate. Both rows count
    // the tokens from the same window start, so the tokens spent between them match the
    // rise of the percent between them.
    std::optional<int64_t> estimatedWeeklyBudgetTokens();
    // Writes a daily row unless the newest daily row is less than 20 hours old. `pct` is
    // none (stored NULL) without a Codex reading; `windowTokens` are the Codex tokens
    // counted from the start of the reading's window up to now.
    void recordDailyIfDue(std::optional<double> pct, std::optional<int64_t> resetsAt, int64_t windowTokens,
                          const std::string& plan, double dailyCostUSD);
    // Sets the cost of the newest daily row when that row was written at or after
    // `dayStart`: the day's row follows the day's spending until the day ends.
    void updateDailyCost(Date dayStart, double dailyCostUSD);

private:
    // A row as a query reads it: its time, then up to three values (none for NULL).
    struct Row {
        Date ts;
        std::array<std::optional<double>, 3> values;
    };
    using Rows = std::vector<Row>;  // newest first

    // The newest rows of a query whose first column is the time and whose rows come
    // newest first, at most `limit`: the file's, with the rows waiting in memory among
    // them (over a file row of the same time).
    Rows newest(sqlite::Sql sql, const sqlite::OwnDatabase::Bind& bind, std::size_t limit);
    std::optional<Date> newestTime(sqlite::Sql sql);
    Trend trendOf(const Rows& rows, bool positiveOnly) const;

    // Writes `sql` into the file, or keeps it in memory when the file does not take it.
    void write(sqlite::Sql sql, const sqlite::OwnDatabase::Bind& bind);
    // Runs `writes` on the file after the rows waiting in memory; true when all reached it.
    bool intoFile(const std::function<bool()>& writes);
    bool writeWaitingRows();
    void wrote();
    void keepWaiting(const std::function<void()>& writeIntoMemory);

    std::function<Date()> clock_;
    sqlite::OwnDatabase file_;
    // The same tables in memory: the rows the file did not take yet.
    sqlite::OwnDatabase waiting_;
    bool rowsWait_ = false;
    std::optional<std::string> writeFailure_;
};

}  // namespace vt
