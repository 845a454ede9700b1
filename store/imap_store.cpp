/*
 * Keeps each mailbox's IMAP folders and message state in SQLite: folders with their UIDVALIDITY,
 * next UID and highest mod-sequence, one aImapMsg row per message linked to its aLocalMsg row, and
 * a list of expunged UIDs that has a floor. Every change to a folder's messages raises its
 * mod-sequence inside a write transaction. This lets Snapshot and ExpungedSince hand clients only
 * what changed since a known state. Message files are written before any row names them, and
 * removed only after the transaction that drops their rows.
 */
#include "store/imap_store.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "store/file_util.h"
#include "store/mime_subject.h"
#include "store/text_util.h"

namespace orvex {

namespace {

namespace fs = std::filesystem;

// The column order must match the indexes FolderRow reads, 0 through 7. A NULL special use is read
// as "".
constexpr const char* kFolderColumns =
    "tFolderID, tName, IFNULL(tSpecialUse, ''), tUidValidity, tUidNext, tHighestModSeq, tSubscribed, tRecentUid";

ImapFolder FolderRow(const Statement& q) {
    return {.id = q.Int(0),
            .name = q.Text(1),
            .specialUse = q.Text(2),
            .uidValidity = q.Int(3),
            .uidNext = q.Int(4),
            .highestModSeq = q.Int(5),
            .subscribed = q.Bool(6),
            .recentUid = q.Int(7)};
}

// Splits on any whitespace, so empty text gives an empty list.
std::vector<std::string> SplitKeywords(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The keywords after the change, each once, in the order first given.
std::string ChangedKeywords(std::string_view current, ImapStore::FlagChange change,
                            const std::vector<std::string>& keywords) {
    std::vector<std::string> result;
    auto has = [](const std::vector<std::string>& list, std::string_view word) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& w) { return EqualsNoCase(w, word); });
    };
    // kReplace starts from nothing. Keywords are compared without regard to case, so an existing
    // spelling is kept. For example, current "a B" with kAdd of ["b","c"] gives "a B c", and
    // kRemove of ["A"] on "a B" gives "B".
    if (change != ImapStore::FlagChange::kReplace) result = SplitKeywords(current);
    if (change == ImapStore::FlagChange::kRemove) {
        std::erase_if(result, [&](const std::string& w) { return has(keywords, w); });
    } else {
        for (const auto& word : keywords)
            if (!has(result, word)) result.push_back(word);
    }
    // The result is joined with single spaces and has no leading or trailing space.
    std::string text;
    for (const auto& word : result) text += (text.empty() ? "" : " ") + word;
    return text;
}

// For example, current 0b0101 with kAdd of 0b0010 gives 0b0111, and with kRemove of 0b0100 gives
// 0b0001.
unsigned ChangedFlags(unsigned current, ImapStore::FlagChange change, unsigned flags) {
    switch (change) {
        case ImapStore::FlagChange::kReplace: return flags;
        case ImapStore::FlagChange::kAdd: return current | flags;
        case ImapStore::FlagChange::kRemove: return current & ~flags;
    }
    // This line is reached only for a value outside the three enumerators.
    return current;
}

// Raises the folder's mod-sequence and returns the new one.
std::int64_t NextModSeq(Database& db, std::int64_t folderId) {
    // Returns 0 when the folder row does not exist.
    auto& q = db.Prepare(
        "UPDATE aImapFolder SET tHighestModSeq = tHighestModSeq + 1 WHERE tFolderID = ?1 RETURNING tHighestModSeq");
    q.Bind({folderId});
    std::int64_t modSeq = q.Step() ? q.Int(0) : 0;
    q.Reset();
    return modSeq;
}

// Takes the folder's next UID and raises its mod-sequence; returns (uid, modseq).
std::pair<std::int64_t, std::int64_t> TakeUid(Database& db, std::int64_t folderId) {
    // RETURNING sees the updated row, so tUidNext - 1 is the UID taken. For example, a folder at
    // uidNext 7 and modseq 40 returns (7, 41) and is left at 8 and 41.
    auto& q = db.Prepare(
        "UPDATE aImapFolder SET tUidNext = tUidNext + 1, tHighestModSeq = tHighestModSeq + 1 WHERE tFolderID = ?1"
        " RETURNING tUidNext - 1, tHighestModSeq");
    q.Bind({folderId});
    if (!q.Step()) {
        q.Reset();
        throw StoreError("the folder is gone");
    }
    std::pair result{q.Int(0), q.Int(1)};
    q.Reset();
    return result;
}

// Records a UID removed from the folder at modSeq.
void RecordExpunged(Database& db, std::int64_t folderId, std::int64_t uid, std::int64_t modSeq) {
    // A UID that is recorded again takes the newer mod-sequence.
    db.Prepare("INSERT OR REPLACE INTO aImapExpunged (tFolderID, tUid, tModSeq) VALUES (?1, ?2, ?3)")
        .Bind({folderId, uid, modSeq})
        .Run();
}

