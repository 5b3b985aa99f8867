/*
 * Tests a wrapper over SQLite: Database handles opened in several modes, Statement handles that
 * bind, step, read columns, reset and finalize, and the error text both keep. Failed opens give
 * closed handles, and every call on those fails without effect. The own-database opens (openOwn,
 * replaceDamaged) refuse a symbolic link at the name and move aside what cannot be a database,
 * with its journal, before making a new file. Each test works inside its own TempFolder, which is
 * deleted with everything in it at the end of the test.
 */
#include "VellumtideCore/Sqlite.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>

#include "core/TempFolder.hpp"

using vt::sqlite::ColumnType;
using vt::sqlite::Database;
using vt::sqlite::Statement;
using vt::sqlite::Step;

namespace {
// Opens the path in the default mode, which creates the file, and makes table t with one untyped
// column. It uses EXPECT rather than ASSERT, so a failure is recorded and the handle is still
// returned; calls on a closed handle just fail, as tested below.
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
    // Multibyte characters plus an embedded NUL: reading this back whole shows the length is
    // passed explicitly and the text is not cut at the NUL.
    const std::string text = std::string("naïve 日本 ") + '\0' + "after NUL";
    // The length is given because the blob starts with a NUL byte, which would otherwise end the
    // string at once.
    const std::string blob("\x00\xff\x01", 3);

    // One statement, prepared once, reused for every row.
    Statement insert = db.prepare("INSERT INTO t(v) VALUES(?);");
    ASSERT_TRUE(insert);
    // Each lambda fills parameter 1 for one row. The rows are read back by rowid in this same
    // order, eight in all.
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
        // A reset before each bind lets the one prepared statement run again after its last step
        // returned done.
        insert.reset();
        ASSERT_TRUE(bind(insert));
        ASSERT_EQ(insert.step(), Step::done);
    }

    Statement select = db.prepare("SELECT v FROM t ORDER BY rowid;");
    // Steps one row and tells whether a row came, so each ASSERT stops the test if rows run out
    // early.
    const auto next = [&] { return select.step() == Step::row; };
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnInt64(0), std::numeric_limits<int64_t>::min());
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnInt64(0), std::numeric_limits<int64_t>::max());
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnType(0), ColumnType::real);
    // Bit patterns are compared, so the double has to come back exactly, not just close.
    EXPECT_EQ(std::bit_cast<uint64_t>(select.columnDouble(0)), std::bit_cast<uint64_t>(0.1 + 0.2));
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnType(0), ColumnType::text);
    EXPECT_EQ(select.columnText(0), text);
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnType(0), ColumnType::blob);
    EXPECT_EQ(select.columnBlob(0), blob);
    ASSERT_TRUE(next());
    // An empty blob is still stored with type blob, not turned into NULL.
    EXPECT_EQ(select.columnType(0), ColumnType::blob);
    EXPECT_TRUE(select.columnBlob(0).empty());
    ASSERT_TRUE(next());
    EXPECT_EQ(select.columnType(0), ColumnType::null);
    // A NULL column reads as nullopt text, which is kept apart from an empty string.
    EXPECT_EQ(select.columnText(0), std::nullopt);
    ASSERT_TRUE(next());
    // The text that looks like SQL came back as an ordinary value, and the select itself ran, so
    // table t is still there.
    EXPECT_EQ(select.columnText(0), "x'); DROP TABLE t; --");
    EXPECT_EQ(select.step(), Step::done);
}

