// Settings export and import: a copy of Mail.dat made with SQLite's online backup, the
// atomic replacement of Mail.dat by such a copy, and the takeover of the mailbox
// directory tables of a version 4.00x settings file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "store/file_util.h"
#include "store/mail_server.h"
#include "store/schema.h"
#include "store/version4_file.h"

namespace orvex {

namespace fs = std::filesystem;

namespace {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

Connection Open(const fs::path& file, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection connection(db);
    if (rc != SQLITE_OK)
        throw StoreError("cannot open " + file.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
    sqlite3_extended_result_codes(db, 1);
    return connection;
}

void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw StoreError(sqlite3_errmsg(db));
}

// A new empty file beside `target`, named after it; removed again unless Keep() is called.
class TempFile {
public:
    explicit TempFile(const fs::path& target) {
        std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) FailFile("cannot create a file in", target.parent_path(), errno);
        ::close(fd);
        path_ = pattern;
    }
    ~TempFile() {
        if (path_.empty()) return;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path_.string() + suffix).c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const fs::path& Path() const { return path_; }
    void Keep() { path_.clear(); }

private:
    fs::path path_;
};

// Copies the main database of `source` into the empty file `dest` with the online backup:
// one read transaction over the whole copy, so the copy is the database as one commit
// left it, while writers in WAL mode go on. The result is a single file in rollback
// journal mode, flushed to disk.
void BackupInto(sqlite3* source, const fs::path& dest) {
    Connection target = Open(dest, SQLITE_OPEN_READWRITE);
    sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source, "main");
    if (!backup) throw StoreError(sqlite3_errmsg(target.get()));
    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < 150; ++attempt) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // finish() leaves the step's error on the destination connection.
    if (sqlite3_backup_finish(backup) != SQLITE_OK || rc != SQLITE_DONE)
        throw StoreError(rc == SQLITE_DONE || rc == SQLITE_OK ? sqlite3_errmsg(target.get()) : sqlite3_errstr(rc));
    // The copied header keeps the source's WAL flag: turn the copy into one plain file.
    Exec(target.get(), "PRAGMA journal_mode=DELETE");
    target.reset();
    SyncFile(dest);
}

// Refuses a copy that is not an Orvex database: a missing table or column (other than
// those UpgradeDatabase adds) or a failed quick check.
void CheckOrvexDatabase(const fs::path& file) {
    Database view(file.string(), /*create=*/false);
    for (const auto& part : MissingSchemaParts(view))
        if (!AddedByUpgrade(part)) throw StoreError("not an Orvex settings file: " + part + " is missing");
    std::string verdict;
    auto& check = view.Prepare("PRAGMA quick_check");
    if (check.Step()) verdict = check.Text(0);
    check.Reset();
    if (verdict != "ok") throw StoreError("the settings file is damaged: " + verdict);
    view.ExecScript("PRAGMA journal_mode=DELETE");
}

// Another connection has the database open.
class DatabaseInUse : public StoreError {
public:
    using StoreError::StoreError;
};

// An exclusive lock on Mail.dat: only taken when no other connection has the file open
// (every WAL connection keeps a shared lock while it is open). While held, the WAL is
// folded into the file and removed.
Connection LockExclusively(const fs::path& file) {
    Connection db = Open(file, SQLITE_OPEN_READWRITE);
    sqlite3_busy_timeout(db.get(), 2000);
    try {
        Exec(db.get(), "PRAGMA locking_mode=EXCLUSIVE");
        Exec(db.get(), "PRAGMA journal_mode=DELETE");
        Exec(db.get(), "BEGIN EXCLUSIVE; COMMIT");
    } catch (const StoreError& e) {
        if ((sqlite3_extended_errcode(db.get()) & 0xFF) == SQLITE_BUSY)
            throw DatabaseInUse(file.string() + " is in use by another program (stop the services first)");
        throw;
    }
    return db;
}

// The new file takes the old one's permissions and, where allowed, its owner.
void TakeOwnership(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return;
    ::chmod(to.c_str(), st.st_mode & 07777);
    if (::chown(to.c_str(), st.st_uid, st.st_gid) == 0) return;
    // Without the right to give the file away, at least the group (the services' own);
    // failing that too, the file stays this user's.
    [[maybe_unused]] int groupOnly = ::chown(to.c_str(), static_cast<uid_t>(-1), st.st_gid);
}

}  // namespace