// Keeps the folder's newest kExpungedKept removed UIDs: the floor rises to the
// mod-sequence of the newest one beyond them, and every one at or below it goes (UIDs
// removed together share a mod-sequence, so the floor never splits them).
void PruneExpunged(Database& db, std::int64_t folderId) {
    // OFFSET picks the mod-sequence just beyond the kept ones, and MAX keeps the floor from
    // falling. For example, were kExpungedKept 2, rows at 9, 9, 7 and 5 would give a floor of 7: 7
    // and 5 are deleted and both 9s stay. With fewer rows than the limit, IFNULL yields 0 and the
    // floor stays where it was.
    db.Prepare(
          "UPDATE aImapFolder SET tExpungedFloor = MAX(tExpungedFloor, IFNULL((SELECT tModSeq FROM aImapExpunged"
          " WHERE tFolderID = ?1 ORDER BY tModSeq DESC LIMIT 1 OFFSET ?2), 0)) WHERE tFolderID = ?1")
        .Bind({folderId, ImapStore::kExpungedKept})
        .Run();
    db.Prepare(
          "DELETE FROM aImapExpunged WHERE tFolderID = ?1 AND tModSeq <= (SELECT tExpungedFloor FROM aImapFolder"
          " WHERE tFolderID = ?1)")
        .Bind({folderId})
        .Run();
}

// Returns nullopt when the folder has no message with that UID.
std::optional<std::string> MsgIdOfUid(Database& db, std::int64_t folderId, std::int64_t uid) {
    auto& q = db.Prepare("SELECT tMsgID FROM aImapMsg WHERE tFolderID = ?1 AND tUid = ?2");
    q.Bind({folderId, uid});
    std::optional<std::string> id;
    if (q.Step()) id = q.Text(0);
    q.Reset();
    return id;
}

void InsertImapMsg(Database& db, std::string_view msgId, std::int64_t folderId, std::int64_t uid, unsigned flags,
                   std::string_view keywords, std::int64_t modSeq) {
    db.Prepare("INSERT INTO aImapMsg (tMsgID, tFolderID, tUid, tFlags, tKeywords, tModSeq) VALUES (?1,?2,?3,?4,?5,?6)")
        .Bind({msgId, folderId, uid, std::int64_t{flags}, keywords, modSeq})
        .Run();
}

// INBOX messages get tState 0. Sync adds only rows with tState 0 to INBOX, so messages in other
// folders are never pulled into it.
int StateOf(const ImapFolder& folder) { return folder.IsInbox() ? 0 : kImapFolderState; }

// The whole file is read as raw bytes.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw StoreError("cannot read message file " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// A read transaction: the statements inside see one state of the database.
class ReadTransaction {
public:
    // In SQLite, BEGIN followed by reads only holds one read snapshot. Committing in the
    // destructor ends that snapshot even when a statement in between threw.
    explicit ReadTransaction(Database& db) : db_(db) { db_.ExecScript("BEGIN"); }
    ~ReadTransaction() {
        try {
            db_.ExecScript("COMMIT");
        } catch (const StoreError&) {
            // Nothing was written: a failed end leaves nothing to keep.
        }
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    Database& db_;
};

// Appends the message of the current row (tUid, tFlags, tKeywords, tModSeq).
void AddSnapshotRow(FolderSnapshot& snapshot, std::int64_t uid, std::int64_t flags, std::string keywords,
                    std::int64_t modSeq) {
    // Rows must be added in ascending UID, because IndexOf and Keywords binary-search these
    // vectors. Only the low 8 flag bits are kept, and keywords are stored only when not empty.
    snapshot.uids.push_back(uid);
    snapshot.flags.push_back(static_cast<std::uint8_t>(flags & 0xFF));
    snapshot.modSeqs.push_back(modSeq);
    if (!keywords.empty()) snapshot.keywords.emplace_back(uid, std::move(keywords));
}

}  // namespace

// Relies on uids being sorted ascending.
std::optional<std::size_t> FolderSnapshot::IndexOf(std::int64_t uid) const {
    auto it = std::lower_bound(uids.begin(), uids.end(), uid);
    if (it == uids.end() || *it != uid) return std::nullopt;
    return static_cast<std::size_t>(it - uids.begin());
}

// A UID with no keyword entry gives "".
std::string_view FolderSnapshot::Keywords(std::int64_t uid) const {
    auto it = std::lower_bound(keywords.begin(), keywords.end(), uid,
                               [](const auto& entry, std::int64_t u) { return entry.first < u; });
    return it != keywords.end() && it->first == uid ? std::string_view(it->second) : std::string_view();
}

// Only uid, flags, keywords and modSeq are filled; the message id, size and date keep their
// defaults.
ImapMessage FolderSnapshot::Message(std::size_t i) const {
    ImapMessage message;
    message.uid = uids[i];
    message.flags = flags[i];
    message.keywords = Keywords(uids[i]);
    message.modSeq = modSeqs[i];
    return message;
}

