#include "VellumtideApp/state/SnapshotStore.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "VellumtideCore/Engine.hpp"
#include "VellumtideCore/Sqlite.hpp"
#include "core/DamagedDatabase.hpp"
#include "core/FullDisk.hpp"
#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

using namespace vt;

namespace {

constexpr double kDay = 86400;
constexpr double kT0 = 1'750'000'000;  // a Sunday afternoon in June 2025, UTC
constexpr int64_t kReset = 1'750'300'000;  // the Codex weekly window of kT0 resets then

// A store over a fresh file, with a clock the test moves.
class History : public ::testing::Test {
protected:
    std::string path() const { return (folder / "snapshots.sqlite").string(); }
    SnapshotStore& store() {
        if (!store_) store_.emplace(path(), [this] { return now; });
        return *store_;
    }
    // Raw access beside the store, as another program would look at the file.
    sqlite::Database raw() { return sqlite::Database::open(path()); }
    int64_t count(sqlite::Sql sql) {
        sqlite::Database db = raw();
        sqlite::Statement statement = db.prepare(sql);
        return statement.step() == sqlite::Step::row ? statement.columnInt64(0) : -1;
    }
    // A daily row of a reading of the window that resets at `resetsAt`.
    void daily(std::optional<double> pct, int64_t total, double cost = 0, std::optional<int64_t> resetsAt = kReset) {
        store().recordDailyIfDue(pct, resetsAt, total, "plus", cost);
    }

    test::TempFolder folder;
    Date now{kT0};

private:
    std::optional<SnapshotStore> store_;
};

std::vector<double> values(const Trend& trend) {
    std::vector<double> out;
    for (const TrendPoint& point : trend) out.push_back(point.value);
    return out;
}

// A history of 2000 hourly readings ending 300 days before kT0 (2000 rows, several pages)
// and 48 hourly Claude samples up to kT0.
void fillHistory(const std::string& file) {
    std::vector<SnapshotStore::Sample> weeks;
    for (int i = 0; i < 2000; ++i) weeks.push_back({Date{kT0 - 300 * kDay + i * 3600}, double(i % 100), kReset});
    SnapshotStore before(file);
    before.backfill(weeks);
    for (int hour = 0; hour < 48; ++hour)
        before.recordClaudeIfDue(hour, std::nullopt, Date{kT0 - (48 - hour) * 3600.0});
    ASSERT_EQ(before.recentClaude(90, Date{kT0}).size(), 48u);
}

// The readings of fillHistory that are still in the file.
constexpr sqlite::Sql kOldReadings = "SELECT COUNT(*) FROM snapshots WHERE local_7d_total IS NULL AND ts < 1749000000;";

}  // namespace

TEST_F(History, CreatesBothTablesWithTheirExactText) {
    store();
    sqlite::Database db = raw();
    sqlite::Statement statement = db.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name;");
    std::vector<std::pair<std::string, std::string>> tables;
    while (statement.step() == sqlite::Step::row)
        tables.emplace_back(std::string(*statement.columnText(0)), std::string(*statement.columnText(1)));
    // SQLite keeps the text after "CREATE TABLE" as it was given.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"claude_samples",
         "CREATE TABLE claude_samples(\n    ts REAL PRIMARY KEY,\n    seven_day REAL,\n    five_hour REAL\n)"},
        {"snapshots",
         "CREATE TABLE snapshots(\n    ts REAL PRIMARY KEY,\n    used_percent REAL,\n    resets_at INTEGER,\n"
         "    local_7d_total REAL,\n    plan TEXT,\n    daily_cost_usd REAL\n)"},
    };
    EXPECT_EQ(tables, expected);
}

