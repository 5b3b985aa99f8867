// One of the application's own SQLite databases as a store keeps it: the parse cache and
// the usage history run every statement through it. It makes the store's tables (again
// before a later statement, when the disk had no room for them at the open), keeps each
// statement prepared, and tells damage from every other failure wherever SQLite meets it:
// at the open, in a read or a write, at a commit. A damaged file is set aside as ".corrupt"
// (never deleted), the rows each of its tables still gives are carried into a new file in
// its place, and the store goes on there. Where the new file cannot take them (a full
// disk), they wait in the copy set aside and are carried over at the first write that
// succeeds, in this run or a later one. Any other failure (a full disk, a lock) leaves the
// file as it is: the call that met it returns false and lastError() gives SQLite's words
// for it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VellumtideCore/Sqlite.hpp"

namespace vt::sqlite {

class OwnDatabase {
public:
    // One table of the store: how it is made, and how a damaged file's rows are read and
    // written again.
    struct Table {
        Sql create;             // CREATE TABLE IF NOT EXISTS ...
        Sql readRows;           // SELECT * ... ORDER BY rowid: the rows up to a damaged page
        Sql readRowsBackwards;  // ... ORDER BY rowid DESC: the rows past it
        Sql carryRow;           // INSERT OR IGNORE ... VALUES(?, ...): one parameter per column
    };
    struct Schema {
        std::vector<Table> tables;
        // Run once the tables are made, their failure ignored: a migration a table may
        // already have had, a hint.
        std::vector<Sql> afterwards;
    };
    // Binds a statement's parameters; false when a value could not be bound.
    using Bind = std::function<bool(Statement&)>;
    // Reads the current row of a statement.
    using Row = std::function<void(const Statement&)>;

    // The store's file at `path`, opened or made (see Database::openOwn); `what` names it
    // in the notes that tell a damaged file ("parse cache").
    OwnDatabase(std::string path, std::string what, Schema schema);
    // The same tables in memory, where nothing is damaged or set aside.
    explicit OwnDatabase(Schema schema);
    OwnDatabase(const OwnDatabase&) = delete;
    OwnDatabase& operator=(const OwnDatabase&) = delete;
    ~OwnDatabase();

    // False when the file could not be opened: every call then fails.
    bool isOpen() const { return bool(db_); }
    const std::string& path() const { return path_; }
    // Where the latest damaged file of this run was kept; none while none was found.
    const std::optional<std::string>& setAside() const { return setAside_; }
    // The newest copy set aside, in this run or an earlier one, whose rows are not carried
    // into this file yet; none once every carry-over is done.
    std::optional<std::string> uncarried() const;

    // Runs `sql` once: `bind` binds its parameters, `row` reads each row it gives. False
    // when it failed, also when the tables could not be made first. Within a transaction,
    // once one statement failed the others fail untried: the transaction fails whole.
    bool run(Sql sql, const Bind& bind = {}, const Row& row = {});
    // Calls `work` (calls of this database), and calls it again when it failed on damage:
    // the file is a new one by then, holding what the damaged one still gave.
    bool againAfterDamage(const std::function<bool()>& work);

    // A write transaction (BEGIN IMMEDIATE), so that many writes cost one disk flush.
    // False when none could be started: the writes then go one by one.
    bool begin();
    // Commits the transaction; false when a statement of it or the commit failed (or none
    // was begun). A transaction that is not committed is rolled back, and lastError() then
    // names the first failure, not the commit that found nothing left to commit.
    bool commit();
    bool inTransaction() const { return inTransaction_; }

    // SQLite's words for the latest failure; "" while none happened.
    const std::string& lastError() const { return lastError_; }
    // Whether that failure was damage, which set the file aside.
    bool lastErrorWasDamage() const { return lastErrorWasDamage_; }

    void close();

private:
    bool makeTables();
    Statement* prepared(Sql sql);
    // Keeps the failure; damage sets the file aside and starts a new one. Gives false.
    bool failed(std::string text, bool damage);
    void startOver();
    void waitToCarry(const std::string& copy);
    void wrote();
    bool roomForCopies() const;
    void carryOver();
    std::optional<std::string> carryRows();
    std::optional<std::string> carryRowsOf(const std::string& copy);
    void tellCarryOver(const std::optional<std::string>& failure);
    void tell(const std::string& text) const;

    std::string path_;  // empty: in memory
    std::string what_;
    Schema schema_;
    Database db_;
    bool tablesMade_ = false;
    // The prepared statements by their text. Setting a file aside finalizes them where
    // they are, so that a statement a caller still holds does nothing rather than dangle;
    // they are prepared again on the new file when next run.
    std::map<const char*, Statement> statements_;
    bool inTransaction_ = false;
    std::optional<std::string> transactionFailure_;
    std::string lastError_;
    bool lastErrorWasDamage_ = false;
    std::optional<std::string> setAside_;
    bool startingOver_ = false;
    // A copy set aside whose rows are not in this file yet.
    struct Uncarried {
        std::string file;
        bool told = false;  // that its rows wait, in this run
    };
    std::vector<Uncarried> uncarried_;  // the newest first
};

}  // namespace vt::sqlite
