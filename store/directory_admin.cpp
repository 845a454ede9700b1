/*
 * Carries out the console's edits of the mail directory through store_'s database: mailboxes,
 * domains, mail groups and the backup watch list. Group members are stored as one text column of
 * CRLF-separated lines, so each membership change is a read-modify-write run inside
 * InWriteTransaction. Deletes and listings that take table and column names pass them through
 * RequireColumn and Quoted before splicing them into SQL. Failures reach the caller as StoreError
 * carrying text meant for the user.
 */
#include "store/directory_admin.h"

#include <algorithm>
#include <cctype>

#include "store/cipher.h"
#include "store/local_time.h"
#include "store/text_util.h"

namespace orvex {

namespace {

// Collects column 0 of every row as text, after binding the given values; the result is empty when
// no row matches.
std::vector<std::string> Column0(Database& db, std::string_view sql, std::initializer_list<SqlValue> values = {}) {
    auto& q = db.Prepare(sql);
    q.Bind(values);
    std::vector<std::string> out;
    while (q.Step()) out.push_back(q.Text(0));
    q.Reset();
    return out;
}

// Runs a read-modify-write as one write transaction, so concurrent edits cannot lose
// each other's changes.
template <class Body>
void InWriteTransaction(Database& db, Body body) {
    // IMMEDIATE takes SQLite's write lock at the start, so a second editor waits before its read
    // rather than failing at its write. The body must not open a transaction of its own.
    db.ExecScript("BEGIN IMMEDIATE");
    try {
        body();
        db.ExecScript("COMMIT");
    } catch (...) {
        // A failed rollback is swallowed so that the body's own exception is the one rethrown.
        try {
            db.ExecScript("ROLLBACK");
        } catch (const StoreError&) {
        }
        throw;
    }
}

bool IsIdentifier(std::string_view name) {
    // Allows only ASCII letters, digits and underscores; the cast keeps isalnum's argument in
    // range for bytes above 127.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_';
    });
}

// Table and column names cannot be bound; only names of the schema are let through.
void RequireColumn(Database& db, std::string_view table, std::string_view column) {
    // The character check comes first, so a name holding quotes or spaces is refused before it
    // reaches any SQL.
    bool known = IsIdentifier(table) && IsIdentifier(column);
    if (known) {
        auto& q = db.Prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE");
        q.Bind({table, column});
        known = q.Step();
        q.Reset();
    }
    if (!known) throw StoreError("no column " + std::string(column) + " in table " + std::string(table));
}

std::string Quoted(std::string_view text) {
    // One allocation, no temporaries (GCC 12 at -O3 also misreads "x" + std::string as overlapping).
    std::string quoted;
    quoted.reserve(text.size() + 2);
    // Embedded quotes are not doubled; every caller has passed the name through RequireColumn,
    // which refuses any name holding one.
    quoted.append(1, '"').append(text).append(1, '"');
    return quoted;
}

}  // namespace

// ---- Mailboxes ----

std::vector<std::string> DirectoryAdmin::ListMailBoxes() { return Column0(store_.Db(), "SELECT MailBox FROM aLocalBox"); }

std::optional<MailBoxRecord> DirectoryAdmin::ReadMailBox(std::string_view address) {
    auto& q = store_.Db().Prepare(
        "SELECT MailBox, LocalBox, tDomain, tPassword, tPassDate, tSize, Name, Tel, Mobil, Depart, tPosition,"
        " SendOut, Forward, Gender, tLocked, tAdmin FROM aLocalBox WHERE MailBox = ?1 LIMIT 1");
    q.Bind({address});
    if (!q.Step()) return std::nullopt;
    MailBoxRecord box;
    box.mailBox = q.Text(0);
    box.localBox = q.Text(1);
    box.domain = q.Text(2);
    // The stored cipher text is trimmed before it is deciphered.
    box.password = DecryptText(Trim(q.Text(3)), kMailboxKey);
    box.passDate = q.Text(4);
    box.size = q.Int(5);
    box.name = q.Text(6);
    box.tel = q.Text(7);
    box.mobil = q.Text(8);
    box.depart = q.Text(9);
    box.position = q.Text(10);
    box.sendOut = q.Bool(11);
    // Don't Backup is read from the Forward column, and male from Gender.
    box.dontBackup = q.Bool(12);
    box.male = q.Bool(13);
    box.locked = q.Bool(14);
    box.admin = q.Bool(15);
    q.Reset();
    return box;
}

