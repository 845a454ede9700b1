// Database files that come from outside the install (a settings file to import, an SQLite
// copy of a version 4.00x file) are read with distrust: SQLite's defensive mode, no
// trust in the functions their schema names, a bound on the work any statement over them
// may do, and a refusal of every object that runs code when read or written (a trigger,
// a view, a virtual table).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/sqlite_db.h"

namespace orvex {

// Puts a connection in defensive mode (no writes to the schema or the file's own pages
// by SQL) and stops it trusting its schema (views, triggers and defaults may call only
// harmless functions).
void DistrustSchema(sqlite3* db);

// Bounds the work of a connection's statements while it lives: once they have run
// `steps` virtual machine steps in all, the running statement ends with "interrupted".
class WorkBound {
public:
    WorkBound(sqlite3* db, std::int64_t steps);
    ~WorkBound();
    WorkBound(const WorkBound&) = delete;
    WorkBound& operator=(const WorkBound&) = delete;
    bool Exceeded() const { return left_ < 0; }

    // The work that reading (and copying) a file of `bytes` may take: a fixed allowance
    // plus a generous number of steps per byte, far more than any legitimate file needs.
    static std::int64_t ForFileOf(std::uintmax_t bytes);

private:
    static int Tick(void* self);
    sqlite3* db_;
    std::int64_t left_;
};

// Refuses (StoreError naming it) any trigger, view or virtual table in the schema
// `schema` of db, and, when `tables` is not empty, any table not named there other than
// SQLite's own (compared without regard to case).
void RefuseUnsafeObjects(sqlite3* db, const std::string& schema, const std::vector<std::string>& tables);

// An outside SQLite file opened read-only, distrusted and bounded by its size; the
// schema is checked with RefuseUnsafeObjects(..., "main", tables) on opening.
class OutsideDatabase {
public:
    OutsideDatabase(const std::filesystem::path& file, const std::vector<std::string>& tables);
    ~OutsideDatabase();
    OutsideDatabase(const OutsideDatabase&) = delete;
    OutsideDatabase& operator=(const OutsideDatabase&) = delete;

    sqlite3* Handle() const { return db_; }
    const std::filesystem::path& File() const { return file_; }
    // The StoreError for a failed call on this connection: the engine's message, or that
    // the file asked for too much work.
    [[noreturn]] void Fail() const;

private:
    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<WorkBound> bound_;
};

}  // namespace orvex
