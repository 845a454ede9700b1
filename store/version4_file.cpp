/*
 * Copies the mailbox directory tables of a version 4.00x settings file into same-named tables of
 * an SQLite schema. The source is either a Jet database read through mdbtools or an SQLite file.
 * Version4Tables is the one description of those tables. CreateVersion4Table turns one entry into
 * a CREATE TABLE run on the target and a prepared INSERT with numbered parameters. Both loaders
 * bind each source row column by column and run that insert. LoadSqliteTable copies one table per
 * call, while LoadJetTables walks every described table of an opened Jet file.
 */
#include "store/version4_file.h"

#include <mdbtools.h>

#include <fstream>
#include <memory>

namespace orvex {

namespace fs = std::filesystem;

// Built once, on the first call, as a function-local static and returned by reference, so the
// reference stays valid for the rest of the program. The column order here fixes the column order
// of the created table, of the SELECT on an SQLite source and of the Jet bindings. `integer` marks
// the columns created as INTEGER.
const std::vector<Version4Table>& Version4Tables() {
    static const std::vector<Version4Table> kTables = {
        {"aDomain", {{"tDomain", false}}},
        {"aLocalbox",
         {{"MailBox", false}, {"LocalBox", false}, {"tDomain", false}, {"tPassword", false}, {"Size", true},
          {"SendOut", true}, {"Forward", true}, {"ForwardMail", false}, {"Name", false}, {"Gender", true},
          {"Tel", false}, {"Mobil", false}, {"Depart", false}, {"tPosition", false}}},
        {"aInetbox",
         {{"tCaption", false}, {"tInetMail", false}, {"tPop3Server", false}, {"tUser", false}, {"tPasswd", false},
          {"tRemain", true}, {"tLocalBox", false}}},
        {"aMailGroup", {{"tMailGroup", false}, {"tMail", false}}},
        {"aWatch", {{"tMail", false}}},
    };
    return kTables;
}

// Reads the first 19 bytes, of which bytes 4 to 18 must read "Standard Jet DB". A missing file, or
// one shorter than 19 bytes, fails the read, so `in` tests false and the result is false.
bool IsJetFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[19] = {};
    in.read(head, sizeof head);
    return in && std::string_view(head + 4, 15) == "Standard Jet DB";
}

namespace {
// Deleters for std::unique_ptr, so the mdbtools handle and each table definition are released
// through mdbtools' own calls when the owning pointer goes, also when a StoreError is thrown.
struct HandleCloser {
    void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};
struct TableFreer {
    void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};
}  // namespace

namespace {
// Creates the old table t in the schema `schema` of db; returns the statement that
// inserts one row of it, its columns bound in order.
Statement& CreateVersion4Table(const Version4Table& t, Database& db, const std::string& schema) {
    std::string create = "CREATE TABLE " + schema + "." + t.name + " (";
    std::string insert = "INSERT INTO " + schema + "." + t.name + " VALUES (";
    // Parameter n is bound from column n-1 of the description. For aMailGroup in schema s this
    // builds CREATE TABLE s.aMailGroup (tMailGroup TEXT, tMail TEXT) and INSERT INTO s.aMailGroup
    // VALUES (?1, ?2).
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        create += std::string(i ? ", " : "") + t.columns[i].name + (t.columns[i].integer ? " INTEGER" : " TEXT");
        insert += std::string(i ? ", ?" : "?") + std::to_string(i + 1);
    }
    // The table is created before the INSERT is prepared, because SQLite cannot prepare an insert
    // into a table that does not exist yet.
    db.ExecScript(create + ")");
    return db.Prepare(insert + ")");
}
}  // namespace

std::vector<std::string> Version4TableNames() {
    std::vector<std::string> names;
    for (const auto& t : Version4Tables()) names.emplace_back(t.name);
    return names;
}

