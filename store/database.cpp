#include <random>

#include "store/mail_server.h"
#include "store/schema.h"

namespace orvex {

TvkMailServer::TvkMailServer(std::filesystem::path root) : root_(std::move(root)) {
    std::random_device seed;
    counter_ = std::uniform_int_distribution<unsigned>(0, 999)(seed);
}

TvkMailServer::~TvkMailServer() = default;

void TvkMailServer::ConnectDatabase() {
    db_.reset();
    db_ = std::make_unique<Database>(LocalFile().string(), /*create=*/false);
}

void TvkMailServer::CloseDatabase() { db_.reset(); }

Database& TvkMailServer::Db() {
    if (!db_) ConnectDatabase();
    return *db_;
}

bool TvkMailServer::ExecuteStatement(std::string_view sql, std::initializer_list<SqlValue> values) {
    try {
        Db().Prepare(sql).Bind(values).Run();
        return true;
    } catch (const std::exception& e) {
        WriteEvent("", "", kEventSystem, false, e.what());
        return false;
    }
}

bool TvkMailServer::ExecuteStatements(std::initializer_list<std::string_view> sqls) {
    try {
        Database& db = Db();
        db.ExecScript("BEGIN IMMEDIATE");
        try {
            for (auto sql : sqls) db.Prepare(sql).Run();
            db.ExecScript("COMMIT");
        } catch (...) {
            db.ExecScript("ROLLBACK");
            throw;
        }
        return true;
    } catch (const std::exception& e) {
        WriteEvent("", "", kEventSystem, false, e.what());
        return false;
    }
}

std::optional<std::string> TvkMailServer::CompactDatabase() noexcept {
    try {
        CloseDatabase();
        Database db(LocalFile().string(), /*create=*/false);
        // Compaction must not hold up a service start: give up quickly when the file is busy.
        sqlite3_busy_timeout(db.Handle(), 2000);
        db.ExecScript("VACUUM");
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("the database could not be compacted");
    }
}

void TvkMailServer::EnsureReadIndexes() noexcept {
    try {
        try {
            CreateReadIndexes(Db());
        } catch (const std::exception& e) {
            WriteEvent("", "", kEventSystem, false, e.what());
        }
    } catch (...) {
        // No database to write the failure to: the lists are only slower.
    }
}

void TvkMailServer::UpgradeDatabase() noexcept {
    try {
        // Step 1 adds the three columns together or not at all.
        bool added = ExecuteStatements({"ALTER TABLE aInetBox ADD COLUMN tSmtp TEXT(50) COLLATE NOCASE",
                                        "ALTER TABLE aInetBox ADD COLUMN tUseSmtp INTEGER NOT NULL DEFAULT 0",
                                        "ALTER TABLE aInetBox ADD COLUMN tAuth INTEGER NOT NULL DEFAULT 0"});
        if (added) ExecuteStatement("UPDATE aInetBox SET tUseSmtp=0, tAuth=1");
        ExecuteStatement("ALTER TABLE aOutMsg ADD COLUMN tSmtp TEXT(50) COLLATE NOCASE");
        EnsureReadIndexes();
    } catch (...) {
        // Only a failure to record a failure can reach here; the upgrade never raises.
    }
}

}  // namespace orvex