bool TvkMailServer::DatabaseHeldElsewhere() {
    CloseDatabase();
    try {
        LockExclusively(LocalFile());
        return false;
    } catch (const DatabaseInUse&) {
        return true;
    }
}

void TvkMailServer::ExportSettings(const fs::path& target) {
    std::error_code ec;
    if (fs::equivalent(target, LocalFile(), ec))
        throw StoreError("cannot export " + LocalFile().string() + " onto itself");
    TempFile temp(target);  // made 0600: the file carries the enciphered passwords
    BackupInto(Db().Handle(), temp.Path());
    if (::rename(temp.Path().c_str(), target.c_str()) != 0) FailFile("cannot write", target, errno);
    temp.Keep();
    SyncDirectory(target.parent_path());
}

void TvkMailServer::ImportSettings(const fs::path& source) {
    CloseDatabase();
    fs::path file = LocalFile();
    TempFile temp(file);
    {
        Connection from = Open(source, SQLITE_OPEN_READONLY);
        BackupInto(from.get(), temp.Path());
    }
    CheckOrvexDatabase(temp.Path());
    TakeOwnership(file, temp.Path());
    SyncFile(temp.Path());
    {
        // Nobody else may have the old file open: a holder would go on writing to it.
        Connection old = LockExclusively(file);
        // A WAL or shared-memory file left beside the new database would be replayed into it.
        for (const char* suffix : {"-wal", "-shm"}) ::unlink((file.string() + suffix).c_str());
        if (::rename(temp.Path().c_str(), file.c_str()) != 0) FailFile("cannot replace", file, errno);
        temp.Keep();
        SyncDirectory(file.parent_path());
    }
    UpgradeDatabase();
}

void TvkMailServer::ImportVersion4Settings(const fs::path& source) {
    // Each table is emptied and refilled in one transaction: a failure leaves it whole.
    static constexpr const char* kCopies[][2] = {
        {"DELETE FROM aDomain", "INSERT INTO aDomain (tDomain) SELECT tDomain FROM v4.aDomain ORDER BY rowid"},
        {"DELETE FROM aLocalBox",
         "INSERT INTO aLocalBox (MailBox, LocalBox, tDomain, tPassword, tSize, SendOut, Forward, ForwardMail, Name, "
         "Gender, Tel, Mobil, Depart, tPosition, tLocked, tAdmin, tMailCount) "
         "SELECT MailBox, LocalBox, tDomain, tPassword, Size, COALESCE(SendOut, 0) <> 0, COALESCE(Forward, 0) <> 0, "
         "ForwardMail, Name, COALESCE(Gender, 0) <> 0, Tel, Mobil, Depart, tPosition, 0, 0, 10 "
         "FROM v4.aLocalbox ORDER BY rowid"},
        {"DELETE FROM aInetBox",
         "INSERT INTO aInetBox (tCaption, tInetMail, tPop3Server, tUser, tPasswd, tRemain, tLocalBox) "
         "SELECT tCaption, tInetMail, tPop3Server, tUser, tPasswd, COALESCE(tRemain, 0) <> 0, tLocalBox "
         "FROM v4.aInetbox ORDER BY rowid"},
        {"DELETE FROM aMailGroup",
         "INSERT INTO aMailGroup (tMailGroup, tMail) SELECT tMailGroup, tMail FROM v4.aMailGroup ORDER BY rowid"},
        {"DELETE FROM aWatch", "INSERT INTO aWatch (tMail) SELECT tMail FROM v4.aWatch ORDER BY rowid"},
    };
    if (!fs::is_regular_file(source)) throw StoreError(source.string() + " is not a file");
    Database& db = Db();
    // A Jet file is read into a schema of its own in memory; an SQLite file is attached as it is.
    bool jet = IsJetFile(source);
    db.Prepare("ATTACH DATABASE ?1 AS v4").Bind({jet ? std::string_view(":memory:") : std::string_view(source.native())}).Run();
    try {
        if (jet) LoadJetTables(source, db, "v4");
        for (const auto& [empty, copy] : kCopies) {
            db.ExecScript("BEGIN IMMEDIATE");
            try {
                db.Prepare(empty).Bind({}).Run();
                db.Prepare(copy).Bind({}).Run();
                db.ExecScript("COMMIT");
            } catch (...) {
                db.ExecScript("ROLLBACK");
                throw;
            }
        }
    } catch (...) {
        CloseDatabase();  // drops the attachment and the statements prepared over it
        throw;
    }
    CloseDatabase();
}

}  // namespace orvex