const std::vector<ImapStore::DefaultFolder>& ImapStore::DefaultFolders() {
    static const std::vector<DefaultFolder> kFolders = {
        {"Sent", "\\Sent"}, {"Drafts", "\\Drafts"}, {"Trash", "\\Trash"}, {"Junk", "\\Junk"}};
    return kFolders;
}

// The existence of INBOX marks a mailbox whose folders are already made. All five folders are then
// created in one write transaction.
void ImapStore::EnsureFolders(std::string_view mailbox) {
    auto& q = store_.Db().Prepare("SELECT 1 FROM aImapFolder WHERE MailBox = ?1 AND tName = 'INBOX'");
    q.Bind({mailbox});
    bool have = q.Step();
    q.Reset();
    if (have) return;
    Database& db = store_.Db();
    InWriteTransaction(db, [&] {
        CreateFolder(mailbox, "INBOX");
        for (const auto& folder : DefaultFolders()) CreateFolder(mailbox, folder.name, folder.specialUse);
    });
}

// Folders come sorted by name.
std::vector<ImapFolder> ImapStore::Folders(std::string_view mailbox) {
    auto& q = store_.Db().Prepare(std::string("SELECT ") + kFolderColumns +
                                  " FROM aImapFolder WHERE MailBox = ?1 ORDER BY tName");
    q.Bind({mailbox});
    std::vector<ImapFolder> folders;
    while (q.Step()) folders.push_back(FolderRow(q));
    return folders;
}

std::optional<ImapFolder> ImapStore::Folder(std::string_view mailbox, std::string_view name) {
    auto& q = store_.Db().Prepare(std::string("SELECT ") + kFolderColumns +
                                  " FROM aImapFolder WHERE MailBox = ?1 AND tName = ?2");
    q.Bind({mailbox, name});
    std::optional<ImapFolder> folder;
    if (q.Step()) folder = FolderRow(q);
    q.Reset();
    return folder;
}

// UIDVALIDITY is the larger of the current time in seconds and one above the highest ever given.
// For example, at time 1000 with a highest of 1500 it is 1501, and with a highest of 900 it is
// 1000. Returns false when INSERT OR IGNORE skipped the row.
bool ImapStore::CreateFolder(std::string_view mailbox, std::string_view name, std::string_view specialUse) {
    // A folder deleted and made again must not meet its old UIDs: its UIDVALIDITY is
    // above every one given in this database (deleted folders leave a row behind that
    // keeps theirs; see DeleteFolder).
    SqlValue use = specialUse.empty() ? SqlValue(nullptr) : SqlValue(specialUse);
    auto& q = store_.Db().Prepare(
        "INSERT OR IGNORE INTO aImapFolder (MailBox, tName, tSpecialUse, tUidValidity) SELECT ?1, ?2, ?3,"
        " MAX(?4, IFNULL((SELECT MAX(tUidValidity) + 1 FROM aImapFolder), 0))");
    q.Bind({ToLower(mailbox), name});
    q.Bind(3, use);
    q.Bind(4, std::int64_t{std::time(nullptr)});
    return q.Run() > 0;
}

// The aLocalMsg delete must run before the aImapMsg delete, because its subquery reads aImapMsg.
// Files are removed only after the transaction, so a rolled-back delete leaves every file its rows
// still name.
bool ImapStore::DeleteFolder(std::string_view mailbox, std::string_view name) {
    Database& db = store_.Db();
    std::vector<std::string> msgIds;
    bool found = false;
    InWriteTransaction(db, [&] {
        auto folder = Folder(mailbox, name);
        if (!folder) return;
        found = true;
        auto& ids = db.Prepare("SELECT tMsgID FROM aImapMsg WHERE tFolderID = ?1");
        ids.Bind({folder->id});
        while (ids.Step()) msgIds.push_back(ids.Text(0));
        ids.Reset();
        db.Prepare("DELETE FROM aLocalMsg WHERE tMsgID IN (SELECT tMsgID FROM aImapMsg WHERE tFolderID = ?1)")
            .Bind({folder->id})
            .Run();
        db.Prepare("DELETE FROM aImapMsg WHERE tFolderID = ?1").Bind({folder->id}).Run();
        db.Prepare("DELETE FROM aImapExpunged WHERE tFolderID = ?1").Bind({folder->id}).Run();
        // The row stays, under no mailbox, so its UIDVALIDITY is never given again.
        db.Prepare("UPDATE aImapFolder SET MailBox = '', tName = 'deleted ' || tFolderID WHERE tFolderID = ?1")
            .Bind({folder->id})
            .Run();
    });
    RemoveFiles(msgIds);
    return found;
}

