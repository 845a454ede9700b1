// Settings export and import: a copy of Mail.dat made with SQLite's online backup, the
// atomic replacement of Mail.dat by such a copy, and the takeover of the mailbox
// directory tables of a version 4.00x settings file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "store/file_util.h"
#include "store/mail_server.h"
#include "store/outside_database.h"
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

// Builds in `fresh` (a new empty file) a database of the reference schema and copies
// into it the rows of the settings file `copy` (a private copy of the file to import),
// table by table and column by column. Nothing of the file's own schema comes along: no
// trigger, view, constraint or index of its making. A file that is not an Orvex
// database, is damaged, or holds an object that runs code is refused. Columns an older
// version lacked stay absent, for UpgradeDatabase to add as it does to such a file.
void CopyIntoFreshSchema(const fs::path& copy, const fs::path& fresh) {
    Database db(fresh.string(), /*create=*/false);
    DistrustSchema(db.Handle());
    std::error_code ec;
    auto bytes = fs::file_size(copy, ec);
    WorkBound bound(db.Handle(), WorkBound::ForFileOf(ec ? 0 : bytes));
    try {
        CreateSchema(db);
        db.Prepare("ATTACH DATABASE ?1 AS src").Bind({std::string_view(copy.native())}).Run();
        std::vector<std::string> tables = ReferenceTables();
        for (const auto& part : MissingSchemaParts(db, "src")) {
            if (!AddedByUpgrade(part)) throw StoreError("not an Orvex settings file: " + part + " is missing");
            // Leave it out of the new file too: "table aImapExpunged" or "column aInetBox.tSmtp".
            constexpr std::string_view kTable = "table ", kColumn = "column ";
            if (part.starts_with(kTable)) {
                std::string table = part.substr(kTable.size());
                db.ExecScript("DROP TABLE main." + table);
                std::erase(tables, table);
                continue;
            }
            auto dot = part.find('.');
            db.ExecScript("ALTER TABLE main." + part.substr(kColumn.size(), dot - kColumn.size()) + " DROP COLUMN " +
                          part.substr(dot + 1));
        }
        RefuseUnsafeObjects(db.Handle(), "src", ReferenceTables());
        std::string verdict;
        auto& check = db.Prepare("PRAGMA src.quick_check");
        if (check.Step()) verdict = check.Text(0);
        check.Reset();
        if (verdict != "ok") throw StoreError("the settings file is damaged: " + verdict);

        db.ExecScript("BEGIN");
        for (const auto& table : tables) {
            std::string columns;
            auto& names = db.Prepare("SELECT name FROM pragma_table_info(?1, 'main')");
            names.Bind({std::string_view(table)});
            while (names.Step()) columns += (columns.empty() ? "" : ", ") + names.Text(0);
            names.Reset();
            // Rows keep their order: a mailbox's messages are listed in insertion order.
            db.ExecScript("INSERT INTO main." + table + " (" + columns + ") SELECT " + columns + " FROM src." +
                          table + " ORDER BY rowid");
        }
        db.ExecScript("COMMIT; DETACH DATABASE src; PRAGMA journal_mode=DELETE");
    } catch (const StoreError& e) {
        if (bound.Exceeded())
            throw StoreError("reading the settings file takes more work than a file of its size can need; refused");
        throw;
    }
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

// The names of the database file and of the companion files SQLite keeps beside it.
constexpr const char* kCompanionSuffixes[] = {"", "-wal", "-shm", "-journal"};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

void TvkMailServer::RefuseDatabaseFile(const fs::path& target) {
    // Writing over the database or a companion file of it (whatever the path that names
    // it: a link, another spelling of the directory) would damage the live database:
    // refused by identity. A companion that does not exist yet is met by its directory.
    const fs::path database = LocalFile();
    struct stat targetFile {}, targetDir {}, databaseDir {};
    bool targetExists = ::stat(target.c_str(), &targetFile) == 0;
    bool sameDir = ::stat(target.parent_path().c_str(), &targetDir) == 0 &&
                   ::stat(database.parent_path().c_str(), &databaseDir) == 0 && SameFile(targetDir, databaseDir);
    for (const char* suffix : kCompanionSuffixes) {
        const fs::path companion = database.string() + suffix;
        struct stat st {};
        if ((targetExists && ::stat(companion.c_str(), &st) == 0 && SameFile(targetFile, st)) ||
            (sameDir && target.filename() == companion.filename()))
            throw StoreError("cannot export onto " + target.string() + ": it is " + companion.string() +
                             ", a file of the live database");
    }
}

bool TvkMailServer::DatabaseHeldElsewhere() {
    CloseDatabase();
    try {
        LockExclusively(LocalFile());
        return false;
    } catch (const DatabaseInUse&) {
        return true;
    }
}

void TvkMailServer::ExportSettings(const fs::path& file) {
    // A bare file name lives in the current directory.
    const fs::path target = file.has_parent_path() ? file : fs::path(".") / file;
    RefuseDatabaseFile(target);
    TempFile temp(target);  // made 0600: the file carries the enciphered passwords
    BackupInto(Db().Handle(), temp.Path());
    if (::rename(temp.Path().c_str(), target.c_str()) != 0) FailFile("cannot write", target, errno);
    temp.Keep();
    SyncDirectory(target.parent_path());
}

void TvkMailServer::ImportSettings(const fs::path& source) {
    CloseDatabase();
    fs::path file = LocalFile();
    // A private copy first, so that nobody changes the file while it is checked and read.
    TempFile copy(file);
    {
        Connection from = Open(source, SQLITE_OPEN_READONLY);
        DistrustSchema(from.get());
        BackupInto(from.get(), copy.Path());
    }
    TempFile temp(file);
    CopyIntoFreshSchema(copy.Path(), temp.Path());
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
    // In the order of Version4Tables(), each table is emptied and refilled in one
    // transaction: a failure leaves it whole.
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
    // The old tables are read into a schema of their own in memory, each before its copy
    // begins: the outside file is never read while Mail.dat is locked for writing. A Jet
    // file is read whole first; an SQLite file is opened distrusted, table by table.
    bool jet = IsJetFile(source);
    std::optional<OutsideDatabase> sqliteFile;
    if (!jet) sqliteFile.emplace(source, std::vector<std::string>{});
    Database& db = Db();
    db.ExecScript("ATTACH DATABASE ':memory:' AS v4");
    try {
        if (jet) LoadJetTables(source, db, "v4");
        for (std::size_t i = 0; i < std::size(kCopies); ++i) {
            if (sqliteFile) LoadSqliteTable(*sqliteFile, Version4Tables().at(i), db, "v4");
            const auto& [empty, copy] = kCopies[i];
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
