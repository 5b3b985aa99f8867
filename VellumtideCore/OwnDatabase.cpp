#include "VellumtideCore/OwnDatabase.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>

#include "VellumtideCore/Diagnostics.hpp"

namespace vt::sqlite {

namespace {
constexpr Sql kBegin = "BEGIN IMMEDIATE;";
constexpr Sql kCommit = "COMMIT;";
constexpr Sql kRollback = "ROLLBACK;";

// A carry-over that has not happened yet is remembered beside the store, so that a later
// start finishes it: an empty file named after the copy set aside, made before the first
// try and removed once its rows are in. Being empty, it can be made on a disk too full
// for any row. The copy itself cannot say it: it is damaged, and kept as it was found.
// A set-aside takes the first free name, so no copy is ever overwritten and a mark names
// the copy it was made for. A copy without a mark was carried over (or set aside before
// marks were made), so its rows never come in twice, not even one deleted since.
constexpr std::string_view kUncarriedMark = ".uncarried";

std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

std::string markOf(const std::string& copy) { return copy + std::string(kUncarriedMark); }

// Best effort: without the mark, only this run remembers the rows that wait.
void mark(const std::string& copy) {
    const int fd = ::open(markOf(copy).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

void unmark(const std::string& copy) { ::unlink(markOf(copy).c_str()); }

// The copies set aside beside the store at `path` whose marks say their rows wait, the
// newest mark first. Set-asides may come one after another while the disk is full, each
// copy holding what was written between them; the first one carried wins a key, so the
// newest comes first. A mark whose copy is gone (removed by hand) has nothing to carry.
std::vector<std::string> markedCopies(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path store(path);
    const fs::path folder = folderOf(store);
    const std::string prefix = store.filename().string() + ".corrupt";
    std::vector<std::pair<fs::file_time_type, std::string>> marked;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(kUncarriedMark)) continue;
        const std::string copy = (folder / name.substr(0, name.size() - kUncarriedMark.size())).string();
        std::error_code noTime;
        marked.emplace_back(entry->last_write_time(noTime), copy);
    }
    std::sort(marked.rbegin(), marked.rend());
    std::vector<std::string> copies;
    for (const auto& [time, copy] : marked) {
        if (fs::exists(fs::symlink_status(copy, error))) copies.push_back(copy);
        else unmark(copy);
    }
    return copies;
}
}  // namespace

OwnDatabase::OwnDatabase(std::string path, std::string what, Schema schema)
    : path_(std::move(path)), what_(std::move(what)), schema_(std::move(schema)) {
    std::optional<std::string> movedTo;
    db_ = Database::openOwn(path_, movedTo);
    // A file that could not be read as a database at all has no tables to carry over.
    if (movedTo) {
        setAside_ = movedTo;
        tell(what_ + " unreadable, set aside as " + *movedTo + "; a new one is made");
    }
    if (!db_) lastError_ = db_.lastError();
    if (!makeTables()) tell(what_ + " not opened: " + path_ + ": " + lastError_);
    if (db_)
        for (const std::string& copy : markedCopies(path_)) uncarried_.push_back({copy});
    carryOver();
}

OwnDatabase::OwnDatabase(Schema schema) : schema_(std::move(schema)), db_(Database::inMemory()) { makeTables(); }

OwnDatabase::~OwnDatabase() { close(); }

std::optional<std::string> OwnDatabase::uncarried() const {
    if (uncarried_.empty()) return std::nullopt;
    return uncarried_.front().file;
}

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
    if (step != Step::done) return failed(statement->lastError(), statement->lastStepFoundDamage());
    // A write that reached the file says there is room again for rows that wait.
    if (!inTransaction_ && statement->writes()) wrote();
    return true;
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
    if (committed) {
        wrote();
        return true;
    }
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
        waitToCarry(*movedTo);
        const std::optional<std::string> failure = carryRows();
        tell(what_ + " unreadable, set aside as " + *movedTo + "; a new one is made" +
             (failure ? "" : " with the rows it still gave"));
        if (!failure) {  // the line above told it
            unmark(*movedTo);
            uncarried_.erase(uncarried_.begin());
        }
        tellCarryOver(failure);
    } else {
        tell(what_ + " not opened: " + db_.lastError());
    }
    startingOver_ = false;
}