// Returns false when the source is missing or the target name is taken. The prefix ends in "/", so
// renaming "A" to "B" turns "A/x" into "B/x" while "AB" stays as it is.
bool ImapStore::RenameFolder(std::string_view mailbox, std::string_view from, std::string_view to) {
    Database& db = store_.Db();
    bool renamed = false;
    InWriteTransaction(db, [&] {
        if (!Folder(mailbox, from) || Folder(mailbox, to)) return;
        // The folder and those below it, by exact name prefix.
        std::string prefix = std::string(from) + "/";
        db.Prepare(
              "UPDATE aImapFolder SET tName = ?3 || substr(tName, length(?2) + 1) WHERE MailBox = ?1 AND"
              " (tName = ?2 OR substr(tName, 1, length(?4)) = ?4)")
            .Bind({mailbox, from, to, std::string_view(prefix)})
            .Run();
        renamed = true;
    });
    return renamed;
}

// Returns true when a folder row matched, whether or not the value changed.
bool ImapStore::SetSubscribed(std::string_view mailbox, std::string_view name, bool subscribed) {
    return store_.Db()
               .Prepare("UPDATE aImapFolder SET tSubscribed = ?3 WHERE MailBox = ?1 AND tName = ?2")
               .Bind({mailbox, name, std::int64_t{subscribed}})
               .Run() > 0;
}

// Brings a folder's aImapMsg rows in line with aLocalMsg. Without addedAfter, messages whose local
// row is gone are recorded as expunged and dropped. With addedAfter (from AddedOnlyAfter), that
// check is skipped and only rows above that rowid are looked at. Everything new or gone in one
// call shares the folder's next mod-sequence.
void ImapStore::Sync(std::string_view mailbox, const ImapFolder& folder, std::optional<std::int64_t> addedAfter) {
    Database& db = store_.Db();
    InWriteTransaction(db, [&] {
        // Rows gone are expunged at the folder's next mod-sequence, which the update below
        // makes the folder's.
        int gone = addedAfter ? 0 : db.Prepare(
                         "INSERT OR REPLACE INTO aImapExpunged (tFolderID, tUid, tModSeq) SELECT ?1, i.tUid,"
                         " (SELECT tHighestModSeq + 1 FROM aImapFolder WHERE tFolderID = ?1) FROM aImapMsg i"
                         " WHERE i.tFolderID = ?1 AND NOT EXISTS (SELECT 1 FROM aLocalMsg m WHERE m.tMsgID = i.tMsgID)")
                       .Bind({folder.id})
                       .Run();
        if (gone > 0) {
            db.Prepare(
                  "DELETE FROM aImapMsg WHERE tFolderID = ?1 AND NOT EXISTS"
                  " (SELECT 1 FROM aLocalMsg m WHERE m.tMsgID = aImapMsg.tMsgID)")
                .Bind({folder.id})
                .Run();
        }
        int added = 0;
        // New local messages of the mailbox that no folder holds get UIDs from tUidNext in rowid
        // order. For example, at tUidNext 10, three rows get 10, 11 and 12, and the update below
        // moves tUidNext to 13.
        if (folder.IsInbox()) {
            added = db.Prepare(
                          "INSERT INTO aImapMsg (tMsgID, tFolderID, tUid, tFlags, tKeywords, tModSeq)"
                          " SELECT m.tMsgID, f.tFolderID, f.tUidNext - 1 + ROW_NUMBER() OVER (ORDER BY m.rowid), 0,"
                          " '', f.tHighestModSeq + 1 FROM aLocalMsg m JOIN aImapFolder f ON f.tFolderID = ?1"
                          " WHERE m.tRcpt = ?2 AND m.tState = 0 AND m.rowid > ?3 AND NOT EXISTS"
                          " (SELECT 1 FROM aImapMsg i WHERE i.tMsgID = m.tMsgID) ORDER BY m.rowid")
                        .Bind({folder.id, mailbox, addedAfter.value_or(std::numeric_limits<std::int64_t>::min())})
                        .Run();
        }
        // Nothing was added or removed, so the folder's mod-sequence stays as it is.
        if (gone + added == 0) return;
        db.Prepare(
              "UPDATE aImapFolder SET tUidNext = tUidNext + ?2, tHighestModSeq = tHighestModSeq + 1"
              " WHERE tFolderID = ?1")
            .Bind({folder.id, std::int64_t{added}})
            .Run();
        // Pruning is needed only when new expunged records were written.
        if (gone > 0) PruneExpunged(db, folder.id);
    });
}

// The inner join leaves out IMAP rows whose local row is gone.
std::vector<ImapMessage> ImapStore::Messages(std::int64_t folderId) {
    auto& q = store_.Db().Prepare(
        "SELECT i.tUid, i.tMsgID, m.tSize, m.tDate, i.tFlags, i.tKeywords, i.tModSeq FROM aImapMsg i"
        " JOIN aLocalMsg m ON m.tMsgID = i.tMsgID WHERE i.tFolderID = ?1 ORDER BY i.tUid");
    q.Bind({folderId});
    std::vector<ImapMessage> messages;
    while (q.Step())
        messages.push_back({.uid = q.Int(0),
                            .msgId = q.Text(1),
                            .size = q.Int(2),
                            .date = q.Text(3),
                            .flags = static_cast<unsigned>(q.Int(4)),
                            .keywords = q.Text(5),
                            .modSeq = q.Int(6)});
    return messages;
}

