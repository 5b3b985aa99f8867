#include "VellumtideCore/OwnDatabase.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "VellumtideCore/Diagnostics.hpp"
#include "core/DamagedDatabase.hpp"
#include "core/DiskFaults.hpp"
#include "core/FullDisk.hpp"
#include "core/TempFolder.hpp"
#include "core/TestFiles.hpp"

using vt::sqlite::OwnDatabase;
using vt::sqlite::Statement;

namespace {

// Two tables, as a store keeps them: notes by a text key, marks by time.
OwnDatabase::Schema schema() {
    return {{{"CREATE TABLE IF NOT EXISTS notes(id TEXT PRIMARY KEY, body TEXT);", "SELECT * FROM notes ORDER BY rowid;",
              "SELECT * FROM notes ORDER BY rowid DESC;", "INSERT OR IGNORE INTO notes VALUES(?,?);"},
             {"CREATE TABLE IF NOT EXISTS marks(ts REAL PRIMARY KEY, value REAL);", "SELECT * FROM marks ORDER BY rowid;",
              "SELECT * FROM marks ORDER BY rowid DESC;", "INSERT OR IGNORE INTO marks VALUES(?,?);"}},
            {}};
}

constexpr int kNotes = 400;
constexpr int kMarks = 48;

std::string noteId(int i) { return "note-" + std::to_string(1000 + i); }

bool addNote(OwnDatabase& db, int i) {
    return db.run("INSERT OR REPLACE INTO notes VALUES(?,?);", [i](Statement& insert) {
        return insert.bindText(1, noteId(i)) && insert.bindText(2, std::string(200, char('a' + i % 26)));
    });
}

// The ids of the notes, in their order, and the number of marks.
std::vector<std::string> notes(OwnDatabase& db) {
    std::vector<std::string> ids;
    db.run("SELECT id FROM notes ORDER BY id;", {}, [&](const Statement& row) { ids.emplace_back(*row.columnText(0)); });
    return ids;
}
int marks(OwnDatabase& db) {
    int count = 0;
    db.run("SELECT count(*) FROM marks;", {}, [&](const Statement& row) { count = int(row.columnInt64(0)); });
    return count;
}

// A file with kNotes notes and kMarks marks an hour apart.
void fill(const std::filesystem::path& file) {
    OwnDatabase db(file.string(), "test store", schema());
    ASSERT_TRUE(db.begin());
    for (int i = 0; i < kNotes; ++i) addNote(db, i);
    for (int i = 0; i < kMarks; ++i)
        db.run("INSERT INTO marks VALUES(?,?);",
               [i](Statement& insert) { return insert.bindDouble(1, 1.75e9 + i * 3600.0) && insert.bindDouble(2, i); });
    ASSERT_TRUE(db.commit()) << db.lastError();
}

struct Notes : ::testing::Test {
    vt::test::TempFolder folder;
    std::filesystem::path file = folder / "store.sqlite";
    std::vector<std::string> reports;
    void SetUp() override {
        vt::Diagnostics::setHandler([this](vt::Diagnostics::Topic, std::string_view text) { reports.emplace_back(text); });
    }
    void TearDown() override { vt::Diagnostics::setHandler(nullptr); }
};

}  // namespace