// Reads the source from the outside file's main schema by the described column names, in rowid
// order, so the copy keeps the file's row order. NULL stays NULL and integers go in as 64-bit
// integers. Every other storage class (text, real, blob) is bound as text of its byte length.
void LoadSqliteTable(const OutsideDatabase& file, const Version4Table& t, Database& db, const std::string& schema) {
    std::string select = "SELECT ";
    for (std::size_t i = 0; i < t.columns.size(); ++i) select += std::string(i ? ", " : "") + t.columns[i].name;
    select += std::string(" FROM main.") + t.name + " ORDER BY rowid";
    sqlite3_stmt* raw = nullptr;
    // A table or column missing from the outside file makes the prepare fail, and that is handed
    // to file.Fail().
    if (sqlite3_prepare_v2(file.Handle(), select.c_str(), -1, &raw, nullptr) != SQLITE_OK) file.Fail();
    // Finalizes the statement on every way out, including a throw from the target insert or from
    // file.Fail() after the loop.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> rows(raw, sqlite3_finalize);
    auto& row = CreateVersion4Table(t, db, schema);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        row.Bind({});
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
            // Result columns count from 0 and parameters from 1, so result column i goes to
            // parameter i + 1.
            int column = static_cast<int>(i);
            switch (sqlite3_column_type(raw, column)) {
            case SQLITE_NULL:
                row.Bind(column + 1, nullptr);
                break;
            case SQLITE_INTEGER:
                row.Bind(column + 1, static_cast<std::int64_t>(sqlite3_column_int64(raw, column)));
                break;
            default:
                // sqlite3_column_bytes is called after sqlite3_column_text, so it gives the length
                // of the text just fetched. A null pointer from sqlite3_column_text is bound as an
                // empty string.
                auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
                row.Bind(column + 1, std::string_view(text ? text : "",
                                                      static_cast<std::size_t>(sqlite3_column_bytes(raw, column))));
            }
        }
        row.Run();
    }
    // The loop ends on any result other than SQLITE_ROW. Only SQLITE_DONE means the whole table
    // was read; any other result goes to file.Fail(), after the rows read so far were already
    // inserted.
    if (rc != SQLITE_DONE) file.Fail();
}

void LoadJetTables(const fs::path& file, Database& db, const std::string& schema) {
    // MDB_TABLE limits the catalog read and the lookups below to tables. A file mdbtools cannot
    // open yields a null handle, and that is reported with the same message as a catalog that
    // cannot be read.
    std::unique_ptr<MdbHandle, HandleCloser> mdb(mdb_open(file.c_str(), MDB_NOFLAGS));
    if (!mdb || !mdb_read_catalog(mdb.get(), MDB_TABLE))
        throw StoreError("cannot read " + file.string() + " as a version 4.00x settings file");
    for (const auto& t : Version4Tables()) {
        auto& row = CreateVersion4Table(t, db, schema);

        std::string name = t.name;
        // mdb_read_table_by_name and mdb_bind_column_by_name take a non-const char*, which is why
        // the names are first copied into local strings.
        std::unique_ptr<MdbTableDef, TableFreer> table(mdb_read_table_by_name(mdb.get(), name.data(), MDB_TABLE));
        if (!table) throw StoreError("table " + name + " is missing in " + file.string());
        // The columns must be read and the table rewound before any column can be bound or any row
        // fetched.
        mdb_read_columns(table.get());
        mdb_rewind_table(table.get());
        // Each column gets one buffer of MDB_BIND_SIZE bytes and one length slot. Each
        // mdb_fetch_row writes the bound column's value into that buffer and its length into
        // lengths[i].
        std::vector<std::vector<char>> values(t.columns.size(), std::vector<char>(MDB_BIND_SIZE));
        std::vector<int> lengths(t.columns.size());
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
            std::string column = t.columns[i].name;
            if (mdb_bind_column_by_name(table.get(), column.data(), values[i].data(), &lengths[i]) < 0)
                throw StoreError("column " + name + "." + column + " is missing in " + file.string());
        }
        while (mdb_fetch_row(table.get())) {
            row.Bind({});
            for (std::size_t i = 0; i < t.columns.size(); ++i) {
                int at = static_cast<int>(i) + 1;
                // A length of zero or less is stored as NULL, so an empty value in the file also
                // reads as NULL. Any other value is read from the buffer up to its first NUL byte.
                if (lengths[i] <= 0)
                    row.Bind(at, nullptr);
                else
                    row.Bind(at, std::string_view(values[i].data()));
            }
            row.Run();
        }
    }
}

}  // namespace orvex