// Returns nullptr for a missing folder. Otherwise it returns known itself when nothing changed, or
// a copy with fresh folder data when only the name or subscription changed. It then tries an
// incremental merge, and falls back to reading every row. The read transaction keeps the folder
// row and the message rows from one state.
std::shared_ptr<const FolderSnapshot> ImapStore::Snapshot(std::int64_t folderId,
                                                          const std::shared_ptr<const FolderSnapshot>& known) {
    Database& db = store_.Db();
    ReadTransaction read(db);
    auto& f = db.Prepare(std::string("SELECT ") + kFolderColumns + " FROM aImapFolder WHERE tFolderID = ?1");
    f.Bind({folderId});
    if (!f.Step()) {
        f.Reset();
        return nullptr;
    }
    ImapFolder folder = FolderRow(f);
    f.Reset();
    // Every change of a message raises the folder's mod-sequence; a new UID moves tUidNext.
    bool sameMessages = known && known->folder.highestModSeq == folder.highestModSeq &&
                        known->folder.uidNext == folder.uidNext;
    if (sameMessages && known->folder.name == folder.name && known->folder.subscribed == folder.subscribed)
        return known;
    auto next = std::make_shared<FolderSnapshot>();
    next->folder = folder;
    if (sameMessages) {
        next->uids = known->uids;
        next->flags = known->flags;
        next->modSeqs = known->modSeqs;
        next->keywords = known->keywords;
        return next;
    }
    // The rows changed since, merged by UID into what was known, less the UIDs removed
    // since; when the removals are no longer all known, the folder is read whole.
    auto removed = known ? ExpungedSince(folderId, known->folder.highestModSeq) : std::nullopt;
    if (removed) {
        FolderSnapshot changed;
        auto& q = db.Prepare(
            "SELECT tUid, tFlags, tKeywords, tModSeq FROM aImapMsg WHERE tFolderID = ?1 AND tModSeq > ?2 ORDER BY tUid");
        q.Bind({folderId, known->folder.highestModSeq});
        while (q.Step()) AddSnapshotRow(changed, q.Int(0), q.Int(1), q.Text(2), q.Int(3));
        q.Reset();
        // Both lists are sorted by UID. A changed row replaces a known row with the same UID, and
        // known UIDs in removed are dropped. For example, known 1, 2, 3 with changed 2, 4 and
        // removed [3] gives 1, 2 (changed), 4.
        std::size_t i = 0, j = 0;
        while (i < known->Count() || j < changed.Count()) {
            bool takeChanged = i == known->Count() || (j < changed.Count() && changed.uids[j] <= known->uids[i]);
            if (takeChanged) {
                if (i < known->Count() && changed.uids[j] == known->uids[i]) ++i;
                AddSnapshotRow(*next, changed.uids[j], changed.flags[j], std::string(changed.Keywords(changed.uids[j])),
                               changed.modSeqs[j]);
                ++j;
            } else {
                std::int64_t uid = known->uids[i];
                if (!std::binary_search(removed->begin(), removed->end(), uid))
                    AddSnapshotRow(*next, uid, known->flags[i], std::string(known->Keywords(uid)), known->modSeqs[i]);
                ++i;
            }
        }
        return next;
    }
    auto& q = db.Prepare("SELECT tUid, tFlags, tKeywords, tModSeq FROM aImapMsg WHERE tFolderID = ?1 ORDER BY tUid");
    q.Bind({folderId});
    while (q.Step()) AddSnapshotRow(*next, q.Int(0), q.Int(1), q.Text(2), q.Int(3));
    q.Reset();
    return next;
}

// The count, the highest rowid and that row's message id are read in one state, so AddedOnlyAfter
// can compare them later. highestRowid is 0 for an empty mailbox.
MailboxRows ImapStore::RowsOf(std::string_view mailbox) {
    Database& db = store_.Db();
    ReadTransaction read(db);
    auto& q = db.Prepare("SELECT COUNT(*), IFNULL(MAX(rowid), 0) FROM aLocalMsg WHERE tRcpt = ?1");
    q.Bind({mailbox});
    MailboxRows rows;
    if (q.Step()) {
        rows.count = q.Int(0);
        rows.highestRowid = q.Int(1);
    }
    q.Reset();
    auto& newest = db.Prepare("SELECT tMsgID FROM aLocalMsg WHERE rowid = ?1");
    newest.Bind({rows.highestRowid});
    if (newest.Step()) rows.newestMsgId = newest.Text(0);
    newest.Reset();
    return rows;
}

