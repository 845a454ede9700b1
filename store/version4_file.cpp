#include "store/version4_file.h"

#include <mdbtools.h>

#include <fstream>
#include <memory>

namespace orvex {

namespace fs = std::filesystem;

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

bool IsJetFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[19] = {};
    in.read(head, sizeof head);
    return in && std::string_view(head + 4, 15) == "Standard Jet DB";
}

namespace {
struct HandleCloser {
    void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};
struct TableFreer {
    void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};
}  // namespace

void LoadJetTables(const fs::path& file, Database& db, const std::string& schema) {
    std::unique_ptr<MdbHandle, HandleCloser> mdb(mdb_open(file.c_str(), MDB_NOFLAGS));
    if (!mdb || !mdb_read_catalog(mdb.get(), MDB_TABLE))
        throw StoreError("cannot read " + file.string() + " as a version 4.00x settings file");
    for (const auto& t : Version4Tables()) {
        std::string create = "CREATE TABLE " + schema + "." + t.name + " (";
        std::string insert = "INSERT INTO " + schema + "." + t.name + " VALUES (";
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
            create += std::string(i ? ", " : "") + t.columns[i].name + (t.columns[i].integer ? " INTEGER" : " TEXT");
            insert += std::string(i ? ", ?" : "?") + std::to_string(i + 1);
        }
        db.ExecScript(create + ")");

        std::string name = t.name;
        std::unique_ptr<MdbTableDef, TableFreer> table(mdb_read_table_by_name(mdb.get(), name.data(), MDB_TABLE));
        if (!table) throw StoreError("table " + name + " is missing in " + file.string());
        mdb_read_columns(table.get());
        mdb_rewind_table(table.get());
        std::vector<std::vector<char>> values(t.columns.size(), std::vector<char>(MDB_BIND_SIZE));
        std::vector<int> lengths(t.columns.size());
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
            std::string column = t.columns[i].name;
            if (mdb_bind_column_by_name(table.get(), column.data(), values[i].data(), &lengths[i]) < 0)
                throw StoreError("column " + name + "." + column + " is missing in " + file.string());
        }
        auto& row = db.Prepare(insert + ")");
        while (mdb_fetch_row(table.get())) {
            row.Bind({});
            for (std::size_t i = 0; i < t.columns.size(); ++i) {
                int at = static_cast<int>(i) + 1;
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