void OwnDatabase::waitToCarry(const std::string& copy) {
    mark(copy);
    uncarried_.insert(uncarried_.begin(), {copy});
}

// Rows that wait are tried again at every open, and after a write that reached the file
// once the disk has room for the copies: the disk that refused them may have it now.
// Without that room a try would take what room there is and give it back at every write,
// only to fail.
void OwnDatabase::wrote() {
    if (!uncarried_.empty() && roomForCopies()) carryOver();
}

// A file system that cannot tell its free space is taken to have room.
bool OwnDatabase::roomForCopies() const {
    uintmax_t bytes = 0;
    for (const Uncarried& copy : uncarried_) {
        std::error_code unknown;
        const uintmax_t size = std::filesystem::file_size(copy.file, unknown);
        if (!unknown) bytes += size;
    }
    struct statvfs disk {};
    if (::statvfs(folderOf(path_).c_str(), &disk) != 0) return true;
    return uintmax_t(disk.f_bavail) * disk.f_frsize >= bytes;
}

void OwnDatabase::carryOver() {
    if (uncarried_.empty() || !db_) return;
    tellCarryOver(carryRows());
}

// Every row the copies still give goes into this file, all in one transaction, so that a
// copy is carried whole or not at all; a row whose key is here already (written since, or
// by a newer copy) stays as it is. What failed, or none.
std::optional<std::string> OwnDatabase::carryRows() {
    if (!makeTables()) return lastError_;
    if (!db_.exec(kBegin)) return db_.lastError();
    std::optional<std::string> failure;
    for (auto copy = uncarried_.begin(); !failure && copy != uncarried_.end(); ++copy)
        failure = carryRowsOf(copy->file);
    if (!failure && !db_.exec(kCommit)) failure = db_.lastError();
    if (failure) db_.exec(kRollback);  // where SQLite has not ended the transaction itself
    return failure;
}

// Every row each table of the copy still gives: read from the first row up to the damage,
// then from the last row back to it. What the damaged pages held stays in the copy, and a
// table it does not have (made by a later release) gives nothing. A read that stops for
// another reason than damage (the copy locked, a failing read) has not given what the copy
// holds: the carry-over fails, to be tried again.
std::optional<std::string> OwnDatabase::carryRowsOf(const std::string& copyFile) {
    Database copy = Database::open(copyFile, Database::Mode::setAside);
    if (!copy) return copy.lastError();
    if (!copy.exec("SELECT count(*) FROM sqlite_schema;") && !copy.lastErrorIsDamage()) return copy.lastError();
    for (const Table& table : schema_.tables) {
        Statement carry = db_.prepare(table.carryRow);
        if (!carry) return db_.lastError();
        std::optional<std::string> failure;
        const auto carryFrom = [&](Sql read) {  // true when read to the end
            Statement rows = copy.prepare(read);
            Step step = Step::done;
            while (!failure && (step = rows.step()) == Step::row) {
                carry.reset();
                for (int column = 0; column < rows.columnCount(); ++column) carry.bindColumn(column + 1, rows, column);
                if (carry.step() == Step::error) failure = carry.lastError();
            }
            if (rows && step == Step::error && !rows.lastStepFoundDamage()) failure = rows.lastError();
            return step == Step::done;
        };
        if (!carryFrom(table.readRows) && !failure) carryFrom(table.readRowsBackwards);
        if (failure) return failure;
    }
    return std::nullopt;
}

// Rows that wait are told once a run, and told again when they are in. A copy carried
// over leaves no mark.
void OwnDatabase::tellCarryOver(const std::optional<std::string>& failure) {
    for (Uncarried& copy : uncarried_) {
        if (failure && !copy.told)
            tell(what_ + ": the rows " + copy.file + " still gives are carried into " + path_ +
                 " once it can be written: " + *failure);
        if (!failure) {
            tell(what_ + ": the rows " + copy.file + " still gave are carried into " + path_);
            unmark(copy.file);
        }
        copy.told = true;
    }
    if (!failure) uncarried_.clear();
}

void OwnDatabase::tell(const std::string& text) const { Diagnostics::report(Diagnostics::Topic::cache, text); }

}  // namespace vt::sqlite