// Returns before.highestRowid only when rows were just appended since before. For example, before
// at count 5 with rowid 40, and now at count 7 with 2 rows above 40, gives 5 + 2 = 7, so 40. If
// one row was deleted and three added, 5 + 3 = 8 ≠ 7, so nullopt.
std::optional<std::int64_t> ImapStore::AddedOnlyAfter(std::string_view mailbox, const MailboxRows& before,
                                                      const MailboxRows& now) {
    if (now.count <= before.count || before.highestRowid == 0) return std::nullopt;
    Database& db = store_.Db();
    ReadTransaction read(db);
    auto& newest = db.Prepare("SELECT tMsgID FROM aLocalMsg WHERE rowid = ?1 AND tRcpt = ?2");
    newest.Bind({before.highestRowid, mailbox});
    // Matching the message id shows that the row at that rowid is still the same message.
    bool kept = newest.Step() && newest.Text(0) == before.newestMsgId;
    newest.Reset();
    if (!kept) return std::nullopt;
    // Every row above the newest that stayed came after it; with them the count adds up
    // only when none went away. They are the table's last rows: read by rowid, not
    // through the mailbox's index entries.
    auto& above = db.Prepare("SELECT COUNT(*) FROM aLocalMsg WHERE +tRcpt = ?1 AND rowid > ?2");
    above.Bind({mailbox, before.highestRowid});
    // -1 makes the sum fail when the count could not be read.
    std::int64_t added = above.Step() ? above.Int(0) : -1;
    above.Reset();
    if (before.count + added != now.count) return std::nullopt;
    return before.highestRowid;
}

std::optional<MessageFile> ImapStore::FileOf(std::int64_t folderId, std::int64_t uid) {
    auto& q = store_.Db().Prepare(
        "SELECT i.tMsgID, m.tSize, m.tDate FROM aImapMsg i JOIN aLocalMsg m ON m.tMsgID = i.tMsgID"
        " WHERE i.tFolderID = ?1 AND i.tUid = ?2");
    q.Bind({folderId, uid});
    std::optional<MessageFile> file;
    if (q.Step()) file = MessageFile{.msgId = q.Text(0), .size = q.Int(1), .date = q.Text(2)};
    q.Reset();
    return file;
}

// Returns nullopt for a missing folder or a floor above modSeq, an empty list when nothing was
// removed since, and otherwise the UIDs in ascending order, which Snapshot's binary_search needs.
std::optional<std::vector<std::int64_t>> ImapStore::ExpungedSince(std::int64_t folderId, std::int64_t modSeq) {
    // One statement, so the floor and the UIDs are as one commit left them: no row when
    // the floor is above modSeq, one with a NULL UID when nothing was removed since.
    auto& q = store_.Db().Prepare(
        "SELECT e.tUid FROM aImapFolder f LEFT JOIN aImapExpunged e ON e.tFolderID = f.tFolderID AND e.tModSeq > ?2"
        " WHERE f.tFolderID = ?1 AND f.tExpungedFloor <= ?2 ORDER BY e.tUid");
    q.Bind({folderId, modSeq});
    std::optional<std::vector<std::int64_t>> uids;
    while (q.Step()) {
        if (!uids) uids.emplace();
        if (!q.IsNull(0)) uids->push_back(q.Int(0));
    }
    return uids;
}

// Returns the stored tRecentUid and raises it to upToUid, never lowering it. For example, with 20
// stored and upToUid 25 it returns 20 and stores 25, and a second call with 25 returns 25. A
// missing folder returns upToUid.
std::int64_t ImapStore::ClaimRecent(std::int64_t folderId, std::int64_t upToUid) {
    Database& db = store_.Db();
    std::int64_t before = 0;
    InWriteTransaction(db, [&] {
        auto& q = db.Prepare("SELECT tRecentUid FROM aImapFolder WHERE tFolderID = ?1");
        q.Bind({folderId});
        before = q.Step() ? q.Int(0) : upToUid;
        q.Reset();
        if (before < upToUid)
            db.Prepare("UPDATE aImapFolder SET tRecentUid = ?2 WHERE tFolderID = ?1").Bind({folderId, upToUid}).Run();
    });
    return before;
}

std::optional<std::string> ImapStore::MsgIdOf(std::int64_t folderId, std::int64_t uid) {
    return MsgIdOfUid(store_.Db(), folderId, uid);
}

