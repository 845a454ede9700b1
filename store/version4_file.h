// The settings file of version 4.00x: a Jet database holding the old mailbox directory
// tables. Read with mdbtools' library (the database password does not hold it back);
// its tables are loaded into an SQLite schema of the same layout, from which the import
// copies. An SQLite file holding the same tables is read the same way, table by table.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "store/outside_database.h"
#include "store/sqlite_db.h"

namespace orvex {

// One table of the old file: its name and columns; `integer` marks the numbers and yes/no
// columns (an SQLite copy stores them as integers).
struct Version4Column {
    const char* name;
    bool integer;
};
struct Version4Table {
    const char* name;
    std::vector<Version4Column> columns;
};
const std::vector<Version4Table>& Version4Tables();

// True when the file begins as a Jet (Access) database does.
bool IsJetFile(const std::filesystem::path& file);

// The names of the old tables.
std::vector<std::string> Version4TableNames();

// Creates the old table t in the schema `schema` of db and fills it with the rows of the
// outside SQLite file, in the file's order. A missing table or column throws StoreError.
void LoadSqliteTable(const OutsideDatabase& file, const Version4Table& t, Database& db, const std::string& schema);

// Creates the old tables in the schema `schema` of db and fills them with the rows of
// the Jet file, in the file's order; an empty value reads as NULL. A missing table or
// column, or a file mdbtools cannot read, throws StoreError naming it.
void LoadJetTables(const std::filesystem::path& file, Database& db, const std::string& schema);

}  // namespace orvex