TEST(Sqlite, FailuresGiveClosedHandlesThatDoNothing) {
    vt::test::TempFolder temp;
    const std::string missing = (temp / "missing.sqlite").string();
    // A read-only open of a missing file fails, and the next check shows it also leaves no file
    // behind.
    Database readOnlyMissing = Database::open(missing, Database::Mode::readOnly);
    EXPECT_FALSE(readOnlyMissing);
    EXPECT_FALSE(std::filesystem::exists(missing));
    // Open does not create missing parent folders; it fails instead.
    EXPECT_FALSE(Database::open((temp / "no" / "such" / "folder.sqlite").string()));

    // A default-constructed Database is closed. Preparing on it gives a closed Statement whose
    // bind returns false, whose step returns error, whose column reads nullopt, and whose reset
    // does nothing.
    Database closed;
    EXPECT_FALSE(closed.exec("CREATE TABLE t(v);"));
    Statement none = closed.prepare("SELECT 1;");
    EXPECT_FALSE(none);
    EXPECT_FALSE(none.bindInt64(1, 1));
    EXPECT_EQ(none.step(), Step::error);
    EXPECT_EQ(none.columnText(0), std::nullopt);
    none.reset();

    Database db = openTable((temp / "db.sqlite").string());
    // An open database still fails, with false, on SQL it cannot parse and on a table that does
    // not exist.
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
    // A write through the read-only handle returns false even though reads through it work.
    EXPECT_FALSE(db.exec("INSERT INTO t(v) VALUES(1);"));
}

TEST(Sqlite, FailuresLeaveTheirErrorText) {
    vt::test::TempFolder temp;
    const Database missing = Database::open((temp / "missing.sqlite").string(), Database::Mode::readOnly);
    // The text SQLite gives for the failed open is kept on the closed handle.
    EXPECT_NE(missing.lastError().find("unable to open"), std::string::npos) << missing.lastError();

    Database db = openTable((temp / "db.sqlite").string());
    // A database whose calls have all succeeded has empty error text.
    EXPECT_EQ(db.lastError(), "");
    EXPECT_FALSE(db.exec("INSERT INTO missing_table VALUES(1);"));
    // Each failure replaces the error text, and the text names what went wrong: first the missing
    // table, then the misspelt keyword.
    EXPECT_NE(db.lastError().find("missing_table"), std::string::npos) << db.lastError();
    EXPECT_FALSE(db.prepare("SELEKT nonsense;"));
    EXPECT_NE(db.lastError().find("SELEKT"), std::string::npos) << db.lastError();

    ASSERT_TRUE(db.exec("CREATE TABLE u(v UNIQUE);"));
    Statement insert = db.prepare("INSERT INTO u(v) VALUES(1);");
    EXPECT_EQ(insert.step(), Step::done);
    insert.reset();
    // The second run inserts the same value into a UNIQUE column. The failure shows as error from
    // step, and the text is kept on the statement itself.
    EXPECT_EQ(insert.step(), Step::error);
    EXPECT_NE(insert.lastError().find("UNIQUE"), std::string::npos) << insert.lastError();
}

TEST(Sqlite, StatementsMayOutliveTheirClosedDatabase) {
    vt::test::TempFolder temp;
    // Declared outside the scope so that it outlives the database it was prepared on.
    Statement select;
    {
        Database db = openTable((temp / "db.sqlite").string());
        select = db.prepare("SELECT v FROM t;");
        ASSERT_TRUE(select);
        // The database is closed while the statement is still prepared; the database handle turns
        // false at once.
        db.close();
        EXPECT_FALSE(db);
    }
    select.finalize();  // completes the deferred close; sanitizers see no leak
    EXPECT_FALSE(select);
}

namespace {
// Uses lstat, so a link's own bits are read and its target's are not. A missing path gives 0,
// which never matches 0600.
mode_t permissionBits(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}
}  // namespace

// Our databases hold first prompts and paths: nobody else may read them or their journals.
TEST(Sqlite, OwnDatabasesAndTheirJournalsArePrivate) {
    vt::test::TempFolder temp;
    const std::filesystem::path path = temp / "db.sqlite";
    Database db = openTable(path.string());
    EXPECT_EQ(permissionBits(path), 0600u);
    // BEGIN with no COMMIT keeps the transaction open, so the journal file exists at the next
    // check. Its bits are checked as well as the database's.
    ASSERT_TRUE(db.exec("BEGIN; INSERT INTO t(v) VALUES(randomblob(100000));"));
    EXPECT_EQ(permissionBits(temp / "db.sqlite-journal"), 0600u);
    ASSERT_TRUE(db.exec("COMMIT;"));
    db.close();

    // One an earlier version left readable is made private at the next open.
    ::chmod(path.c_str(), 0644);
    // A plain open in the default mode is enough to narrow the file back to 0600.
    EXPECT_TRUE(Database::open(path.string()));
    EXPECT_EQ(permissionBits(path), 0600u);
}

