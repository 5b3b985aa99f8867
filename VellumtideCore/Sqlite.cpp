/*
 * Wraps SQLite connections and prepared statements in move-only owners that release their handles
 * when destroyed, recording each failure as text plus a damage flag instead of throwing.
 * Database::open first readies the file of an own database (created if missing, made 0600, a link
 * at the name refused) and then connects. openOwn probes the schema and, when the file proves
 * unreadable as a database, closes it and hands over to replaceDamaged, which moves the file and
 * its journals aside and opens a fresh one. Statements keep their own step errors; the database
 * keeps those of open, exec and prepare.
 */
#include "VellumtideCore/Sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <utility>

#include "VellumtideCore/Files.hpp"

namespace vt::sqlite {

namespace {
// Whether a result code says that the file is not a database SQLite can read.
bool isDamage(int code) { return (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT; }
}  // namespace

// ---------------------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), lastError_(std::move(other.lastError_)), damaged_(other.damaged_) {}

// The self-move check keeps finalize() from destroying the very handle about to be taken;
// otherwise the old handle is finalized first so it is not leaked.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        finalize();
        stmt_ = std::exchange(other.stmt_, nullptr);
        lastError_ = std::move(other.lastError_);
        damaged_ = other.damaged_;
    }
    return *this;
}

Statement::~Statement() { finalize(); }

// Nulling the pointer makes a second call, or the destructor after an explicit call, harmless.
void Statement::finalize() {
    sqlite3_finalize(stmt_);  // a no-op for nullptr
    stmt_ = nullptr;
}

