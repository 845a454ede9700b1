// The tables of Mail.dat and the rows a new install directory starts with.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/sqlite_db.h"

namespace orvex {

// Creates every table and index (the database must be empty).
void CreateSchema(Database& db);

// The indexes the console's lists and the quota check read by; kept apart so that older
// files get them too.
void CreateReadIndexes(Database& db);

// The names of the tables of a new install's schema.
std::vector<std::string> ReferenceTables();

// The tables and columns of a new install's schema that the database's schema `schema`
// (an attached file's name, or "main") lacks, each as "table aPara" or
// "column aInetBox.tSmtp".
std::vector<std::string> MissingSchemaParts(Database& db, std::string_view schema = "main");

// Whether a missing part is one UpgradeDatabase adds (a database of an older version).
bool AddedByUpgrade(std::string_view part);

// The parameter rows of a new installation, in order.
const std::vector<std::pair<std::string, std::string>>& DefaultParameters();

// Inserts the default parameter rows and the 24 availability rows.
void SeedNewDatabase(Database& db);

// Creates the 24 aTimeZone rows (every hour of every day available) when the table is empty.
void EnsureTimeZoneRows(Database& db);

}  // namespace orvex
