/*
 * Opens database files from outside the install read-only and hardens each connection before
 * anything is read. The constructor restricts the connection with DistrustSchema, installs a
 * WorkBound sized from the file's length, and only then checks the schema, so that check is
 * bounded too. The bound's progress handler counts down one budget shared by every statement on
 * the connection, and Fail uses it to tell an exhausted budget from an engine error.
 */
#include "store/outside_database.h"

#include <sys/stat.h>

#include "store/text_util.h"

namespace orvex {

namespace fs = std::filesystem;

// The first setting the engine refuses throws, so no connection is used with only some
// restrictions in force.
void DistrustSchema(sqlite3* db) {
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr) != SQLITE_OK ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr) != SQLITE_OK)
        throw StoreError(std::string("cannot restrict the database connection: ") + sqlite3_errmsg(db));
}

namespace {
// Steps between two calls of the progress handler.
constexpr int kStepsPerTick = 1000;
}  // namespace

// The budget is kept in ticks of kStepsPerTick steps, plus one. ForFileOf(1,000,000) gives
// 150,000,000 steps, so left_ starts at 150,001 and the handler interrupts on the 150,002nd tick.
WorkBound::WorkBound(sqlite3* db, std::int64_t steps) : db_(db), left_(steps / kStepsPerTick + 1) {
    sqlite3_progress_handler(db_, kStepsPerTick, &WorkBound::Tick, this);
}

WorkBound::~WorkBound() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

int WorkBound::Tick(void* self) {
    auto* bound = static_cast<WorkBound*>(self);
    // left_ keeps falling after it passes zero, so Exceeded stays true once the bound has
    // interrupted a statement.
    return --bound->left_ < 0 ? 1 : 0;
}

std::int64_t WorkBound::ForFileOf(std::uintmax_t bytes) {
    // The quick check and the copy of an export holding 20,000 messages and 20,000 events
    // (7.9 MB) took 0.25 steps per byte; fifty per byte leaves a margin of 200, and the
    // fixed allowance covers small files.
    constexpr std::int64_t kAllowance = 100'000'000;
    constexpr std::int64_t kPerByte = 50;
    return kAllowance + kPerByte * static_cast<std::int64_t>(bytes);
}

void RefuseUnsafeObjects(sqlite3* db, const std::string& schema, const std::vector<std::string>& tables) {
    std::string sql = "SELECT type, name, sql FROM " + schema + ".sqlite_master";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) throw StoreError(sqlite3_errmsg(db));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> query(raw, sqlite3_finalize);
    auto text = [&](int column) {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
        return std::string(p ? p : "");
    };
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        std::string type = text(0), name = text(1), create = text(2);
        if (type == "index") continue;  // never copied, never run
        if (type != "table") throw StoreError("the file holds a " + type + " (" + name + "); refused");
        if (StartsWithNoCase(create, "CREATE VIRTUAL TABLE"))
            throw StoreError("the file holds a virtual table (" + name + "); refused");
        // SQLite's own tables, such as sqlite_sequence, pass without the name check. When tables
        // is empty, every table passes it.
        if (tables.empty() || StartsWithNoCase(name, "sqlite_")) continue;
        bool known = false;
        for (const auto& t : tables) known = known || EqualsNoCase(t, name);
        if (!known) throw StoreError("the file holds an unknown table (" + name + "); refused");
    }
    if (rc != SQLITE_DONE) throw StoreError(sqlite3_errmsg(db));
}

OutsideDatabase::OutsideDatabase(const fs::path& file, const std::vector<std::string>& tables) : file_(file) {
    int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close_v2(db_);
        throw StoreError("cannot open " + file.string() + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    try {
        DistrustSchema(db_);
        struct stat st {};
        bound_ = std::make_unique<WorkBound>(
            db_, WorkBound::ForFileOf(::stat(file.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0));
        RefuseUnsafeObjects(db_, "main", tables);
    } catch (const StoreError& e) {
        // The bound goes first because its destructor clears the progress handler, which needs the
        // connection still open.
        bound_.reset();
        sqlite3_close_v2(db_);
        throw StoreError(file.string() + ": " + e.what());
    }
}

OutsideDatabase::~OutsideDatabase() {
    bound_.reset();
    sqlite3_close_v2(db_);
}

void OutsideDatabase::Fail() const {
    if (bound_->Exceeded())
        throw StoreError(file_.string() + ": reading it takes more work than a file of its size can need; refused");
    throw StoreError(file_.string() + ": " + sqlite3_errmsg(db_));
}

}  // namespace orvex
