#include "VellumtideCore/OwnDatabase.hpp"

#include <utility>

#include "VellumtideCore/Diagnostics.hpp"

namespace vt::sqlite {

namespace {
constexpr Sql kBegin = "BEGIN IMMEDIATE;";
constexpr Sql kCommit = "COMMIT;";
constexpr Sql kRollback = "ROLLBACK;";
}  // namespace

OwnDatabase::OwnDatabase(std::string path, std::string what, Schema schema)
    : path_(std::move(path)), what_(std::move(what)), schema_(std::move(schema)) {
    std::optional<std::string> movedTo;
    db_ = Database::openOwn(path_, movedTo);
    // A file that could not be read as a database at all has no tables to carry over.
    if (movedTo) {
        setAside_ = movedTo;
        tellSetAside(*movedTo, "a new one is made");
    }
    if (!db_) lastError_ = db_.lastError();
    if (!makeTables())
        Diagnostics::report(Diagnostics::Topic::cache, what_ + " not opened: " + path_ + ": " + lastError_);
}

OwnDatabase::OwnDatabase(Schema schema) : schema_(std::move(schema)), db_(Database::inMemory()) { makeTables(); }

OwnDatabase::~OwnDatabase() { close(); }

void OwnDatabase::close() {
    for (auto& [text, statement] : statements_) statement.finalize();  // before the close, which then ends at once
    db_.close();
}

// A disk without room for the tables at the open leaves the file without them; they are
// made before the next statement that finds room.
bool OwnDatabase::makeTables() {
    if (tablesMade_) return true;
    if (!db_) return false;
    for (const Table& table : schema_.tables)
        if (!db_.exec(table.create)) return failed(db_.lastError(), db_.lastErrorIsDamage());
    for (const Sql& sql : schema_.afterwards) db_.exec(sql);
    tablesMade_ = true;
    return true;
}

Statement* OwnDatabase::prepared(Sql sql) {
    if (!makeTables()) return nullptr;
    Statement& statement = statements_[sql.text()];
    if (!statement) statement = db_.prepare(sql);
    if (statement) return &statement;
    failed(db_.lastError(), db_.lastErrorIsDamage());
    return nullptr;
}

bool OwnDatabase::run(Sql sql, const Bind& bind, const Row& row) {
    // After a failure SQLite may have rolled the transaction back: what follows would be
    // written outside it, one statement at a time.
    if (transactionFailure_) return false;
    Statement* statement = prepared(sql);
    if (!statement) return false;
    if (bind && !bind(*statement)) {
        statement->reset();
        return failed("a value could not be bound", false);
    }
    Step step;
    while ((step = statement->step()) == Step::row)
        if (row) row(*statement);
    // Reset at once, so that no half-read query keeps a transaction open between calls.
    statement->reset();
    return step == Step::done || failed(statement->lastError(), statement->lastStepFoundDamage());
}

bool OwnDatabase::againAfterDamage(const std::function<bool()>& work) {
    lastErrorWasDamage_ = false;
    return work() || (lastErrorWasDamage_ && work());
}

bool OwnDatabase::begin() {
    transactionFailure_.reset();
    inTransaction_ = run(kBegin);
    return inTransaction_;
}

bool OwnDatabase::commit() {
    if (!inTransaction_) return false;
    const std::optional<std::string> failure = transactionFailure_;
    const bool committed = !failure && run(kCommit);
    inTransaction_ = false;
    transactionFailure_.reset();
    if (committed) return true;
    db_.exec(kRollback);  // where SQLite has not ended the transaction itself
    if (failure) lastError_ = *failure;
    return false;
}

bool OwnDatabase::failed(std::string text, bool damage) {
    lastError_ = std::move(text);
    lastErrorWasDamage_ = damage;
    if (inTransaction_ && !transactionFailure_) transactionFailure_ = lastError_;
    if (damage) startOver();
    return false;
}

// A damaged page shows only when a statement reads or writes it, which may be long after
// the open. Kept in place, the file would fail that statement for good; started anew
// without its rows, it would lose what its other pages still hold.
void OwnDatabase::startOver() {
    if (path_.empty() || startingOver_) return;
    startingOver_ = true;
    close();  // ends any transaction, which the damage has spoilt
    tablesMade_ = false;
    std::optional<std::string> movedTo;
    db_ = Database::replaceDamaged(path_, movedTo);
    if (movedTo) {
        setAside_ = movedTo;
        makeTables();
        carryOver(*movedTo);
        tellSetAside(*movedTo, "a new one is made with the rows it still gave");
    } else {
        Diagnostics::report(Diagnostics::Topic::cache, what_ + " not opened: " + db_.lastError());
    }
    startingOver_ = false;
}

// Every row each table of the damaged file still gives goes into the new one: read from
// the first row up to the damage, then from the last row back to it. What the damaged
// pages held stays in the file set aside.
void OwnDatabase::carryOver(const std::string& damagedFile) {
    Database damaged = Database::open(damagedFile, Database::Mode::readOnly);
    if (!damaged || !tablesMade_ || !db_.exec(kBegin)) return;
    for (const Table& table : schema_.tables) {
        Statement carry = db_.prepare(table.carryRow);
        const auto carryRows = [&](Sql read) {
            Statement rows = damaged.prepare(read);
            Step step;
            while ((step = rows.step()) == Step::row) {
                carry.reset();
                for (int column = 0; column < rows.columnCount(); ++column) carry.bindColumn(column + 1, rows, column);
                carry.step();
            }
            return step == Step::done;
        };
        if (!carryRows(table.readRows)) carryRows(table.readRowsBackwards);
    }
    if (!db_.exec(kCommit)) db_.exec(kRollback);
}

void OwnDatabase::tellSetAside(const std::string& keptAt, const char* after) const {
    Diagnostics::report(Diagnostics::Topic::cache, what_ + " unreadable, set aside as " + keptAt + "; " + after);
}

}  // namespace vt::sqlite