// A link planted at a database's name is refused, dangling or not: nothing is created or
// written where it points, and the link stays. Links in the folders above are the user's.
TEST(Sqlite, ALinkAtAnOwnDatabaseNameIsNotFollowed) {
    namespace fs = std::filesystem;
    vt::test::TempFolder temp;
    fs::create_directory(temp / "elsewhere");
    {
        // The scope closes the target at once; what is left is an existing, real database file.
        Database target = openTable((temp / "elsewhere" / "existing.sqlite").string());
    }
    // One link points at a name where nothing exists, the other at the database just made.
    const std::pair<std::string, fs::path> links[] = {
        {"dangling", temp / "elsewhere" / "made.sqlite"},
        {"to a database", temp / "elsewhere" / "existing.sqlite"},
    };
    for (const auto& [name, target] : links) {
        SCOPED_TRACE(name);
        const fs::path link = temp / "db.sqlite";
        // Clears the last round's link. std::filesystem::remove on a link removes the link, not
        // its target.
        fs::remove(link);
        fs::create_symlink(target, link);
        const auto before = fs::exists(target) ? fs::last_write_time(target) : fs::file_time_type();
        std::optional<std::string> setAside;
        // openOwn reports in setAside where it moved a damaged file. It stays empty here, since
        // nothing was moved.
        Database db = Database::openOwn(link.string(), setAside);
        EXPECT_FALSE(db);
        EXPECT_NE(db.lastError().find("symbolic link"), std::string::npos) << db.lastError();
        EXPECT_FALSE(setAside);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(fs::read_symlink(link), target);
        if (name == "dangling") {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        } else {
            // The target's write time is unchanged, so nothing was written through the link.
            EXPECT_EQ(fs::last_write_time(target), before);
        }
    }

    // A link in a folder above the file is followed: a plain open through it creates the file in
    // the linked folder.
    fs::create_directory_symlink(temp / "elsewhere", temp / "linked");
    Database throughLinkedFolder = openTable((temp / "linked" / "new.sqlite").string());
    EXPECT_TRUE(fs::exists(temp / "elsewhere" / "new.sqlite"));
}