// UIDs not in the folder get no result. With unchangedSince, a message changed after it is left as
// it is and reported with modified set. All messages that really change share one new
// mod-sequence, taken at the first change; if none change, the folder's mod-sequence does not
// move.
std::vector<ImapStore::FlagResult> ImapStore::ChangeFlags(std::int64_t folderId, const std::vector<std::int64_t>& uids,
                                                          FlagChange change, unsigned flags,
                                                          const std::vector<std::string>& keywords,
                                                          std::optional<std::int64_t> unchangedSince) {
    Database& db = store_.Db();
    std::vector<FlagResult> results;
    InWriteTransaction(db, [&] {
        std::int64_t modSeq = 0;
        for (std::int64_t uid : uids) {
            auto& read = db.Prepare("SELECT tFlags, tKeywords, tModSeq FROM aImapMsg WHERE tFolderID = ?1 AND tUid = ?2");
            read.Bind({folderId, uid});
            if (!read.Step()) {
                read.Reset();
                continue;
            }
            FlagResult r{.uid = uid,
                         .flags = static_cast<unsigned>(read.Int(0)),
                         .keywords = read.Text(1),
                         .modSeq = read.Int(2)};
            read.Reset();
            if (unchangedSince && r.modSeq > *unchangedSince) {
                r.modified = true;
                results.push_back(std::move(r));
                continue;
            }
            unsigned newFlags = ChangedFlags(r.flags, change, flags);
            std::string newKeywords = ChangedKeywords(r.keywords, change, keywords);
            if (newFlags != r.flags || newKeywords != r.keywords) {
                if (modSeq == 0) modSeq = NextModSeq(db, folderId);
                db.Prepare("UPDATE aImapMsg SET tFlags = ?3, tKeywords = ?4, tModSeq = ?5 WHERE tFolderID = ?1 AND"
                           " tUid = ?2")
                    .Bind({folderId, uid, std::int64_t{newFlags}, std::string_view(newKeywords), modSeq})
                    .Run();
                r.flags = newFlags;
                r.keywords = std::move(newKeywords);
                r.modSeq = modSeq;
            }
            results.push_back(std::move(r));
        }
    });
    return results;
}

// The file is created first and removed again if any step of the rows fails. Keywords pass through
// ChangedKeywords, so duplicates that differ only in case are dropped.
std::int64_t ImapStore::Append(std::string_view mailbox, const ImapFolder& folder, std::string_view text,
                               unsigned flags, const std::vector<std::string>& keywords, std::string_view date) {
    std::string msgId = store_.CreateMsgFile(text);
    std::string keywordText = ChangedKeywords("", FlagChange::kReplace, keywords);
    std::string subject = MessageSubject(text);
    Database& db = store_.Db();
    std::int64_t uid = 0;
    try {
        InWriteTransaction(db, [&] {
            db.Prepare("INSERT INTO aLocalMsg (tMsgID, tPriority, tSubject, tSender, tRcpt, tDate, tSize, tDelete,"
                       " tState) VALUES (?1, 2, ?2, '', ?3, ?4, ?5, 0, ?6)")
                .Bind({std::string_view(msgId), std::string_view(subject), std::string_view(ToLower(mailbox)), date,
                       static_cast<std::int64_t>(text.size()), std::int64_t{StateOf(folder)}})
                .Run();
            auto [newUid, modSeq] = TakeUid(db, folder.id);
            InsertImapMsg(db, msgId, folder.id, newUid, flags, keywordText, modSeq);
            uid = newUid;
        });
    } catch (...) {
        RemoveFiles({msgId});
        throw;
    }
    return uid;
}

// Only the source UIDs found before the transaction get file copies, made before any row exists.
// Inside the transaction each source is read again. Copies of messages expunged since are removed
// after commit, and every copy is removed if the transaction fails. The map pairs old and new UIDs
// in the order given.
ImapStore::UidMap ImapStore::Copy(std::string_view mailbox, std::int64_t fromFolderId,
                                  const std::vector<std::int64_t>& uids, const ImapFolder& to) {
    Database& db = store_.Db();
    fs::path dir = store_.MsgDir();
    // The copies' files first, each durable before any row names it.
    std::vector<std::pair<std::int64_t, std::string>> sources;  // (uid, msgId)
    for (std::int64_t uid : uids)
        if (auto id = MsgIdOfUid(db, fromFolderId, uid)) sources.emplace_back(uid, *id);
    std::vector<std::string> copies;
    try {
        for (const auto& source : sources) copies.push_back(store_.CreateMsgFile(ReadFile(dir / source.second)));
    } catch (...) {
        RemoveFiles(copies);
        throw;
    }
    UidMap map;
    std::vector<std::string> unused;
    try {
        InWriteTransaction(db, [&] {
            // Cleared first, so the results never carry entries from an earlier run of the body.
            map.clear();
            unused.clear();
            for (std::size_t i = 0; i < sources.size(); ++i) {
                auto& q = db.Prepare(
                    "SELECT i.tFlags, i.tKeywords FROM aImapMsg i WHERE i.tFolderID = ?1 AND i.tUid = ?2");
                q.Bind({fromFolderId, sources[i].first});
                if (!q.Step()) {
                    q.Reset();
                    unused.push_back(copies[i]);  // expunged meanwhile
                    continue;
                }
                auto flags = static_cast<unsigned>(q.Int(0));
                std::string keywords = q.Text(1);
                q.Reset();
                // The new local row takes the source's priority, subject, sender, date and size,
                // under the new message id and the lowercased mailbox.
                db.Prepare("INSERT INTO aLocalMsg (tMsgID, tPriority, tSubject, tSender, tRcpt, tDate, tSize, tDelete,"
                           " tState) SELECT ?1, tPriority, tSubject, tSender, ?3, tDate, tSize, 0, ?4 FROM aLocalMsg"
                           " WHERE tMsgID = ?2")
                    .Bind({std::string_view(copies[i]), std::string_view(sources[i].second),
                           std::string_view(ToLower(mailbox)), std::int64_t{StateOf(to)}})
                    .Run();
                auto [uid, modSeq] = TakeUid(db, to.id);
                InsertImapMsg(db, copies[i], to.id, uid, flags, keywords, modSeq);
                map.emplace_back(sources[i].first, uid);
            }
        });
    } catch (...) {
        RemoveFiles(copies);
        throw;
    }
    RemoveFiles(unused);
    return map;
}

