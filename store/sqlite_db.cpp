/*
 * Wraps one SQLite connection: Database opens it with WAL and busy-wait settings and hands out
 * Statements from a cache keyed by SQL text, each reset on every Prepare. Callers Bind values,
 * then Step through rows reading columns or Run to completion. Engine failures surface as
 * StoreError carrying sqlite3_errmsg.
 */
#include "store/sqlite_db.h"

namespace orvex {

namespace {
[[noreturn]] void Fail(sqlite3* db) { throw StoreError(sqlite3_errmsg(db)); }
}  // namespace

Statement& Statement::Bind(int index, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *i);
    } else {
        auto s = std::get<std::string_view>(value);
        // An empty view may carry a null pointer, which SQLite would bind as NULL.
        rc = sqlite3_bind_text(stmt_, index, s.empty() ? "" : s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) Fail(db_);
    return *this;
}

Statement& Statement::Bind(std::initializer_list<SqlValue> values) {
    // Reset comes first because binding to a statement in mid-execution fails; clearing means any
    // parameter beyond the list reads as NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    int index = 1;
    for (const auto& v : values) Bind(index++, v);
    return *this;
}

bool Statement::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string message = sqlite3_errmsg(db_);
    // Resetting after the error leaves the statement reusable.
    sqlite3_reset(stmt_);
    throw StoreError(message);
}

int Statement::Run() {
    while (Step()) {
    }
    // The count is taken before the reset and comes from the last completed change on this
    // connection.
    int changed = sqlite3_changes(db_);
    sqlite3_reset(stmt_);
    return changed;
}

void Statement::Reset() { sqlite3_reset(stmt_); }

std::string Statement::Text(int column) const {
    auto* p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Database::Database(const std::string& path, bool create) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // A failed open can still allocate a handle, which holds the message and must be closed; a
        // null handle means allocation itself failed.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw StoreError("cannot open database " + path + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Services, console and automation share the file: wait for a lock rather than fail.
    sqlite3_busy_timeout(db_, 15000);
    // WAL lets readers run beside one writer; FULL makes every commit durable on return.
    ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF;");
}

Database::~Database() {
    // Finalizing every cached statement first lets the close release the connection at once.
    cache_.clear();
    sqlite3_close_v2(db_);
}

Statement& Database::Prepare(std::string_view sql) {
    // With std::less<> the view is looked up without building a string.
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                               nullptr) != SQLITE_OK)
            Fail(db_);
        // Owning the statement before building the wrapper finalizes it if make_unique throws.
        std::unique_ptr<sqlite3_stmt, StmtDeleter> owned(raw);
        auto wrapper = std::make_unique<Statement>(db_, raw);
        it = cache_.emplace(std::string(sql), std::make_pair(std::move(owned), std::move(wrapper))).first;
    }
    Statement& s = *it->second.second;
    // Each SQL text has one Statement, so a second Prepare of the same text resets a row loop that
    // is still using it.
    s.Reset();
    return s;
}

void Database::ExecScript(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw StoreError(message);
    }
}

}  // namespace orvex
