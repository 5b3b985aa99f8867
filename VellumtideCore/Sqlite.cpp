#include "VellumtideCore/Sqlite.hpp"

#include <sqlite3.h>

#include <climits>
#include <utility>

namespace vt::sqlite {

// ---------------------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), lastError_(std::move(other.lastError_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        finalize();
        stmt_ = std::exchange(other.stmt_, nullptr);
        lastError_ = std::move(other.lastError_);
    }
    return *this;
}

Statement::~Statement() { finalize(); }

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

Step Statement::step() {
    if (!stmt_) return Step::error;
    switch (sqlite3_step(stmt_)) {
        case SQLITE_ROW: return Step::row;
        case SQLITE_DONE: return Step::done;
        default: lastError_ = sqlite3_errmsg(sqlite3_db_handle(stmt_)); return Step::error;
    }
}

void Statement::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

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
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    if (!text) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(text),
                            std::size_t(sqlite3_column_bytes(stmt_, index)));
}

std::string_view Statement::columnBlob(int index) const {
    if (!stmt_) return {};
    const void* bytes = sqlite3_column_blob(stmt_, index);
    if (!bytes) return {};
    return std::string_view(static_cast<const char*>(bytes),
                            std::size_t(sqlite3_column_bytes(stmt_, index)));
}

// ---------------------------------------------------------------------------------------
// Database

Database Database::open(const std::string& path, Mode mode) {
    sqlite3* db = nullptr;
    const int flags = mode == Mode::readOnly ? SQLITE_OPEN_READONLY
                                             : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
        Database failed;
        failed.lastError_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);  // SQLite may hand back a handle even when the open failed
        return failed;
    }
    return Database(db);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), lastError_(std::move(other.lastError_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        lastError_ = std::move(other.lastError_);
    }
    return *this;
}

Database::~Database() { close(); }

void Database::close() {
    sqlite3_close_v2(db_);  // a no-op for nullptr
    db_ = nullptr;
}

bool Database::exec(Sql sql) {
    if (!db_) return false;
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.text(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) lastError_ = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

Statement Database::prepare(Sql sql) {
    if (!db_) return Statement();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.text(), -1, &stmt, nullptr) != SQLITE_OK) {
        lastError_ = sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
        return Statement();
    }
    return Statement(stmt);
}

}  // namespace vt::sqlite
