#include "VellumtideCore/Sqlite.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <functional>
#include <limits>

#include "core/TempFolder.hpp"

using vt::sqlite::ColumnType;
using vt::sqlite::Database;
using vt::sqlite::Statement;
using vt::sqlite::Step;

namespace {
Database openTable(const std::string& path) {
    Database db = Database::open(path);
    EXPECT_TRUE(db);
    EXPECT_TRUE(db.exec("CREATE TABLE t(v);"));
    return db;
}
}  // namespace

TEST(Sqlite, EveryBoundValueReadsBackWithItsType) {
    vt::test::TempFolder temp;
    Database db = openTable((temp / "db.sqlite").string());
    const std::string text = std::string("naïve 日本 ") + '\0' + "after NUL";
    const std::string blob("\x00\xff\x01", 3);

    // One statement, prepared once, reused for every row.
    Statement insert = db.prepare("INSERT INTO t(v) VALUES(?);");
    ASSERT_TRUE(insert);
    const std::function<bool(Statement&)> binds[] = {
        [](Statement& s) { return s.bindInt64(1, std::numeric_limits<int64_t>::min()); },
        [](Statement& s) { return s.bindInt64(1, std::numeric_limits<int64_t>::max()); },
        [](Statement& s) { return s.bindDouble(1, 0.1 + 0.2); },
        [&](Statement& s) { return s.bindText(1, text); },
        [&](Statement& s) { return s.bindBlob(1, blob); },
        [](Statement& s) { return s.bindBlob(1, {}); },
        [](Statement& s) { return s.bindNull(1); },
        // Bound text is data, whatever it looks like.
        [](Statement& s) { return s.bindText(1, "x'); DROP TABLE t; --"); },
    };
    for (const auto& bind : binds) {
        insert.reset();
        ASSERT_TRUE(bind(insert));
        ASSERT_EQ(insert.step(), Step::done);
    }

    Statement select = db.prepare("SELECT v FROM t ORDER BY rowid;");
    const auto next = [&] { return select.step() == Step::row; };
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnInt64(0), std::numeric_limits<int64_t>::min());
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnInt64(0), std::numeric_limits<int64_t>::max());
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnType(0), ColumnType::real);
    EXPECT_EQ(std::bit_cast<uint64_t>(select.columnDouble(0)), std::bit_cast<uint64_t>(0.1 + 0.2));
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnType(0), ColumnType::text);
    EXPECT_EQ(select.columnText(0), text);
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnType(0), ColumnType::blob);
    EXPECT_EQ(select.columnBlob(0), blob);
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnType(0), ColumnType::blob);
    EXPECT_TRUE(select.columnBlob(0).empty());
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnType(0), ColumnType::null);
    EXPECT_EQ(select.columnText(0), std::nullopt);
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnText(0), "x'); DROP TABLE t; --");
    EXPECT_EQ(select.step(), Step::done);
}

TEST(Sqlite, FailuresGiveClosedHandlesThatDoNothing) {
    vt::test::TempFolder temp;
    const std::string missing = (temp / "missing.sqlite").string();
    Database readOnlyMissing = Database::open(missing, Database::Mode::readOnly);
    EXPECT_FALSE(readOnlyMissing);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(Database::open((temp / "no" / "such" / "folder.sqlite").string()));

    Database closed;
    EXPECT_FALSE(closed.exec("CREATE TABLE t(v);"));
    Statement none = closed.prepare("SELECT 1;");
    EXPECT_FALSE(none);
    EXPECT_FALSE(none.bindInt64(1, 1));
    EXPECT_EQ(none.step(), Step::error);
    EXPECT_EQ(none.columnText(0), std::nullopt);
    none.reset();

    Database db = openTable((temp / "db.sqlite").string());
    EXPECT_FALSE(db.prepare("SELEKT nonsense;"));
    EXPECT_FALSE(db.exec("INSERT INTO missing_table VALUES(1);"));
}

TEST(Sqlite, AReadOnlyDatabaseReadsButNeverWrites) {
    vt::test::TempFolder temp;
    const std::string path = (temp / "db.sqlite").string();
    {
        Database db = openTable(path);
        ASSERT_TRUE(db.exec("INSERT INTO t(v) VALUES(42);"));
    }
    Database db = Database::open(path, Database::Mode::readOnly);
    ASSERT_TRUE(db);
    Statement select = db.prepare("SELECT v FROM t;");
    ASSERT_EQ(select.step(), Step::row);
    EXPECT_EQ(select.columnInt64(0), 42);
    EXPECT_FALSE(db.exec("INSERT INTO t(v) VALUES(1);"));
}

TEST(Sqlite, FailuresLeaveTheirErrorText) {
    vt::test::TempFolder temp;
    const Database missing = Database::open((temp / "missing.sqlite").string(), Database::Mode::readOnly);
    EXPECT_NE(missing.lastError().find("unable to open"), std::string::npos) << missing.lastError();

    Database db = openTable((temp / "db.sqlite").string());
    EXPECT_EQ(db.lastError(), "");
    EXPECT_FALSE(db.exec("INSERT INTO missing_table VALUES(1);"));
    EXPECT_NE(db.lastError().find("missing_table"), std::string::npos) << db.lastError();
    EXPECT_FALSE(db.prepare("SELEKT nonsense;"));
    EXPECT_NE(db.lastError().find("SELEKT"), std::string::npos) << db.lastError();

    ASSERT_TRUE(db.exec("CREATE TABLE u(v UNIQUE);"));
    Statement insert = db.prepare("INSERT INTO u(v) VALUES(1);");
    EXPECT_EQ(insert.step(), Step::done);
    insert.reset();
    EXPECT_EQ(insert.step(), Step::error);
    EXPECT_NE(insert.lastError().find("UNIQUE"), std::string::npos) << insert.lastError();
}

TEST(Sqlite, StatementsMayOutliveTheirClosedDatabase) {
    vt::test::TempFolder temp;
    Statement select;
    {
        Database db = openTable((temp / "db.sqlite").string());
        select = db.prepare("SELECT v FROM t;");
        ASSERT_TRUE(select);
        db.close();
        EXPECT_FALSE(db);
    }
    select.finalize();  // completes the deferred close; sanitizers see no leak
    EXPECT_FALSE(select);
}
