// ImapStore: the IMAP service's view of a mailbox, over the tables aImapFolder and
// aImapMsg (see schema.cpp) and the mailbox's aLocalMsg rows and message files.
//
// - INBOX is exactly the mail POP3 serves: the mailbox's rows in state 0. Sync gives new
//   ones their UIDs; a row deleted by POP3 (or anyone) disappears from its folder there.
// - The other folders hold rows of the mailbox in state kImapFolderState, so the quota,
//   the console and orvexctl count them, while POP3 never lists them.
// - Every change raises the folder's mod-sequence and gives it to the messages changed;
//   UIDs come from the folder's tUidNext, which only grows.
// - Every removal of a message from a folder (expunge, move away, a row deleted by POP3
//   or anyone and dropped by Sync) leaves the UID in aImapExpunged with the mod-sequence
//   it was removed at, in the same transaction; a client asks ExpungedSince what
//   vanished. The newest kExpungedKept such UIDs of a folder are kept.
// - A message's file is always durable before its row is committed, and rows are deleted
//   before their files, as everywhere in the store.
// Each operation is one write transaction (or one read) on the instance's connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/mail_server.h"

namespace orvex {

// The aLocalMsg state of a message kept in a folder other than INBOX.
inline constexpr int kImapFolderState = 2;

// System flags, as bits of aImapMsg.tFlags.
enum ImapFlag : unsigned {
    kFlagSeen = 1,
    kFlagAnswered = 2,
    kFlagFlagged = 4,
    kFlagDeleted = 8,
    kFlagDraft = 16,
};

struct ImapFolder {
    std::int64_t id = 0;
    std::string name;        // "INBOX", "Sent", "Projects/2026", ...
    std::string specialUse;  // "\Sent", ... or ""
    std::int64_t uidValidity = 0;
    std::int64_t uidNext = 1;
    std::int64_t highestModSeq = 1;
    bool subscribed = true;
    std::int64_t recentUid = 0;  // the highest UID a session has taken as recent

    bool IsInbox() const { return name == "INBOX"; }
};

struct ImapMessage {
    std::int64_t uid = 0;
    std::string msgId;
    std::int64_t size = 0;
    std::string date;  // aLocalMsg.tDate, local time text
    unsigned flags = 0;
    std::string keywords;  // blank-separated
    std::int64_t modSeq = 0;
};

// A folder's messages as compact arrays, by ascending UID, with the folder row they were
// read with. Immutable once built, so every session that has the folder selected shares
// one; a message's file name, size and date are read when a command needs them.
struct FolderSnapshot {
    ImapFolder folder;
    std::vector<std::int64_t> uids;
    std::vector<std::uint8_t> flags;
    std::vector<std::int64_t> modSeqs;
    std::vector<std::pair<std::int64_t, std::string>> keywords;  // (uid, keywords) of those with some, by UID

    std::size_t Count() const { return uids.size(); }
    // The index of the message of that UID; nullopt when there is none.
    std::optional<std::size_t> IndexOf(std::int64_t uid) const;
    std::string_view Keywords(std::int64_t uid) const;
    // The message at index i without its file name, size and date.
    ImapMessage Message(std::size_t i) const;
};

// A mailbox's aLocalMsg rows in brief. New rows take rowids above every row the table
// holds, so rows that came or went change the count or the highest rowid, or (the
// newest row deleted and its rowid given to a new message) the message at that rowid.
struct MailboxRows {
    std::int64_t count = 0;
    std::int64_t highestRowid = 0;
    std::string newestMsgId;

    bool operator==(const MailboxRows&) const = default;
};

// Where a message's text is and what aLocalMsg says of it.
struct MessageFile {
    std::string msgId;
    std::int64_t size = 0;
    std::string date;  // aLocalMsg.tDate, local time text
};

class ImapStore {
public:
    explicit ImapStore(TvkMailServer& store) : store_(store) {}

    // The folders a mailbox starts with: INBOX and these, with their special use.
    struct DefaultFolder {
        std::string_view name, specialUse;
    };
    static const std::vector<DefaultFolder>& DefaultFolders();

    // Creates INBOX and the default folders when the mailbox has no folder yet.
    void EnsureFolders(std::string_view mailbox);
    // Every folder of the mailbox, by name.
    std::vector<ImapFolder> Folders(std::string_view mailbox);
    std::optional<ImapFolder> Folder(std::string_view mailbox, std::string_view name);
    // A new folder with a fresh UIDVALIDITY (greater than any the mailbox had); false when
    // one of that name exists.
    bool CreateFolder(std::string_view mailbox, std::string_view name, std::string_view specialUse = {});
    // Deletes the folder with its messages (rows, then files); false when there is none.
    bool DeleteFolder(std::string_view mailbox, std::string_view name);
    // Renames the folder and the folders below it (name + '/'); false when there is no
    // such folder or the new name is taken.
    bool RenameFolder(std::string_view mailbox, std::string_view from, std::string_view to);
    // false when there is no such folder.
    bool SetSubscribed(std::string_view mailbox, std::string_view name, bool subscribed);