bool Statement::bindInt64(int index, int64_t value) {
    return stmt_ && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool Statement::bindDouble(int index, double value) {
    return stmt_ && sqlite3_bind_double(stmt_, index, value) == SQLITE_OK;
}

bool Statement::bindText(int index, std::string_view text) {
    // SQLite takes the length as an int, so longer texts are refused rather than truncated;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call.
    if (!stmt_ || text.size() > std::size_t(INT_MAX)) return false;
    return sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

bool Statement::bindBlob(int index, std::string_view bytes) {
    if (!stmt_ || bytes.size() > std::size_t(INT_MAX)) return false;
    // A zero-length blob with a null pointer would bind NULL; "" keeps it a blob.
    const char* data = bytes.data() ? bytes.data() : "";
    return sqlite3_bind_blob(stmt_, index, data, int(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool Statement::bindNull(int index) { return stmt_ && sqlite3_bind_null(stmt_, index) == SQLITE_OK; }

// `from` must currently stand on a row (its last step returned Step::row); SQLite copies the
// value, so `from` may step on afterwards.
bool Statement::bindColumn(int index, const Statement& from, int column) {
    return stmt_ && from.stmt_ && sqlite3_bind_value(stmt_, index, sqlite3_column_value(from.stmt_, column)) == SQLITE_OK;
}

Step Statement::step() {
    // Cleared on every call so the flag speaks only of the latest step; lastError_ is not cleared,
    // so after a success it still holds the last failure's text.
    damaged_ = false;
    if (!stmt_) return Step::error;
    const int rc = sqlite3_step(stmt_);
    switch (rc) {
        case SQLITE_ROW: return Step::row;
        case SQLITE_DONE: return Step::done;
        default:
            lastError_ = sqlite3_errmsg(sqlite3_db_handle(stmt_));
            // isDamage masks off extended result codes, so e.g. an extended corruption code still
            // counts as SQLITE_CORRUPT.
            damaged_ = isDamage(rc);
            return Step::error;
    }
}

bool Statement::writes() const { return stmt_ && !sqlite3_stmt_readonly(stmt_); }

// The result of sqlite3_reset, which repeats the last step's error, is ignored; cleared bindings
// read as NULL on the next run.
void Statement::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

ColumnType Statement::columnType(int index) const {
    if (!stmt_) return ColumnType::null;
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER: return ColumnType::integer;
        case SQLITE_FLOAT: return ColumnType::real;
        case SQLITE_TEXT: return ColumnType::text;
        case SQLITE_BLOB: return ColumnType::blob;
        default: return ColumnType::null;
    }
}

int64_t Statement::columnInt64(int index) const {
    return stmt_ ? sqlite3_column_int64(stmt_, index) : 0;
}

double Statement::columnDouble(int index) const {
    return stmt_ ? sqlite3_column_double(stmt_, index) : 0;
}

std::optional<std::string_view> Statement::columnText(int index) const {
    if (!stmt_) return std::nullopt;
    // The byte count is asked for after the text, so it measures the UTF-8 form just returned.
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    if (!text) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(text),
                            std::size_t(sqlite3_column_bytes(stmt_, index)));
}

std::string_view Statement::columnBlob(int index) const {
    if (!stmt_) return {};
    const void* bytes = sqlite3_column_blob(stmt_, index);
    // A zero-length blob also comes back as a null pointer, so it reads the same as NULL.
    if (!bytes) return {};
    return std::string_view(static_cast<const char*>(bytes),
                            std::size_t(sqlite3_column_bytes(stmt_, index)));
}

// ---------------------------------------------------------------------------------------
// Database

namespace {

// Why an own database's file could not be made ready.
struct FileFailure {
    std::string reason;
    bool damaged = false;  // something other than a regular file lies at the name
};

// Creates the file of an own database when missing and makes it private (SQLite gives the
// journals it makes beside it the same bits); refuses a link at its name. Gives the path
// SQLite then opens without following any link: the folder's real path and the name.
std::string readyPrivateFile(const std::string& path, std::optional<FileFailure>& failure) {
    namespace fs = std::filesystem;
    // O_NOFOLLOW makes a link at the name fail with ELOOP; O_NONBLOCK keeps the open from hanging
    // on a FIFO placed there.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
    // A file that cannot be written may still be read: SQLite then opens it read-only.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0) {
        const int error = errno;
        const std::string why = error == ELOOP ? "a symbolic link, not followed" : std::strerror(error);
        // A folder at the name (EISDIR) counts as damage so openOwn can set it aside; a refused
        // link (ELOOP) does not, so it is left alone.
        failure = FileFailure{path + ": " + why, error == EISDIR};
        return {};
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // fchmod acts on the descriptor just checked, not on whatever the path names by now.
    if (regular && (info.st_mode & 0777) != 0600) ::fchmod(fd, 0600);  // best effort: another owner's file stays
    ::close(fd);
    if (!regular) {
        failure = FileFailure{path + ": not a regular file", true};
        return {};
    }
    std::error_code error;
    const fs::path file(path);
    // Links in the folder part are resolved here; the last component is not, and
    // SQLITE_OPEN_NOFOLLOW refuses a link there. A bare "store.db" resolves against the canonical
    // current directory.
    const fs::path folder = fs::canonical(file.has_parent_path() ? file.parent_path() : fs::path("."), error);
    if (error) {
        failure = FileFailure{path + ": " + error.message()};
        return {};
    }
    return (folder / file.filename()).string();
}

}  // namespace

// readOnly passes the path unchanged and without NOFOLLOW; setAside omits CREATE, so a missing
// file fails instead of being made.
Database Database::open(const std::string& path, Mode mode) {
    std::string opened = path;
    int flags = SQLITE_OPEN_READONLY;
    if (mode == Mode::setAside) flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
    if (mode == Mode::readWriteCreate) {
        std::optional<FileFailure> failure;
        opened = readyPrivateFile(path, failure);
        if (failure) {
            Database failed;
            failed.lastError_ = std::move(failure->reason);
            failed.damaged_ = failure->damaged;
            return failed;
        }
        flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
    }
    return connect(opened, flags);
}

Database Database::inMemory() { return connect(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY); }

Database Database::connect(const std::string& name, int flags) {
    sqlite3* db = nullptr;
    if (const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
        Database failed;
        // Without a handle only the result code is left to describe the failure.
        failed.lastError_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);  // SQLite may hand back a handle even when the open failed
        return failed;
    }
    return Database(db);
}

// When the open itself failed, lastErrorIsDamage carries readyPrivateFile's damaged flag, so a
// folder or other non-regular file at the name is also replaced.
Database Database::openOwn(const std::string& path, std::optional<std::string>& setAside) {
    setAside.reset();
    Database db = open(path);
    // Reading the schema is where SQLite finds that a file is not a database it can read.
    if (db) db.exec("SELECT count(*) FROM sqlite_schema;");
    // Busy, read-only or other non-damage failures return this connection as it is, with
    // lastError() holding the reason.
    if (!db.lastErrorIsDamage()) return db;
    db.close();
    return replaceDamaged(path, setAside);
}

Database Database::replaceDamaged(const std::string& path, std::optional<std::string>& setAside) {
    // Reset first so that on a failed move `setAside` stays empty.
    setAside.reset();
    const std::optional<std::filesystem::path> movedTo = Files::moveAside(path);
    if (!movedTo) {  // left where it is: the store stays closed
        Database failed;
        failed.lastError_ = path + ": damaged, and could not be set aside";
        failed.damaged_ = true;
        return failed;
    }
    setAside = movedTo->string();
    for (const char* journal : {"-journal", "-wal"}) {
        std::error_code ignored;  // most often there is none to move
        // A missing journal makes rename fail quietly; a journal that cannot be moved stays at the
        // name.
        std::filesystem::rename(path + journal, *setAside + journal, ignored);
    }
    // The name is now free, so this open creates a new, empty private database there.
    return open(path);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), lastError_(std::move(other.lastError_)), damaged_(other.damaged_) {}

// Same order as Statement's move assignment: the current connection is closed before the other's
// is taken.
Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        lastError_ = std::move(other.lastError_);
        damaged_ = other.damaged_;
    }
    return *this;
}

Database::~Database() { close(); }

void Database::close() {
    // sqlite3_close_v2 defers the real close until every statement made from the connection is
    // finalized.
    sqlite3_close_v2(db_);  // a no-op for nullptr
    db_ = nullptr;
}

bool Database::exec(Sql sql) {
    if (!db_) return false;
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.text(), nullptr, nullptr, &error);
    // Both fields change only on failure, so a later success leaves the previous error text and
    // damage flag in place.
    if (rc != SQLITE_OK) {
        lastError_ = error ? error : sqlite3_errstr(rc);
        damaged_ = isDamage(rc);
    }
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

Statement Database::prepare(Sql sql) {
    if (!db_) return Statement();
    sqlite3_stmt* stmt = nullptr;
    // A length of -1 reads to the terminating NUL; only the first statement in the text is
    // compiled, and any text after it is ignored.
    if (const int rc = sqlite3_prepare_v2(db_, sql.text(), -1, &stmt, nullptr); rc != SQLITE_OK) {
        lastError_ = sqlite3_errmsg(db_);
        damaged_ = isDamage(rc);
        sqlite3_finalize(stmt);
        return Statement();
    }
    return Statement(stmt);
}

}  // namespace vt::sqlite
