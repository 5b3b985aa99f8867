#include "VellumtideCore/OwnDatabase.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// The notes a damaged file still gives: what a store with room carries over from it.
std::vector<std::string> notesStillGiven(const std::filesystem::path& damaged) {
    vt::test::TempFolder elsewhere;
    const std::filesystem::path copy = elsewhere / "store.sqlite";
    std::filesystem::copy_file(damaged, copy);
    OwnDatabase db(copy.string(), "test store", schema());
    db.run("SELECT * FROM notes ORDER BY rowid;");
    return notes(db);
}

bool removeNote(OwnDatabase& db, const std::string& id) {
    return db.run("DELETE FROM notes WHERE id = ?;", [&](Statement& erase) { return erase.bindText(1, id); });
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

// Damage met on a full disk: the new file has no room for the rows the damaged one still
// gives, so they wait in the copy set aside. That is told as it is, and they are carried
// over at the first write that succeeds once there is room, in the running store or at a
// later start, and told again then. A copy carried over is never carried again: a row
// deleted since stays deleted.
TEST_F(Notes, RowsADamagedFileStillGivesWaitForRoomAndAreThenCarriedOver) {
    const std::string aside = file.string() + ".corrupt";
    struct Case {
        const char* name;
        std::size_t room;
        bool restart;  // else room comes back in the running store
    };
    const Case cases[] = {
        {"no room at all, then room in the running store", 0, false},
        {"no room at all, then a restart with room", 0, true},
        {"room for the tables only, then room in the running store", 32 * 1024, false},
        {"room for the tables only, then a restart with room", 32 * 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            std::filesystem::remove(entry.path());
        fill(file);
        vt::test::damageMiddleLeaf(file, "notes");
        std::vector<std::string> expected = notesStillGiven(file);
        ASSERT_GT(expected.size(), std::size_t(kNotes) / 2);
        reports.clear();

        std::optional<OwnDatabase> db;
        {
            vt::test::FullDisk disk(c.room);
            db.emplace(file.string(), "test store", schema());
            EXPECT_FALSE(db->run("SELECT * FROM notes ORDER BY rowid;"));
            EXPECT_EQ(db->setAside(), aside);
            EXPECT_EQ(db->uncarried(), aside);
            EXPECT_TRUE(notes(*db).empty());
            // A note fits in the pages of the tables; the rows waiting do not, and stay told once.
            const bool written = addNote(*db, kNotes);
            EXPECT_EQ(written, c.room > 0);
            if (written) expected.push_back(noteId(kNotes));
            EXPECT_EQ(db->uncarried(), aside);
            ASSERT_EQ(reports.size(), 2u);
            EXPECT_EQ(reports[0], "test store unreadable, set aside as " + aside + "; a new one is made");
            EXPECT_TRUE(reports[1].starts_with("test store: the rows " + aside + " still gives are carried into " +
                                               file.string() + " once it can be written: "))
                << reports[1];
        }
        reports.clear();
        if (c.restart) {
            db.emplace(file.string(), "test store", schema());
        } else {
            EXPECT_TRUE(addNote(*db, kNotes + 1));
            expected.push_back(noteId(kNotes + 1));
        }
        EXPECT_EQ(db->uncarried(), std::nullopt);
        EXPECT_EQ(notes(*db), expected);
        EXPECT_EQ(marks(*db), kMarks);
        EXPECT_EQ(reports, std::vector<std::string>{"test store: the rows " + aside + " still gave are carried into " +
                                                    file.string()});

        ASSERT_TRUE(removeNote(*db, expected.front()));
        db.reset();
        OwnDatabase nextStart(file.string(), "test store", schema());
        EXPECT_EQ(notes(nextStart), std::vector<std::string>(expected.begin() + 1, expected.end()));
    }
}

// Set-asides may follow one another while the disk stays full: the second copy holds the
// rows written between them, the first the older ones. Both are carried over once there
// is room, and where they share a key the newer row is kept.
TEST_F(Notes, CopiesSetAsideOneAfterAnotherAreAllCarriedOverTheNewestWinning) {
    fill(file);
    vt::test::damageMiddleLeaf(file, "notes");
    const std::vector<std::string> given = notesStillGiven(file);
    const std::string& rewritten = given.back();
    const std::string newer = "written between the set-asides";
    {
        vt::test::FullDisk disk(48 * 1024);  // room for the tables and a few notes, not for the copy's rows
        {
            OwnDatabase db(file.string(), "test store", schema());
            EXPECT_FALSE(db.run("SELECT * FROM notes ORDER BY rowid;"));
            ASSERT_TRUE(db.run("INSERT INTO notes VALUES(?,?);", [&](Statement& insert) {
                return insert.bindText(1, rewritten) && insert.bindText(2, newer);
            })) << db.lastError();
            ASSERT_TRUE(addNote(db, kNotes));
            EXPECT_EQ(db.uncarried(), file.string() + ".corrupt");
        }
        vt::test::damageRootPage(file, "sqlite_autoindex_notes_1");
        OwnDatabase db(file.string(), "test store", schema());
        EXPECT_EQ(db.uncarried(), file.string() + ".corrupt");  // a restart knows what still waits
        EXPECT_FALSE(addNote(db, kNotes + 1));
        EXPECT_EQ(db.setAside(), file.string() + ".corrupt-1");
        EXPECT_EQ(db.uncarried(), file.string() + ".corrupt-1");
    }
    OwnDatabase nextStart(file.string(), "test store", schema());
    EXPECT_EQ(nextStart.uncarried(), std::nullopt);
    std::vector<std::string> expected = given;
    expected.push_back(noteId(kNotes));
    EXPECT_EQ(notes(nextStart), expected);
    std::string body;
    nextStart.run(
        "SELECT body FROM notes WHERE id = ?;", [&](Statement& query) { return query.bindText(1, rewritten); },
        [&](const Statement& row) { body = *row.columnText(0); });
    EXPECT_EQ(body, newer);
}

// A copy that cannot be read for now, for another reason than its damage (another
// connection holds it locked), has not given its rows: they go on waiting, and are carried
// over once it can be read.
TEST_F(Notes, RowsOfACopyThatCannotBeReadForNowGoOnWaiting) {
    const std::string aside = file.string() + ".corrupt";
    fill(file);
    vt::test::damageMiddleLeaf(file, "notes");
    const std::vector<std::string> given = notesStillGiven(file);
    {
        vt::test::FullDisk disk;
        OwnDatabase db(file.string(), "test store", schema());
        EXPECT_FALSE(db.run("SELECT * FROM notes ORDER BY rowid;"));
        EXPECT_EQ(db.uncarried(), aside);
    }
    reports.clear();
    {
        sqlite3* lock = nullptr;
        ASSERT_EQ(sqlite3_open(aside.c_str(), &lock), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        OwnDatabase db(file.string(), "test store", schema());
        EXPECT_EQ(db.uncarried(), aside);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].starts_with("test store: the rows " + aside + " still gives are carried into "))
            << reports[0];
        sqlite3_close(lock);
    }
    OwnDatabase nextStart(file.string(), "test store", schema());
    EXPECT_EQ(nextStart.uncarried(), std::nullopt);
    EXPECT_EQ(notes(nextStart), given);
}

// A copy made before a table was added to the store has no rows of it to give; the rows
// of its other tables are carried over all the same.
TEST_F(Notes, ATableTheCopyDoesNotHaveGivesNothingAndTheOthersAreCarriedOver) {
    const std::string aside = file.string() + ".corrupt";
    {
        OwnDatabase::Schema notesOnly = schema();
        notesOnly.tables.pop_back();
        OwnDatabase older(aside, "test store", notesOnly);
        ASSERT_TRUE(addNote(older, 1));
    }
    std::ofstream(aside + ".uncarried").close();  // its rows wait, as a run that found it damaged left them
    OwnDatabase db(file.string(), "test store", schema());
    EXPECT_EQ(db.uncarried(), std::nullopt);
    EXPECT_EQ(notes(db), std::vector<std::string>{noteId(1)});
    EXPECT_EQ(marks(db), 0);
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