// The message keeps its id and file. Its aImapMsg row moves to the target with a new UID, its
// tState follows the target, and its old UID is recorded as expunged in the source. All UIDs moved
// in one call share one source mod-sequence.
ImapStore::UidMap ImapStore::Move(std::int64_t fromFolderId, const std::vector<std::int64_t>& uids,
                                  const ImapFolder& to) {
    Database& db = store_.Db();
    UidMap map;
    InWriteTransaction(db, [&] {
        map.clear();
        std::int64_t removedAt = 0;  // the source folder's mod-sequence of the move
        for (std::int64_t uid : uids) {
            auto msgId = MsgIdOfUid(db, fromFolderId, uid);
            if (!msgId) continue;
            if (removedAt == 0) removedAt = NextModSeq(db, fromFolderId);
            RecordExpunged(db, fromFolderId, uid, removedAt);
            auto [newUid, modSeq] = TakeUid(db, to.id);
            db.Prepare("UPDATE aImapMsg SET tFolderID = ?2, tUid = ?3, tModSeq = ?4 WHERE tMsgID = ?1")
                .Bind({std::string_view(*msgId), to.id, newUid, modSeq})
                .Run();
            db.Prepare("UPDATE aLocalMsg SET tState = ?2 WHERE tMsgID = ?1")
                .Bind({std::string_view(*msgId), std::int64_t{StateOf(to)}})
                .Run();
            map.emplace_back(uid, newUid);
        }
        if (removedAt != 0) PruneExpunged(db, fromFolderId);
    });
    return map;
}

// Both rows go in one transaction, and the files are removed after commit. Returns the UIDs that
// were found, in the order given.
std::vector<std::int64_t> ImapStore::Expunge(std::int64_t folderId, const std::vector<std::int64_t>& uids) {
    Database& db = store_.Db();
    std::vector<std::int64_t> expunged;
    std::vector<std::string> msgIds;
    InWriteTransaction(db, [&] {
        expunged.clear();
        msgIds.clear();
        std::int64_t removedAt = 0;
        for (std::int64_t uid : uids) {
            auto msgId = MsgIdOfUid(db, folderId, uid);
            if (!msgId) continue;
            if (removedAt == 0) removedAt = NextModSeq(db, folderId);
            RecordExpunged(db, folderId, uid, removedAt);
            db.Prepare("DELETE FROM aImapMsg WHERE tMsgID = ?1").Bind({std::string_view(*msgId)}).Run();
            db.Prepare("DELETE FROM aLocalMsg WHERE tMsgID = ?1").Bind({std::string_view(*msgId)}).Run();
            expunged.push_back(uid);
            msgIds.push_back(std::move(*msgId));
        }
        if (removedAt != 0) PruneExpunged(db, folderId);
    });
    RemoveFiles(msgIds);
    return expunged;
}

// The limit is aLocalBox's tSize times 1,000,000; for example, 50 gives 50,000,000 bytes. Usage is
// the sum of the sizes of the mailbox's local messages.
ImapStore::Quota ImapStore::MailboxQuota(std::string_view mailbox) {
    auto& q = store_.Db().Prepare(
        "SELECT (SELECT IFNULL(SUM(tSize), 0) FROM aLocalMsg WHERE tRcpt = ?1),"
        " (SELECT IFNULL(tSize, 0) * 1000000 FROM aLocalBox WHERE MailBox = ?1)");
    q.Bind({mailbox});
    Quota quota;
    if (q.Step()) quota = {q.Int(0), q.Int(1)};
    q.Reset();
    return quota;
}

// Ids that are not a plain file name are skipped, so nothing outside MsgDir is removed.
void ImapStore::RemoveFiles(const std::vector<std::string>& msgIds) {
    if (msgIds.empty()) return;
    fs::path dir = store_.MsgDir();
    for (const auto& id : msgIds) {
        if (!IsPlainFileName(id)) continue;
        std::error_code ignored;  // a file already gone is what was wanted
        fs::remove(dir / id, ignored);
    }
}

}  // namespace orvex