// A damaged page of one table costs that table the rows on it, and no more: every row the
// tables still give goes into the new file, read up to the damage and back from the end
// to it; the damaged file is kept as it was. The damage shows at whatever statement first
// reaches the page.
TEST_F(Notes, DamageCostsOnlyTheRowsOnTheDamagedPages) {
    struct Case {
        std::string name;
        std::function<void()> damage;
        std::function<bool(OwnDatabase&)> reach;  // the statement that meets it
        std::function<void(const std::vector<std::string>&)> expectNotes;
    };
    const auto read = [](OwnDatabase& db) { return db.run("SELECT * FROM notes ORDER BY rowid;"); };
    const Case cases[] = {
        {"the notes' root page, met by a read", [&] { vt::test::damageRootPage(file, "notes"); }, read,
         [](const std::vector<std::string>& ids) { EXPECT_TRUE(ids.empty()); }},
        {"a leaf in the middle of the notes, met by a read", [&] { vt::test::damageMiddleLeaf(file, "notes"); }, read,
         [](const std::vector<std::string>& ids) {
             EXPECT_GT(ids.size(), std::size_t(kNotes) * 3 / 4);
             EXPECT_LT(ids.size(), std::size_t(kNotes));
             EXPECT_EQ(ids.front(), noteId(0));
             EXPECT_EQ(ids.back(), noteId(kNotes - 1));
         }},
        {"the notes' index, met by a write", [&] { vt::test::damageRootPage(file, "sqlite_autoindex_notes_1"); },
         [](OwnDatabase& db) { return addNote(db, kNotes); },
         [](const std::vector<std::string>& ids) { EXPECT_EQ(ids.size(), std::size_t(kNotes)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        std::filesystem::remove(file.string() + ".corrupt");
        reports.clear();
        fill(file);
        c.damage();
        const std::string damaged = vt::test::readFile(file);

        OwnDatabase db(file.string(), "test store", schema());
        EXPECT_FALSE(db.setAside());  // the open cannot tell
        EXPECT_FALSE(c.reach(db));
        EXPECT_TRUE(db.lastErrorWasDamage());
        EXPECT_EQ(db.setAside(), file.string() + ".corrupt");
        EXPECT_EQ(vt::test::readFile(file.string() + ".corrupt"), damaged);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("test store unreadable, set aside as " + file.string() + ".corrupt"), std::string::npos)
            << reports[0];

        EXPECT_EQ(marks(db), kMarks);  // the other table loses nothing
        c.expectNotes(notes(db));
        EXPECT_TRUE(addNote(db, kNotes + 1));  // the store goes on in the new file
        OwnDatabase nextStart(file.string(), "test store", schema());
        EXPECT_EQ(marks(nextStart), kMarks);
        EXPECT_FALSE(nextStart.setAside());
    }
}

// A commit is where a transaction's changes reach the file, and where a disk may fail
// them. Damage met there sets the file aside like damage met anywhere else (the rows it
// holds go on in the new file); a full disk only fails the commit, and the file stays.
// Both roll the transaction back.
TEST_F(Notes, DamageMetAtACommitSetsTheFileAsideAndAFullDiskDoesNot) {
    struct Case {
        int result;
        bool setAside;
    };
    for (const Case& c : {Case{SQLITE_CORRUPT, true}, Case{SQLITE_FULL, false}}) {
        SCOPED_TRACE(sqlite3_errstr(c.result));
        std::filesystem::remove(file);
        std::filesystem::remove(file.string() + ".corrupt");
        fill(file);
        vt::test::DiskFaults faults;
        OwnDatabase db(file.string(), "test store", schema());
        ASSERT_TRUE(db.begin());
        EXPECT_TRUE(addNote(db, kNotes));
        faults.failNextCommit(c.result);
        EXPECT_FALSE(db.commit());
        EXPECT_EQ(db.lastError(), sqlite3_errstr(c.result));
        EXPECT_EQ(db.lastErrorWasDamage(), c.setAside);
        EXPECT_EQ(db.setAside().has_value(), c.setAside);
        EXPECT_EQ(std::filesystem::exists(file.string() + ".corrupt"), c.setAside);
        EXPECT_FALSE(db.inTransaction());

        EXPECT_EQ(notes(db).size(), std::size_t(kNotes));  // without the note of the failed commit
        EXPECT_EQ(marks(db), kMarks);
        ASSERT_TRUE(db.begin());  // and the next commit succeeds
        EXPECT_TRUE(addNote(db, kNotes));
        EXPECT_TRUE(db.commit()) << db.lastError();
        EXPECT_EQ(notes(db).size(), std::size_t(kNotes) + 1);
    }
}

// Once a statement of a transaction failed, SQLite may have rolled it back: the others
// are not tried (they would be written outside it), and the commit names that first
// failure and rolls back what the transaction wrote before it.
TEST_F(Notes, ATransactionFailsWholeAndNamesItsFirstFailure) {
    OwnDatabase db(file.string(), "test store", schema());
    ASSERT_TRUE(addNote(db, 1));
    ASSERT_TRUE(db.begin());
    EXPECT_TRUE(addNote(db, 2));
    EXPECT_FALSE(db.run("INSERT INTO notes VALUES(?,?);", [](Statement& insert) {
        return insert.bindText(1, noteId(1)) && insert.bindText(2, "again");
    }));
    EXPECT_FALSE(addNote(db, 3));  // untried
    EXPECT_FALSE(db.commit());
    EXPECT_NE(db.lastError().find("UNIQUE constraint failed"), std::string::npos) << db.lastError();
    EXPECT_FALSE(db.lastErrorWasDamage());
    EXPECT_EQ(notes(db), std::vector<std::string>{noteId(1)});
    EXPECT_TRUE(addNote(db, 4));  // one by one again
    EXPECT_FALSE(db.commit());    // nothing to commit
    EXPECT_EQ(notes(db).size(), 2u);
}

// A disk without room at the first start leaves the file without its tables; nothing is
// set aside, each statement fails in SQLite's words, and the tables are made before the
// first statement that finds room again.
TEST_F(Notes, TablesTheDiskHadNoRoomForAreMadeOnceItHas) {
    vt::test::FullDisk disk;
    OwnDatabase db(file.string(), "test store", schema());
    EXPECT_TRUE(db.isOpen());
    EXPECT_FALSE(addNote(db, 1));
    EXPECT_EQ(db.lastError(), "disk I/O error");
    EXPECT_FALSE(db.lastErrorWasDamage());
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "test store not opened: " + file.string() + ": disk I/O error");

    disk.roomAgain();
    EXPECT_TRUE(addNote(db, 2)) << db.lastError();
    EXPECT_FALSE(db.setAside());
    OwnDatabase nextStart(file.string(), "test store", schema());
    EXPECT_EQ(notes(nextStart), std::vector<std::string>{noteId(2)});
}

// The tables in memory: no file, nothing to set aside.
TEST(OwnDatabaseInMemory, KeepsRowsWithoutAFile) {
    vt::test::TempFolder folder;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    {
        OwnDatabase db(schema());
        EXPECT_TRUE(addNote(db, 1));
        EXPECT_EQ(notes(db), std::vector<std::string>{noteId(1)});
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    std::filesystem::current_path(before);
}
