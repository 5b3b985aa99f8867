// A thin owner of SQLite's C handles. A Database closes its connection when it goes away
// (and at once when the open fails); a Statement is prepared once, reused through reset()
// and finalized when it goes away. Values always travel as bound parameters: SQL text is
// a compile-time constant (see Sql), so no statement's shape ever comes from data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vt::sqlite {

// SQL text fixed when the program is compiled. The consteval constructor refuses anything
// but a constant expression, so text assembled at run time cannot reach prepare() or exec().
class Sql {
public:
    consteval Sql(const char* text) : text_(text) {}
    const char* text() const { return text_; }

private:
    const char* text_;
};

enum class Step { row, done, error };
enum class ColumnType { integer, real, text, blob, null };

class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // False for a statement that failed to prepare; every call on it then fails or reads
    // nothing.
    explicit operator bool() const { return stmt_ != nullptr; }

    // Parameters count from 1. Texts and blobs are copied by SQLite at bind time. Each
    // returns false when the value could not be bound.
    bool bindInt64(int index, int64_t value);
    bool bindDouble(int index, double value);
    bool bindText(int index, std::string_view text);
    bool bindBlob(int index, std::string_view bytes);
    bool bindNull(int index);
    // Binds the value in column `column` of the current row of `from`, as it is stored.
    bool bindColumn(int index, const Statement& from, int column);

    Step step();
    // Whether running the statement may change the database (a transaction's BEGIN and
    // COMMIT do not count).
    bool writes() const;
    // The text of the latest failed step; "" while none failed.
    const std::string& lastError() const { return lastError_; }
    // Whether the latest step failed because the file is damaged (a page SQLite cannot
    // read as one of its own): found only when a statement reads or writes that page.
    bool lastStepFoundDamage() const { return damaged_; }
    // Makes the statement ready to run again and clears its bindings.
    void reset();

    // Columns count from 0 and read the current row. Texts and blobs stay valid until the
    // next step, reset or destruction.
    int columnCount() const;
    ColumnType columnType(int index) const;
    int64_t columnInt64(int index) const;
    double columnDouble(int index) const;
    std::optional<std::string_view> columnText(int index) const;  // none for NULL
    std::string_view columnBlob(int index) const;                 // empty for NULL or no bytes

    void finalize();

private:
    friend class Database;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    sqlite3_stmt* stmt_ = nullptr;
    std::string lastError_;
    bool damaged_ = false;
};

class Database {
public:
    enum class Mode {
        // One of the application's own databases, which hold first prompts and paths: the
        // file is made private (0600, and so are the journals SQLite makes beside it, an
        // existing file too), and a symbolic link at its name is refused, so that nothing
        // is written where a link planted there points.
        readWriteCreate,
        readOnly,  // someone else's database, read as it is
        // An own database set aside (see replaceDamaged), which must exist: read-write, so
        // that SQLite rolls a journal that went along with it back into it, and never
        // created.
        setAside,
    };

    // Never throws: a failed open gives a closed Database (false in a boolean test) that
    // holds the reason in lastError().
    static Database open(const std::string& path, Mode mode = Mode::readWriteCreate);

    // A database in memory, gone when it is closed.
    static Database inMemory();

    // Opens one of the application's own databases (Mode::readWriteCreate) and checks that
    // SQLite can read it. Whatever lies at the name and cannot be a database (another kind
    // of file, a damaged database, a folder) is set aside as "<name>.corrupt" (then
    // ".corrupt-1", ...), never deleted, and a new database is made in its place;
    // `setAside` then says where it went. A link at the name is left alone, and so is a
    // database that is only busy or cannot be written.
    static Database openOwn(const std::string& path, std::optional<std::string>& setAside);
    // Sets a damaged own database aside as openOwn does and makes a new one in its place;
    // a closed Database when the file cannot be moved. The damaged one must be closed
    // first, its statements finalized, so that SQLite has ended its transaction. Its
    // journal goes along ("<name>-journal" becomes "<copy>-journal", and so does a WAL):
    // the copy needs it to read as it stood, and left at the name it would be lost to the
    // new database.
    static Database replaceDamaged(const std::string& path, std::optional<std::string>& setAside);

    Database() = default;
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    explicit operator bool() const { return db_ != nullptr; }

    // Runs SQL without results; false on failure.
    bool exec(Sql sql);
    // A statement that is false in a boolean test when the database is closed or the SQL
    // cannot be prepared.
    Statement prepare(Sql sql);
    // Closes the connection. SQLite finishes the close once the last statement made from
    // it is finalized.
    void close();

    // The text of the latest failed open, exec or prepare; "" while none failed.
    const std::string& lastError() const { return lastError_; }
    // Whether that failure means the file cannot be a database: not one, damaged, or not
    // a regular file.
    bool lastErrorIsDamage() const { return damaged_; }

private:
    explicit Database(sqlite3* db) : db_(db) {}
    // Opens `name` with SQLite's open flags; a closed Database holding the reason on failure.
    static Database connect(const std::string& name, int flags);

    sqlite3* db_ = nullptr;
    std::string lastError_;
    bool damaged_ = false;
};

}  // namespace vt::sqlite