void DirectoryAdmin::SaveMailBox(const MailBoxRecord& box) {
    std::string_view localBox = Trim(box.localBox), domain = Trim(box.domain);
    if (localBox.empty()) throw StoreError("The mailbox name is empty.");
    if (domain.empty()) throw StoreError("The domain is empty.");
    // The size is in MB, the unit FreeSpace multiplies by 1000000.
    if (box.size < kMinBoxSize || box.size > kMaxBoxSize)
        throw StoreError("The box size must be " + std::to_string(kMinBoxSize) + " to " + std::to_string(kMaxBoxSize) +
                         " MB.");
    std::string address = std::string(localBox) + "@" + std::string(domain);
    std::string password = EncryptText(Trim(box.password), kMailboxKey);
    // tPassDate is set to now on every save, whether or not the password changed.
    std::string now = DbNow();
    // Upserts on MailBox; both the insert and the update clear ForwardMail.
    auto& upsert = store_.Db().Prepare(
        "INSERT INTO aLocalBox (MailBox, LocalBox, tDomain, tPassword, tPassDate, tSize, ForwardMail, Name, Tel, Mobil,"
        " Depart, tPosition, SendOut, Forward, Gender, tLocked, tAdmin)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, '', ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)"
        " ON CONFLICT (MailBox) DO UPDATE SET LocalBox = excluded.LocalBox, tDomain = excluded.tDomain,"
        " tPassword = excluded.tPassword, tPassDate = excluded.tPassDate, tSize = excluded.tSize, ForwardMail = '',"
        " Name = excluded.Name, Tel = excluded.Tel, Mobil = excluded.Mobil, Depart = excluded.Depart,"
        " tPosition = excluded.tPosition, SendOut = excluded.SendOut, Forward = excluded.Forward,"
        " Gender = excluded.Gender, tLocked = excluded.tLocked, tAdmin = excluded.tAdmin");
    // The flags are bound as 0 or 1 integers.
    upsert.Bind({std::string_view(address), localBox, domain, std::string_view(password), std::string_view(now),
                 box.size, std::string_view(box.name), std::string_view(box.tel), std::string_view(box.mobil),
                 std::string_view(box.depart), std::string_view(box.position), std::int64_t{box.sendOut},
                 std::int64_t{box.dontBackup}, std::int64_t{box.male}, std::int64_t{box.locked},
                 std::int64_t{box.admin}});
    upsert.Run();
}

void DirectoryAdmin::DeleteMailBox(std::string_view address) {
    // Runs as one transaction: if the mailbox row does not exist, DeleteNamed throws and nothing
    // else is removed.
    InWriteTransaction(store_.Db(), [&] {
        DeleteNamed("LocalMailBox", "aLocalBox", "MailBox", address);
        store_.Db().Prepare("DELETE FROM aInetBox WHERE tLocalBox = ?1").Bind({address}).Run();
        store_.Db().Prepare("DELETE FROM aWatch WHERE tMail = ?1").Bind({address}).Run();
        // Member lists are text: every group whose lines name the address loses that line.
        std::vector<std::pair<std::string, std::vector<std::string>>> changed;
        // Groups are collected first and rewritten only after the scan is reset, so no aMailGroup
        // row is updated while the SELECT over it is still stepping.
        auto& groups = store_.Db().Prepare("SELECT tMailGroup, tMail FROM aMailGroup");
        groups.Bind({});
        while (groups.Step()) {
            auto lines = SplitLines(groups.Text(1));
            // Lines are trimmed and compared ignoring case. Deleting b@x from "a@x\r\nB@X \r\nc@x"
            // leaves a@x and c@x.
            auto removed = std::erase_if(lines, [&](const std::string& l) { return EqualsNoCase(Trim(l), address); });
            if (removed > 0) changed.emplace_back(groups.Text(0), std::move(lines));
        }
        groups.Reset();
        for (const auto& [group, lines] : changed) WriteMemberLines(group, lines);
    });
}

void DirectoryAdmin::DeleteNamed(std::string_view kind, std::string_view table, std::string_view column,
                                 std::string_view value) {
    try {
        // Any failure, a refused name as well as no matching row, becomes the same message, for
        // example: The domain "x.org" doesn't exist.
        DeleteByKey(table, column, value);
    } catch (const std::exception&) {
        throw StoreError("The " + std::string(kind) + " \"" + std::string(value) + "\" doesn't exist.");
    }
}

void DirectoryAdmin::DeleteByKey(std::string_view table, std::string_view column, std::string_view value) {
    RequireColumn(store_.Db(), table, column);
    // The key columns are unique without regard to case: at most one row matches.
    int deleted = store_.Db()
                      .Prepare("DELETE FROM " + Quoted(table) + " WHERE " + Quoted(column) + " = ?1")
                      .Bind({value})
                      .Run();
    if (deleted == 0) throw StoreError("The value \"" + std::string(value) + "\" doesn't exist.");
}

std::vector<std::string> DirectoryAdmin::ListDistinct(std::string_view table, std::string_view column,
                                                      std::string_view filterColumn, std::string_view filterValue) {
    RequireColumn(store_.Db(), table, column);
    std::string sql = "SELECT DISTINCT " + Quoted(column) + " FROM " + Quoted(table);
    // A blank filter column lists every distinct value. Otherwise the filter column is checked
    // like the column and the filter value is bound, giving for example SELECT DISTINCT "tDomain"
    // FROM "aLocalBox" WHERE "LocalBox" = ?1.
    if (Trim(filterColumn).empty()) return Column0(store_.Db(), sql);
    RequireColumn(store_.Db(), table, Trim(filterColumn));
    sql += " WHERE " + Quoted(Trim(filterColumn)) + " = ?1";
    return Column0(store_.Db(), sql, {filterValue});
}