    // Brings the folder up to its mailbox's rows: in INBOX, rows in state 0 without a UID
    // get the next ones in arrival order; in every folder, messages whose row is gone are
    // dropped. Writes nothing when nothing changed. With addedAfter (see AddedOnlyAfter)
    // no row went away and only the rows above that rowid are looked at.
    void Sync(std::string_view mailbox, const ImapFolder& folder,
              std::optional<std::int64_t> addedAfter = std::nullopt);
    // The folder's messages, by UID.
    std::vector<ImapMessage> Messages(std::int64_t folderId);
    // The folder as it is now, built from `known` (an older snapshot of it, or null) with
    // the messages changed since it was read, less the UIDs removed since (ExpungedSince;
    // read whole when those are no longer all known); null when the folder is gone.
    std::shared_ptr<const FolderSnapshot> Snapshot(std::int64_t folderId,
                                                   const std::shared_ptr<const FolderSnapshot>& known);
    // The mailbox's rows in brief (see MailboxRows): one pass over its index entries.
    MailboxRows RowsOf(std::string_view mailbox);
    // When the rows went from `before` to `now` by new rows alone (the newest row of before
    // is still there, and the new count is the old one plus the rows above it), the
    // rowid above which the new ones are; nullopt otherwise.
    std::optional<std::int64_t> AddedOnlyAfter(std::string_view mailbox, const MailboxRows& before,
                                               const MailboxRows& now);
    // The file, size and date of the folder's message of that UID; nullopt when it is gone.
    std::optional<MessageFile> FileOf(std::int64_t folderId, std::int64_t uid);
    // Only its file name (aImapMsg alone); nullopt when it is gone.
    std::optional<std::string> MsgIdOf(std::int64_t folderId, std::int64_t uid);

    // How many expunged UIDs a folder keeps; older ones are pruned (see ExpungedSince).
    static constexpr std::int64_t kExpungedKept = 5000;
    // The UIDs removed from the folder at a mod-sequence above `modSeq`, ascending;
    // nullopt when the store no longer knows every one of them (they were pruned, or
    // removed before the store kept them): then the caller must take every UID it knew
    // that is not in the folder now.
    std::optional<std::vector<std::int64_t>> ExpungedSince(std::int64_t folderId, std::int64_t modSeq);

    // Takes the folder's messages with UIDs up to upToUid as recent for the caller, unless
    // a session took them before; returns the highest UID taken before, so that the
    // caller's recent messages are those above it (and at most upToUid).
    std::int64_t ClaimRecent(std::int64_t folderId, std::int64_t upToUid);

    // How flags change: replaced, added or removed.
    enum class FlagChange { kReplace, kAdd, kRemove };
    struct FlagResult {
        std::int64_t uid = 0;
        unsigned flags = 0;
        std::string keywords;
        std::int64_t modSeq = 0;
        bool modified = false;  // refused: changed after unchangedSince
    };
    // Changes the flags of the messages of those UIDs that still exist, in one step with
    // one new mod-sequence. A message whose mod-sequence is above unchangedSince is left
    // as it is and reported modified.
    std::vector<FlagResult> ChangeFlags(std::int64_t folderId, const std::vector<std::int64_t>& uids,
                                        FlagChange change, unsigned flags, const std::vector<std::string>& keywords,
                                        std::optional<std::int64_t> unchangedSince);

    // Stores a new message in the folder: the file first (durable), then its rows.
    // Returns its UID.
    std::int64_t Append(std::string_view mailbox, const ImapFolder& folder, std::string_view text, unsigned flags,
                        const std::vector<std::string>& keywords, std::string_view date);
    // (source UID, new UID) of each message copied or moved.
    using UidMap = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // Copies messages into another folder of the mailbox: new files, then new rows.
    UidMap Copy(std::string_view mailbox, std::int64_t fromFolderId, const std::vector<std::int64_t>& uids,
                const ImapFolder& to);
    // Moves messages by changing their rows only: a crash leaves each in one folder or
    // the other, never in none.
    UidMap Move(std::int64_t fromFolderId, const std::vector<std::int64_t>& uids, const ImapFolder& to);
    // Deletes the messages of those UIDs (rows, then files); returns the UIDs deleted.
    std::vector<std::int64_t> Expunge(std::int64_t folderId, const std::vector<std::int64_t>& uids);

    struct Quota {
        std::int64_t used = 0;   // octets in every folder
        std::int64_t limit = 0;  // aLocalBox.tSize, in octets
    };
    Quota MailboxQuota(std::string_view mailbox);

private:
    void RemoveFiles(const std::vector<std::string>& msgIds);

    TvkMailServer& store_;
};

}  // namespace orvex