TEST_F(History, OldTableWithoutTheCostColumnIsMigratedAndKeepsItsRows) {
    {
        sqlite::Database db = raw();
        ASSERT_TRUE(db.exec("CREATE TABLE snapshots(ts REAL PRIMARY KEY, used_percent REAL, resets_at INTEGER, "
                            "local_7d_total REAL, plan TEXT);"));
        ASSERT_TRUE(db.exec("INSERT INTO snapshots VALUES(1749000000, 42, 1749500000, 1000, 'pro');"));
    }
    EXPECT_EQ(values(store().recent(90)), std::vector<double>{42});
    EXPECT_TRUE(store().recentDailyCost(90).empty());  // the old row's cost is NULL

    now = Date{1749000000 + kDay};
    daily(50, 3000, 1.25, 1749500000);
    EXPECT_EQ(values(store().recentDailyCost(90)), std::vector<double>{1.25});
    // The old daily row and the new one, of one window, make a budget estimate: 2000
    // tokens for 8 %.
    EXPECT_EQ(store().estimatedWeeklyBudgetTokens(), 25000);
}

TEST_F(History, BackfillKeepsRowsWhoseTimeIsStored) {
    daily(10, 500, 2.0);
    store().backfill({{Date{kT0}, 99, 123}, {Date{kT0 - 10}, 20, std::nullopt}, {Date{kT0 - 10}, 30, 5}});
    EXPECT_EQ(values(store().recent(90)), (std::vector<double>{20, 10}));  // the daily row is untouched
    EXPECT_EQ(count("SELECT COUNT(*) FROM snapshots WHERE resets_at IS NULL AND local_7d_total IS NULL;"), 1);
    EXPECT_EQ(values(store().recentDailyCost(90)), std::vector<double>{2.0});

    store().backfill({});
    EXPECT_EQ(count("SELECT COUNT(*) FROM snapshots;"), 2);
}

TEST_F(History, RecentGivesTheNewestRowsOldestFirst) {
    for (int i = 0; i < 5; ++i) store().backfill({{Date{kT0 + i}, double(i * 10), std::nullopt}});
    EXPECT_EQ(values(store().recent(90)), (std::vector<double>{0, 10, 20, 30, 40}));
    EXPECT_EQ(values(store().recent(2)), (std::vector<double>{30, 40}));
}