// ---- Domains ----

std::vector<std::string> DirectoryAdmin::ListDomains() { return Column0(store_.Db(), "SELECT tDomain FROM aDomain"); }

void DirectoryAdmin::SaveDomain(std::string_view newName, std::string_view oldName) {
    InWriteTransaction(store_.Db(), [&] {
        // Renames only when oldName is not blank and matches a row; otherwise newName is inserted,
        // so renaming a missing domain adds one.
        if (!Trim(oldName).empty() &&
            store_.Db().Prepare("UPDATE aDomain SET tDomain = ?1 WHERE tDomain = ?2").Bind({newName, oldName}).Run() > 0)
            return;
        store_.Db().Prepare("INSERT INTO aDomain (tDomain) VALUES (?1)").Bind({newName}).Run();
    });
}

void DirectoryAdmin::DeleteDomain(std::string_view name) { DeleteNamed("domain", "aDomain", "tDomain", name); }

// ---- Mail groups ----

void DirectoryAdmin::SaveGroup(std::string_view newName, std::string_view oldName) {
    InWriteTransaction(store_.Db(), [&] {
        // oldName is not checked for blank; an UPDATE that matches nothing falls through to
        // inserting the group with an empty member list.
        if (store_.Db()
                .Prepare("UPDATE aMailGroup SET tMailGroup = ?1 WHERE tMailGroup = ?2")
                .Bind({newName, oldName})
                .Run() > 0)
            return;
        store_.Db().Prepare("INSERT INTO aMailGroup (tMailGroup, tMail) VALUES (?1, '')").Bind({newName}).Run();
    });
}

std::vector<std::string> DirectoryAdmin::MemberLines(std::string_view group) {
    auto& q = store_.Db().Prepare("SELECT tMail FROM aMailGroup WHERE tMailGroup = ?1 LIMIT 1");
    q.Bind({group});
    bool found = q.Step();
    std::string members = found ? q.Text(0) : std::string();
    q.Reset();
    // A missing group throws, which inside a transaction rolls back the whole edit.
    if (!found) throw StoreError("MailGroup " + std::string(group) + " doesn't exist!");
    return SplitLines(members);
}

void DirectoryAdmin::WriteMemberLines(std::string_view group, const std::vector<std::string>& lines) {
    // Lines are joined with CRLF; only an UPDATE runs, so a group with no row gets nothing
    // written.
    std::string text = JoinCrLf(lines);
    store_.Db()
        .Prepare("UPDATE aMailGroup SET tMail = ?1 WHERE tMailGroup = ?2")
        .Bind({std::string_view(text), group})
        .Run();
}

bool DirectoryAdmin::AddGroupMember(std::string_view group, std::string_view address) {
    bool added = false;
    InWriteTransaction(store_.Db(), [&] {
        auto lines = MemberLines(group);
        // The whole line is compared ignoring case, without trimming. An existing member leaves
        // added false and writes nothing.
        if (std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return EqualsNoCase(l, address); }))
            return;
        lines.emplace_back(address);
        WriteMemberLines(group, lines);
        added = true;
    });
    return added;
}

void DirectoryAdmin::RemoveGroupMember(std::string_view group, std::string_view address) {
    InWriteTransaction(store_.Db(), [&] {
        auto lines = MemberLines(group);
        // Only the first matching line is removed; if none matches, the throw rolls the edit back.
        auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return EqualsNoCase(l, address); });
        if (it == lines.end())
            throw StoreError(std::string(address) + " is not a member of MailGroup " + std::string(group) + ".");
        lines.erase(it);
        WriteMemberLines(group, lines);
    });
}

void DirectoryAdmin::DeleteGroup(std::string_view group) {
    // Reached only once the group row is gone, since DeleteNamed throws otherwise. A group's
    // outside mailbox is kept under the group name in tLocalBox, and this second delete runs as a
    // statement of its own.
    DeleteNamed("MailGroup", "aMailGroup", "tMailGroup", group);
    store_.ExecuteStatement("DELETE FROM aInetBox WHERE tLocalBox = ?1", {group});
}

// ---- Backup mailboxes ----

bool DirectoryAdmin::AddWatch(std::string_view address) {
    // ?1 appears twice but binds once, so a row is added only when no watch for the address
    // exists; returns true when one was added.
    return store_.Db()
               .Prepare("INSERT INTO aWatch (tMail) SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM aWatch WHERE tMail = ?1)")
               .Bind({address})
               .Run() > 0;
}

bool DirectoryAdmin::RemoveWatch(std::string_view address) {
    // Returns true when a watch row was removed.
    return store_.Db().Prepare("DELETE FROM aWatch WHERE tMail = ?1").Bind({address}).Run() > 0;
}

}  // namespace orvex
