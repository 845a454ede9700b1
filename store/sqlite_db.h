// Thin RAII layer over the SQLite C API: one connection, prepared statements with
// bound values, typed column reads. Every store query goes through it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace orvex {

// A database failure; what() carries the engine's own message.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value bound to a statement parameter.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string_view>;

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds ?1..?n in order, replacing earlier bindings.
    Statement& Bind(std::initializer_list<SqlValue> values);
    Statement& Bind(int index, const SqlValue& value);

    // Steps once; true while a row is available. Throws StoreError on failure.
    bool Step();
    // Runs the statement to completion and returns the number of changed rows.
    int Run();
    void Reset();

    std::string Text(int column) const;           // NULL reads as ""
    std::int64_t Int(int column) const;           // NULL reads as 0
    bool Bool(int column) const { return Int(column) != 0; }
    bool IsNull(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class Database {
public:
    // Opens (or, with create, creates) the file; busy timeout and WAL are set here.
    Database(const std::string& path, bool create);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // A prepared statement, cached per SQL text and reset for reuse.
    Statement& Prepare(std::string_view sql);
    // Runs one or more statements without parameters (schema, pragmas).
    void ExecScript(const std::string& sql);
    std::int64_t LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
    sqlite3* Handle() const { return db_; }

private:
    struct StmtDeleter { void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); } };
    sqlite3* db_ = nullptr;
    std::map<std::string, std::pair<std::unique_ptr<sqlite3_stmt, StmtDeleter>, std::unique_ptr<Statement>>,
             std::less<>> cache_;
};

// Runs a read-modify-write as one write transaction, so concurrent edits cannot lose
// each other's changes; an exception rolls it back and travels on.
template <class Body>
void InWriteTransaction(Database& db, Body body) {
    db.ExecScript("BEGIN IMMEDIATE");
    try {
        body();
        db.ExecScript("COMMIT");
    } catch (...) {
        try {
            db.ExecScript("ROLLBACK");
        } catch (const StoreError&) {
        }
        throw;
    }
}

}  // namespace orvex