TEST_F(History, ClaudeSamplesAreAtLeastAnHourApart) {
    store().recordClaudeIfDue(10, 5, Date{kT0});  // the first is always written
    store().recordClaudeIfDue(11, std::nullopt, Date{kT0 + 3599});
    store().recordClaudeIfDue(12, std::nullopt, Date{kT0 + 3600});
    EXPECT_EQ(values(store().recentClaude(90, Date{kT0 + 3600})), (std::vector<double>{10, 12}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM claude_samples WHERE five_hour IS NULL;"), 1);

    // Zero days back: only rows at or after now.
    EXPECT_EQ(values(store().recentClaude(0, Date{kT0 + 3600})), std::vector<double>{12});
    EXPECT_EQ(values(store().recentClaude(1, Date{kT0 + kDay + 1})), std::vector<double>{12});
}

TEST_F(History, DailyRowsAreTwentyHoursApart) {
    daily(10, 100);  // an empty table: written
    now = now + 71999;
    daily(20, 200);
    now = now + 1;
    daily(30, 300);
    EXPECT_EQ(values(store().recent(90)), (std::vector<double>{10, 30}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM snapshots WHERE plan = 'plus' AND local_7d_total IS NOT NULL;"), 2);
}

TEST_F(History, BackfilledSamplesDoNotHoldTheDailyRowBack) {
    daily(10, 100);
    now = now + kDay;
    store().backfill({{now - 60, 15, std::nullopt}});
    daily(20, 200);
    EXPECT_EQ(values(store().recent(90)), (std::vector<double>{10, 15, 20}));
}

TEST_F(History, DailyCostSkipsEmptyCostsWhichStillUseUpPlaces) {
    const double costs[] = {3.0, 0.0, 4.5, 0.0};
    for (double cost : costs) {
        daily(10, 100, cost);
        now = now + kDay;
    }
    store().backfill({{now, 50, std::nullopt}});  // no cost: not counted at all
    EXPECT_EQ(values(store().recentDailyCost(90)), (std::vector<double>{3.0, 4.5}));
    EXPECT_EQ(values(store().recentDailyCost(3)), std::vector<double>{4.5});
}

TEST_F(History, BudgetEstimateComesFromTwoDailyRowsOfOneWindow) {
    EXPECT_EQ(store().estimatedWeeklyBudgetTokens(), std::nullopt);
    daily(20, 1000);
    EXPECT_EQ(store().estimatedWeeklyBudgetTokens(), std::nullopt);  // a single row
    now = now + kDay;
    daily(30, 6000, 0, kReset + 2);  // the same window, its reset time two seconds off
    EXPECT_EQ(store().estimatedWeeklyBudgetTokens(), 50000);  // 5000 tokens for 10 %
    store().backfill({{now + 60, 31, kReset}});               // carries no token total
    EXPECT_EQ(store().estimatedWeeklyBudgetTokens(), 50000);
    now = now + kDay;
    daily(std::nullopt, 9000, 0, std::nullopt);  // a day without a Codex reading
    EXPECT_EQ(store().estimatedWeeklyBudgetTokens(), 50000);
    now = now + kDay;
    daily(60, 16000);  // the window's first and last rows: 15000 tokens for 40 %
    EXPECT_EQ(store().estimatedWeeklyBudgetTokens(), 37500);

    // The first row of the next window pairs with nothing yet: the last window still
    // answers. Its tokens count from the new window's start.
    now = now + kDay;
    daily(5, 2000, 0, kReset + 604800);
    EXPECT_EQ(store().estimatedWeeklyBudgetTokens(), 37500);
    now = now + kDay;
    daily(15, 6000, 0, kReset + 604800);
    EXPECT_EQ(store().estimatedWeeklyBudgetTokens(), 40000);

    // A window whose percent did not rise gives no estimate of its own.
    now = now + kDay;
    daily(0, 0, 0, kReset + 2 * 604800);
    now = now + kDay;
    daily(0.4, 800, 0, kReset + 2 * 604800);
    EXPECT_EQ(store().estimatedWeeklyBudgetTokens(), 40000);
}

TEST_F(History, DailyRowWithoutACodexReadingStoresNoPercent) {
    daily(std::nullopt, 0, 2.5, std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM snapshots WHERE used_percent IS NULL;"), 1);
    EXPECT_TRUE(store().recent(90).empty());
    EXPECT_EQ(values(store().recentDailyCost(90)), std::vector<double>{2.5});
}

TEST_F(History, TheDaysCostFollowsTheDayOnItsRow) {
    const Date morning = now;
    daily(10, 100, 0.5);
    store().backfill({{now + 60, 11, kReset}});
    store().updateDailyCost(morning - 3600, 3.25);  // the row lies in this day
    EXPECT_EQ(values(store().recentDailyCost(90)), std::vector<double>{3.25});
    store().updateDailyCost(morning + 60, 9.0);  // a later day: the row is not its own
    EXPECT_EQ(values(store().recentDailyCost(90)), std::vector<double>{3.25});
    EXPECT_EQ(count("SELECT COUNT(*) FROM snapshots WHERE daily_cost_usd IS NOT NULL;"), 1);

    now = now + kDay;
    daily(20, 200, 1.0);
    store().updateDailyCost(now - 3600, 4.0);  // only the newest row follows its day
    EXPECT_EQ(values(store().recentDailyCost(90)), (std::vector<double>{3.25, 4.0}));
}

// An ordinary week: Codex is used every day from nine, so each day's logs carry a fresh
// sample, and the application publishes a few times a day. Every day gets its row.
TEST_F(History, EveryDayOfOrdinaryUseGetsItsDailyRow) {
    for (int day = 0; day < 7; ++day) {
        const double nine = kT0 + day * kDay;
        for (double hours : {0.5, 4.0, 9.0}) {
            now = Date{nine + hours * 3600};
            store().backfill({{Date{nine}, 10.0 * day, std::nullopt}});
            daily(10.0 * day + hours, 1000 * (day + 1), 1.0 + day);
        }
    }
    EXPECT_EQ(values(store().recentDailyCost(90)), (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(store().estimatedWeeklyBudgetTokens().has_value());
}

// The same with a real day of Codex logs: sessions from late morning to the evening, one
// of them running on past midnight. The morning after, the newest sample is minutes old,
// yet the day's row is written.
TEST_F(History, RealDayOfCodexLogsStillGetsItsDailyRow) {
    const std::filesystem::path logs = std::filesystem::path(VT_REAL_CORPUS) / "codex" / "madshn-localpush" / "sessions";
    if (!std::filesystem::exists(logs)) GTEST_SKIP() << "real logs not found at " << logs;
    Engine engine(std::vector<ToolRoot>{{logs.string(), ToolKind::codex}}, (folder / "cache.sqlite").string());
    std::vector<SnapshotStore::Sample> samples;
    const Engine::Snapshot snapshot = engine.rescan(false);  // the sessions live as long as it does
    for (const SessionResult& session : snapshot.sessions())
        for (const auto& [day, sample] : session.rlDaily) samples.push_back({sample.ts, sample.usedPercent, sample.resetsAt});
    ASSERT_GE(samples.size(), 5u);

    now = Date{1771837200};  // 2026-02-23 09:00 UTC, before the first session
    daily(0, 0, 0.5);
    now = Date{1771923600};  // 09:00 the next day
    double newest = 0;
    for (const auto& sample : samples) newest = std::max(newest, sample.ts.epoch);
    EXPECT_LT(now.epoch - newest, SnapshotStore::dailyRowGap);
    store().backfill(samples);
    daily(12, 34'000'000, 7.5);
    EXPECT_EQ(values(store().recentDailyCost(90)), (std::vector<double>{0.5, 7.5}));
}

// The rows are the only copy of the history: garbage at the path is kept aside, never
// deleted, and the history starts again beside it; the database is private.
TEST_F(History, GarbageAtThePathIsSetAsideAndANewHistoryStarted) {
    const std::string garbage(4096, 'x');
    std::ofstream(path(), std::ios::binary) << garbage;
    store().backfill({{Date{kT0 - kDay}, 8, std::nullopt}});
    daily(10, 100, 1.0);
    EXPECT_EQ(values(store().recent(90)), (std::vector<double>{8, 10}));
    EXPECT_EQ(values(store().recentDailyCost(90)), (std::vector<double>{1.0}));
    std::ifstream in(path() + ".corrupt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
    EXPECT_EQ(std::filesystem::status(path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A history whose header and schema are intact opens; a damaged page shows at the first
// read or write that reaches it. The file is kept aside then, and a new history started
// with every row the damaged one still gives: damage to the Codex readings' table costs
// the rows on its damaged pages, never the Claude samples. The publish that found it goes
// on in the new file, and the next start reads that file.
TEST_F(History, DamageCostsOnlyTheRowsOnTheDamagedPages) {
    struct Case {
        std::string name;
        std::function<void(const std::string&)> damage;
        std::function<bool(int64_t)> readingsKept;  // of the 2000
        bool writtenBeforeFound;  // the publish's first writes reached the file before the damage showed
    };
    const Case cases[] = {
        {"the readings' root page, found by a write", [](const std::string& file) { test::damageRootPage(file, "snapshots"); },
         [](int64_t rows) { return rows == 0; }, false},
        {"a leaf amid the readings, found by the read that looks for the newest daily row",
         [](const std::string& file) { test::damageMiddleLeaf(file, "snapshots"); },
         [](int64_t rows) { return rows > 1500 && rows < 2000; }, true},
        {"the readings' index, found by a write",
         [](const std::string& file) { test::damageRootPage(file, "sqlite_autoindex_snapshots_1"); },
         [](int64_t rows) { return rows == 2000; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (folder / "snapshots.sqlite").string();
        std::filesystem::remove(file);
        std::filesystem::remove(file + ".corrupt");
        fillHistory(file);
        c.damage(file);
        const std::string damaged = test::readFile(file);
        const auto rows = [&](sqlite::Sql sql) {
            sqlite::Database db = sqlite::Database::open(file, sqlite::Database::Mode::readOnly);
            sqlite::Statement statement = db.prepare(sql);
            return statement.step() == sqlite::Step::row ? statement.columnInt64(0) : -1;
        };

        SnapshotStore store(file, [this] { return now; });
        EXPECT_FALSE(store.setAside());  // the open cannot tell
        // One publish: its samples, its daily row, its reads.
        const std::vector<SnapshotStore::Sample> latest = {{Date{kT0 - 2 * kDay}, 40, kReset},
                                                           {Date{kT0 - kDay}, 45, kReset}};
        const auto publish = [&] {
            store.backfill(latest);
            store.recordClaudeIfDue(60, std::nullopt, now);
            store.recordDailyIfDue(50, kReset, 1000, "plus", 2.5);
            return store.recent(3);
        };
        EXPECT_EQ(values(publish()), (std::vector<double>{40, 45, 50}));
        EXPECT_EQ(store.setAside(), file + ".corrupt");
        EXPECT_EQ(test::readFile(file + ".corrupt") == damaged, !c.writtenBeforeFound);
        EXPECT_FALSE(store.writeFailure());
        EXPECT_EQ(store.recentClaude(90, now).size(), 49u);  // all 48, and the publish's
        EXPECT_EQ(values(store.recentDailyCost(90)), (std::vector<double>{2.5}));

        const int64_t kept = rows(kOldReadings);
        EXPECT_TRUE(c.readingsKept(kept)) << kept;
        EXPECT_EQ(rows("SELECT COUNT(*) FROM claude_samples;"), 49);
        SnapshotStore nextStart(file);
        EXPECT_FALSE(nextStart.setAside());
        EXPECT_EQ(values(nextStart.recent(3)), (std::vector<double>{40, 45, 50}));
    }
}

// The writes of one publish, with the day's cost as it stands.
void publish(SnapshotStore& store, const std::vector<SnapshotStore::Sample>& samples, double claude, Date now,
             double cost) {
    store.backfill(samples);
    store.recordClaudeIfDue(claude, std::nullopt, now);
    store.recordDailyIfDue(samples.back().pct, kReset, 1000, "plus", cost);
    store.updateDailyCost(now - 3600, cost);
}

// A disk that fills while the application runs (here: no file of this process may grow
// at all) takes no row. The rows wait in memory and the history answers with them, so
// that the trends, the day's cost and the budget follow the readings as if they had been
// written; the store says why they wait. Once the disk has room, the next write takes them
// all along, and the next start reads them.
TEST_F(History, RowsTheFullDiskRefusesWaitAndAreWrittenOnceThereIsRoom) {
    publish(store(), {{now - kDay, 20, kReset}}, 30, now - kDay, 1.0);
    const std::string before = test::readFile(path());
    now = now + kDay;
    {
        test::FullDisk disk;
        publish(store(), {{now - 60, 25, kReset}}, 35, now, 3.0);
        EXPECT_EQ(store().writeFailure(), "disk I/O error");
        store().updateDailyCost(now - 3600, 4.5);  // the day goes on
        store().recordClaudeIfDue(36, 10, now + 3600);
        EXPECT_EQ(values(store().recent(90)), (std::vector<double>{20, 20, 25, 25}));
        EXPECT_EQ(values(store().recentDailyCost(90)), (std::vector<double>{1.0, 4.5}));
        EXPECT_EQ(values(store().recentClaude(90, now + 3600)), (std::vector<double>{30, 35, 36}));
        EXPECT_EQ(store().estimatedWeeklyBudgetTokens(), std::nullopt);  // no rise in percent between the rows
    }
    EXPECT_TRUE(test::readFile(path()) == before);  // nothing reached the file

    now = now + 2 * 3600;
    store().backfill({{now - 60, 26, kReset}});  // the next publish finds room
    EXPECT_EQ(store().writeFailure(), std::nullopt);
    SnapshotStore nextStart(path());
    EXPECT_EQ(values(nextStart.recent(90)), (std::vector<double>{20, 20, 25, 25, 26}));
    EXPECT_EQ(values(nextStart.recentDailyCost(90)), (std::vector<double>{1.0, 4.5}));
    EXPECT_EQ(values(nextStart.recentClaude(90, now)), (std::vector<double>{30, 35, 36}));
}

// No room at the first start: the file is made without its tables. The run's rows wait
// in memory; the tables are made at the first write that finds room, and the rows go
// into them. When the application quits before that, the next start (with room) writes
// the day's row, which is still due.
TEST_F(History, TablesTheFirstStartHadNoRoomForAreMadeWhenThereIs) {
    const std::vector<SnapshotStore::Sample> samples = {{now - 60, 12, kReset}};
    {
        test::FullDisk disk;
        publish(store(), samples, 40, now, 2.0);
        EXPECT_EQ(store().writeFailure(), "disk I/O error");
        EXPECT_EQ(values(store().recent(90)), (std::vector<double>{12, 12}));
        EXPECT_EQ(values(store().recentClaude(90, now)), std::vector<double>{40});
        EXPECT_EQ(std::filesystem::file_size(path()), 0u);

        SnapshotStore quitBeforeRoom(path(), [this] { return now; });
        publish(quitBeforeRoom, samples, 40, now, 2.0);
    }
    SnapshotStore nextStart(path(), [this] { return now + 60; });
    publish(nextStart, samples, 41, now + 60, 2.5);
    EXPECT_EQ(values(nextStart.recentDailyCost(90)), std::vector<double>{2.5});

    now = now + 120;
    store().backfill(samples);  // room again: the first store's rows join the file
    EXPECT_EQ(store().writeFailure(), std::nullopt);
    EXPECT_EQ(values(SnapshotStore(path()).recentClaude(90, now)), (std::vector<double>{40, 41}));
}

// Damage met on a full disk: the new history has no room for the readings the damaged one
// still gives. They wait in the file kept aside (the publish's own rows wait in memory, as
// on any full disk) and join the history at the first write that reaches it once there is
// room, in the running store or at the next start.
TEST_F(History, ReadingsOfADamagedHistoryMetOnAFullDiskJoinItOnceThereIsRoom) {
    const std::string aside = path() + ".corrupt";
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "a restart with room" : "room again in the running store");
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            std::filesystem::remove(entry.path());
        fillHistory(path());
        test::damageMiddleLeaf(path(), "snapshots");

        std::optional<SnapshotStore> history(std::in_place, path(), [this] { return now; });
        {
            test::FullDisk disk;
            publish(*history, {{now - 60, 40, kReset}}, 60, now, 2.5);
            EXPECT_EQ(history->setAside(), aside);
            EXPECT_EQ(history->uncarried(), aside);
            EXPECT_EQ(history->writeFailure(), "disk I/O error");
        }
        if (restart)
            history.emplace(path(), [this] { return now; });
        else
            publish(*history, {{now - 30, 41, kReset}}, 61, now, 2.6);
        EXPECT_EQ(history->uncarried(), std::nullopt);
        EXPECT_EQ(history->writeFailure(), std::nullopt);
        EXPECT_EQ(history->recentClaude(90, now).size(), restart ? 48u : 49u);
        const int64_t kept = count(kOldReadings);
        EXPECT_GT(kept, 1500);
        EXPECT_LT(kept, 2000);
    }
}

// While the disk is full, a change to a row the file holds (the day's cost on the day's
// row) waits in memory as a copy of that row: reads show the copy in place of the file's
// row, never both.
TEST_F(History, ARowWaitingInMemoryStandsInForTheFileRowOfItsTime) {
    daily(30, 1000, 1.0);
    test::FullDisk disk;
    store().updateDailyCost(now - 3600, 2.5);
    EXPECT_TRUE(store().writeFailure());
    EXPECT_EQ(values(store().recentDailyCost(90)), std::vector<double>{2.5});
    EXPECT_EQ(values(store().recent(90)), std::vector<double>{30});
}

// A history that cannot be opened at all keeps the run's rows in memory, says why, and
// makes nothing anywhere.
TEST(HistoryWithoutDatabase, AnUnopenableFileKeepsTheRunsRowsInMemory) {
    SnapshotStore store("/nonexistent-folder/deeper/snapshots.sqlite", [] { return Date{kT0}; });
    store.backfill({{Date{kT0 - 60}, 10, std::nullopt}});
    store.recordDailyIfDue(11, 5, 100, "", 1.0);
    EXPECT_EQ(values(store.recent(90)), (std::vector<double>{10, 11}));
    EXPECT_EQ(values(store.recentDailyCost(90)), std::vector<double>{1.0});
    ASSERT_TRUE(store.writeFailure());
    EXPECT_NE(store.writeFailure()->find("No such file or directory"), std::string::npos) << *store.writeFailure();
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-folder"));
}