// Whatever lies at an own database's name and cannot be one is moved aside, never
// deleted, and a new database takes its place; a database that is merely busy stays.
TEST(Sqlite, AnUnreadableOwnDatabaseIsSetAsideAndMadeAfresh) {
    namespace fs = std::filesystem;
    vt::test::TempFolder temp;
    const fs::path path = temp / "db.sqlite";
    // 5000 copies of one byte: a file with no SQLite header.
    const std::string garbage(5000, '\x5a');
    struct Case {
        std::string name;
        std::function<void()> make;
        fs::path expected;
    };
    // The three cases run in order, and earlier set-aside entries stay in place. So the names
    // count up: ".corrupt", then ".corrupt-1", then ".corrupt-2". Nothing is overwritten.
    const Case cases[] = {
        {"random bytes", [&] { std::ofstream(path, std::ios::binary) << garbage; }, temp / "db.sqlite.corrupt"},
        {"a folder", [&] { fs::create_directory(path); }, temp / "db.sqlite.corrupt-1"},
        {"a FIFO", [&] { ::mkfifo(path.c_str(), 0600); }, temp / "db.sqlite.corrupt-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the new database made by the previous round before the next kind of entry is
        // made.
        fs::remove(path);
        c.make();
        // The kind of entry is taken before the open, so the moved entry can be checked to be that
        // same kind: a regular file, a folder or a FIFO.
        const fs::file_type type = fs::symlink_status(path).type();
        std::optional<std::string> setAside;
        Database db = Database::openOwn(path.string(), setAside);
        ASSERT_TRUE(db) << db.lastError();
        EXPECT_EQ(setAside, c.expected.string());
        EXPECT_EQ(fs::symlink_status(c.expected).type(), type);
        EXPECT_TRUE(db.exec("CREATE TABLE t(v);"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    }
    // The first set-aside file still holds the same 5000 bytes, so it was moved, not rewritten.
    std::ifstream kept(temp / "db.sqlite.corrupt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), garbage);

    // A database another connection holds locked is only busy.
    Database locker = Database::open(path.string());
    // Exclusive locking mode with an open write transaction keeps the last new database locked
    // against every other connection.
    ASSERT_TRUE(locker.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO t(v) VALUES(1);"));
    std::optional<std::string> setAside;
    // Against the locked file openOwn moves nothing aside, does not report damage, and leaves the
    // regular file at its name.
    Database busy = Database::openOwn(path.string(), setAside);
    EXPECT_FALSE(setAside);
    EXPECT_FALSE(busy.lastErrorIsDamage());
    EXPECT_TRUE(fs::is_regular_file(path));
}

// A writer that dies amid a transaction leaves its journal beside the file, which then
// holds pages of the unfinished transaction: only the journal tells what they held before.
// A file set aside takes its journal along, so that the copy reads as it stood before that
// transaction, and nothing of it is left at the name for the new database.
TEST(Sqlite, ADatabaseSetAsideTakesItsJournalAlong) {
    namespace fs = std::filesystem;
    vt::test::TempFolder temp;
    const std::string path = (temp / "db.sqlite").string();
    {
        Database db = openTable(path);
        // 100 rows, each "before" followed by 500 hex digits from 250 random bytes, so each row is
        // 506 characters and the table spans many pages.
        ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                            "INSERT INTO t(v) SELECT 'before' || hex(randomblob(250)) FROM n;"));
    }
    // The child writes and never commits. Then _exit ends it without running destructors, so the
    // connection is never closed and the journal stays beside the file.
    if (const pid_t writer = ::fork(); writer == 0) {
        // A cache of one page spills the changed pages into the file before the commit.
        Database db = Database::open(path);
        // substr(v, 7) drops the six letters of "before", and "after!" takes their place, so each
        // row keeps its length and changes in place.
        db.exec("PRAGMA cache_size = 1; BEGIN; UPDATE t SET v = 'after!' || substr(v, 7);");
        ::_exit(0);
    } else {
        int status = 0;
        // The parent waits for the child, so the journal is in place before the checks.
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    }
    ASSERT_TRUE(fs::exists(path + "-journal"));

    std::optional<std::string> setAside;
    Database fresh = Database::replaceDamaged(path, setAside);
    ASSERT_TRUE(fresh) << fresh.lastError();
    ASSERT_EQ(setAside, path + ".corrupt");
    EXPECT_FALSE(fs::exists(path + "-journal"));
    EXPECT_TRUE(fs::exists(*setAside + "-journal"));
    // The new database has an empty schema: nothing of the old file or its journal reached it.
    Statement tables = fresh.prepare("SELECT count(*) FROM sqlite_schema;");
    ASSERT_EQ(tables.step(), Step::row);
    EXPECT_EQ(tables.columnInt64(0), 0);

    // Read in setAside mode, with its journal moved beside it, the copy gives back all 100 rows as
    // "before", as they stood before the update.
    Database copy = Database::open(*setAside, Database::Mode::setAside);
    Statement before = copy.prepare("SELECT count(*) FROM t WHERE v LIKE 'before%';");
    ASSERT_EQ(before.step(), Step::row) << before.lastError();
    EXPECT_EQ(before.columnInt64(0), 100);
}
