// TvkMailServer: the mail store component. One instance owns one connection to
// Mail.dat (opened when first needed), the loaded server parameters and the
// message-identifier counter. Each thread works through an instance of its own.
//
// The operations are grouped by file: database.cpp (connection, statements,
// compaction, upgrade), parameters.cpp, event_log.cpp, messages.cpp (message
// store), directory.cpp (mailbox directory), routing.cpp (routing and delivery).
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/sqlite_db.h"

namespace orvex {

// The name a message file is written under before it gets its identifier; the
// message directory's sweep removes such a file that a crash left behind.
inline constexpr std::string_view kTempMsgPrefix = ".orvex-tmp-";

// Event categories (aEvent.tCata).
enum EventCategory : int { kEventSend = 0, kEventReceive = 1, kEventDial = 2, kEventSystem = 3 };

// The services' copy of their settings, filled by LoadParameters. Every field is the
// parameter's text as stored; UserDial holds the parameter UseDial, DialPass the
// deciphered password. AdminCheck, Administrator and Pass are never filled.
struct TvkParameter {
    std::string Administrator, BootStartService, Expired, FirstTry, MailManage, OtherTry, Pass, Pop3Port,
        ReceiveInterval, SecondTry, SenderFiltered, SendThreadCount, SmtpCount, SmtpMailLimit, SmtpRcptCount,
        SmtpPort, ThirdTry, WebPort, DialName, DialUser, DialPass, UserDial, HangDial, AdminCheck, MailDir,
        WebCode, Auth, DayCount;
};

class DkimSigner;

class TvkMailServer {
public:
    // root: the install directory holding Mail.dat and, by default, Data/.
    explicit TvkMailServer(std::filesystem::path root);
    ~TvkMailServer();
    TvkMailServer(const TvkMailServer&) = delete;
    TvkMailServer& operator=(const TvkMailServer&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path LocalFile() const { return root_ / "Mail.dat"; }

    TvkParameter Parameter;

    // Notifications (none attached by the services): OnMailInfo(text, kind), OnOutMsg().
    std::function<void(const std::string&, int)> OnMailInfo;
    std::function<void()> OnOutMsg;
    // Raised by StoreLocalMsg and QueueOutMsg with the recipient and the new row's
    // identifier (the SMTP service's mail log names every copy of an accepted message).
    std::function<void(std::string_view rcpt, std::string_view msgId)> OnMsgStored;
    // The DKIM keys QueueOutMsg signs with; read from the install directory when first
    // needed if none was given.
    std::shared_ptr<const DkimSigner> Dkim;

    // ---- Database ----
    // Closes and reopens the connection. Throws StoreError when the file cannot be opened
    // (a missing Mail.dat is an error: no program but `orvexctl init` creates it).
    void ConnectDatabase();
    void CloseDatabase();
    // Whether the connection is open now (it opens on the next use when not).
    bool Connected() const { return db_ != nullptr; }
    // The open connection, connecting first when needed.
    Database& Db();
    // Runs one statement with bound values. A failure is written as a category-3 event
    // and the call returns false; only when writing that event fails too is it thrown.
    bool ExecuteStatement(std::string_view sql, std::initializer_list<SqlValue> values = {});
    // Runs several statements as one transaction, with ExecuteStatement's failure rule.
    bool ExecuteStatements(std::initializer_list<std::string_view> sqls);
    // VACUUM. Returns why it failed (another process holding the file is the usual
    // reason), nullopt when it succeeded; never raises. The services ignore the failure,
    // the console shows it.
    std::optional<std::string> CompactDatabase() noexcept;
    // Adds tSmtp/tUseSmtp/tAuth to aInetBox and tSmtp to aOutMsg, and the list indexes;
    // failures become events.
    void UpgradeDatabase() noexcept;
    // Creates the indexes the console's lists and the SMTP service's quota check read by
    // where a database lacks them (both do it at start); failures become events.
    void EnsureReadIndexes() noexcept;

    // ---- Server parameters ----
    std::string GetPara(std::string_view name);  // missing or Null: ""; untrimmed
    void SetPara(std::string_view name, std::string_view value);  // both trimmed; insert or update
    void LoadParameters();  // compacts first, then fills Parameter
    // The console's login (administrator.cpp): the trimmed name equals Administrator and
    // the trimmed password, enciphered under the settings key, equals Pass, both exactly
    // (letter case counts). Database errors are raised.
    bool CheckAdministrator(std::string_view user, std::string_view password);
    void ReadParameters();  // fills Parameter without compacting (a running service's reload)
    // Every aPara row (name, value), by name.
    std::vector<std::pair<std::string, std::string>> AllParameters();

    // ---- Event log ----
    // Appends one row, then trims the table to the largest ID minus 20000.
    void WriteEvent(std::string_view sender, std::string_view rcpt, int category, bool success,
                    std::string_view detail, std::string_view subject = {});
    struct EventRow {
        std::int64_t id = 0;
        std::string date, sender, rcpt, subject, detail;  // date: DbDateTime text
        bool success = false;
        int category = 0;
    };
    struct EventFilter {
        unsigned categories = 0xF;  // bit n: category n
        std::int64_t afterId = 0;   // rows with a larger ID only
        std::string since;          // DbDateTime text; rows written at or after it
        bool failedOnly = false;
        std::int64_t limit = -1;    // the newest `limit` rows; -1: all
    };
    // The rows the filter lets through, oldest first.
    std::vector<EventRow> ReadEvents(const EventFilter& filter);

    // ---- Message store ----
    // A message is a file in MsgDir() named by its identifier plus an aLocalMsg or
    // aOutMsg row. The file is always on disk before its row exists, and the row is
    // deleted before its file, so no reader meets a row without its file.
    std::string NewMsgId(std::string_view tag = "orvex");
    // MailDir (read now, trimmed), else Root()/Data.
    std::filesystem::path MsgDir();
    // Writes the text with CR LF line ends, replacing the file of that identifier
    // atomically (temporary file, fsync, rename, directory fsync). Throws StoreError.
    void SaveMsgFile(std::string_view msgId, std::string_view text);
    // Writes the text to the file of a fresh identifier without ever replacing an existing
    // file: an identifier already taken makes the next one. Durable on return.
    std::string CreateMsgFile(std::string_view text);
    // The file's lines joined with CR LF; a placeholder message when it cannot be read.
    std::string LoadMsgFile(std::string_view msgId);
    // The message file opened for reading as it is stored, for readers that take it a
    // piece at a time; a stream that is not open when it cannot be opened.
    std::ifstream OpenMsgFile(std::string_view msgId);
    // The same in a message directory the caller read once with MsgDir().
    static std::ifstream OpenMsgFileIn(const std::filesystem::path& dir, std::string_view msgId);
    // One copy of a message to store: a row of aLocalMsg (local) or of aOutMsg, with its file.
    struct MessageCopy {
        bool local = true;
        std::shared_ptr<const std::string> text;
        std::string subject;
        std::int64_t size = 0;
        std::string date, rcpt, sender;
        std::string smtpHost;  // aOutMsg only: tSmtp, NULL when blank
        int state = 0;         // aLocalMsg only: tState
        bool quarantined = false;  // aOutMsg only: held for the administrator (kQuarantinedRow)
        // When set, the copy's file is a hard link to this flushed file in the message
        // directory (a collected message written while it arrived) and text is unused.
        std::filesystem::path file;
    };
    // Writes every copy's file, then inserts all their rows in one transaction: on return
    // every copy is stored, and a failure part way stores none (the files written are
    // removed again), so a sender that tries again gets no copy twice. Returns the
    // identifiers in the copies' order; the notifications follow the commit (OnOutMsg only
    // when a copy was queued for sending, not held). A copy queued for the outside from a
    // local domain is first signed with that domain's DKIM keys.
    std::vector<std::string> StoreCopies(const std::vector<MessageCopy>& copies);
    // Both return the new identifier once the file is durable and the row committed.
    std::string StoreLocalMsg(std::string_view text, std::string_view subject, int state, std::int64_t size,
                              std::string_view date, std::string_view rcpt, std::string_view sender);
    // tSending of a quarantined row (0: waiting, 1: a worker holds it).
    static constexpr std::int64_t kQuarantinedRow = 2;
    // quarantined: the row is held for the administrator (tSending kQuarantined): no
    // worker takes it and no start releases it; `queue del` removes it.
    std::string QueueOutMsg(std::string_view text, std::string_view subject, std::int64_t size,
                            std::string_view date, std::string_view rcpt, std::string_view sender,
                            std::string_view smtpHost, bool quarantined = false);
    // Deletes the row, then the file; a failed statement becomes an event and keeps the file.
    // beforeFileRemoval, when given, runs between the two
    // (a writer with unflushed commits makes the deletion durable there, so a row never
    // outlives its file); when it throws, the file stays.
    void DeleteMsg(std::string_view msgId, bool local, const std::function<void()>& beforeFileRemoval = {});
    // The same, but a failed statement is raised with the engine's text and keeps the file.
    void DeleteMsgOrThrow(std::string_view msgId, bool local);
    // What a crash can leave in the message directory, cleared when the SMTP service
    // starts: temporary files last written before `before` are removed, and message
    // files written before it that have no row are moved into the folder "quarantine"
    // of the message directory, never deleted. Returns what was done.
    struct SweepResult {
        std::size_t tempRemoved = 0;
        std::vector<std::string> quarantined;
        std::filesystem::path quarantineDir;
    };
    SweepResult SweepMsgDir(std::filesystem::file_time_type before);

    // ---- Mailbox directory ----
    bool MailBoxExists(std::string_view address);
    bool IsMailGroup(std::string_view address);
    bool IsLocalDomain(std::string_view address);
    bool IsLocked(std::string_view mailbox);
    bool CanSendOut(std::string_view mailbox);
    bool BackupAllowed(std::string_view mailbox);
    bool CheckPassword(std::string_view mailbox, std::string_view password);
    // Whether the logged-in mailbox may name `sender` as a message's sender: an address of a
    // local domain only when it is the login's own or a mail group that lists the login;
    // another domain's address (the ISP mailbox a user sends through) and "" freely.
    bool MaySendAs(std::string_view login, std::string_view sender);
    std::int64_t FreeSpace(std::string_view mailbox);
    std::vector<std::string> WatchList();
    std::vector<std::string> GroupMembers(std::string_view group);
    struct InetBox {
        std::string address;
        std::string smtpHost;
    };
    InetBox FindInetBox(std::string_view sender);
    struct InetLogin {
        std::string user;
        std::string password;
        bool auth = false;
    };
    InetLogin InetSmtpLogin(std::string_view inetAddress, std::string_view smtpHost);

    // ---- Dial schedule (dial_schedule.cpp) ----
    // [hour 0..23][weekday 0..6, Monday first]: true when the server may go online.
    using DialSchedule = std::array<std::array<bool, 7>, 24>;
    // Reads aTimeZone, first creating its 24 rows (every hour unavailable) when the table
    // is empty. Errors are raised.
    DialSchedule LoadDialSchedule();

    // ---- POP3 mailbox list (mailbox_list.cpp) ----
    // A mailbox's messages are its aLocalMsg rows in state 0, in insertion (rowid)
    // order; message number n (from 1) is the n-th of them. Rows marked for deletion
    // (tDelete) stay in the list until a purge.
    struct MailboxMessage {
        std::string msgId;
        std::int64_t size = 0;
    };
    std::vector<MailboxMessage> MailboxMessageList(std::string_view mailbox);
    // A number that changes whenever another connection has committed a change to the
    // database since this connection last asked: while it stays the same, a list read
    // through this connection is still the list.
    std::int64_t DataVersion();
    // Sets the deletion mark of one message of the mailbox; false when it is gone.
    bool MarkMailboxMessage(std::string_view mailbox, std::string_view msgId);
    // Clears every mark of the mailbox, whatever the rows' state.
    void ClearMailboxMarks(std::string_view mailbox);
    // Deletes every marked row of the mailbox with its file, including rows marked by
    // other or earlier sessions; returns how many were marked. A deletion that cannot be
    // written is raised: the rows not yet deleted keep their marks.
    std::size_t PurgeMarkedMessages(std::string_view mailbox);

    // ---- Outbound queue (queue.cpp) ----
    // A queued row as the dispatcher hands it to a delivery worker (Null reads as "").
    struct OutRow {
        std::string msgId, sender, rcpt, subject, smtp;
    };
    // Rows no worker holds, in queue order: first attempts (failed at most once) or
    // later attempts (failed at least twice).
    std::vector<OutRow> PendingOutMsgs(bool first);
    // Whether a row waits for a first attempt (the first-try timer's check).
    bool HasFirstAttempts();
    // Holds a row for a worker: false when the row is gone or already held. A failed
    // statement becomes an event and counts as held.
    bool MarkSending(std::string_view msgId);
    // Releases a held row; a failure becomes an event.
    void ReleaseSending(std::string_view msgId);
    // Raises the row's failure count by one; false when the statement failed.
    bool AddSendFailure(std::string_view msgId);
    // Rows queued before the date (DbDateTime text) that no worker holds, or that
    // holder holds: the ones the expiry purge removes.
    std::vector<OutRow> ExpiredOutMsgs(std::string_view queuedBefore, std::string_view holder);
    // Releases every held row (tSending); the SMTP service does it at each start, since
    // no worker survives a stop or a crash. Errors are raised.
    void ResetSending();

    // ---- Queue administration (queue_admin.cpp): orvexctl queue and the console ----
    struct QueuedMessage {
        std::string msgId, sender, rcpt, subject, date, smtp;  // date: DbDateTime text
        std::int64_t size = 0, attempts = 0;                   // attempts: tSendTime
        bool held = false;         // a delivery worker holds it, or it is quarantined
        bool quarantined = false;  // a mail filter quarantined it: held until deleted
    };
    // Every queued row, oldest first.
    std::vector<QueuedMessage> ListQueue();
    // The row of that identifier; nullopt when there is none.
    std::optional<QueuedMessage> FindQueued(std::string_view msgId);
    // Every row no worker holds, in queue order (a flush or retry request's pass).
    std::vector<OutRow> UnheldOutMsgs();
    enum class QueueDeletion { kDeleted, kHeld, kMissing };
    // Deletes a queued message that no worker holds (a quarantined one too): the row, then its file. A held or
    // missing row leaves everything as it is. Errors are raised.
    QueueDeletion DeleteUnheldOutMsg(std::string_view msgId);
    // Identifiers of every stored and queued row: the message files that must exist.
    std::vector<std::string> AllMessageIds();

    // ---- Routing and local delivery ----
    // Stores one copy per local mailbox and group member, the watch copies, and queues one
    // copy per outside recipient, all together (StoreCopies): a failure stores none. On
    // return every copy's file is on disk and its row committed.
    void DeliverReceived(std::string_view data, const std::vector<std::string>& recipients,
                         std::string_view stampLine, std::string_view sender);
    // A message a mail filter quarantined: one quarantined queue row per recipient, local
    // ones too, and no copy in any mailbox, group or watch list until the administrator
    // decides. All copies or none, as DeliverReceived.
    void QuarantineReceived(std::string_view data, const std::vector<std::string>& recipients,
                            std::string_view stampLine, std::string_view sender);
    // Stores mail made or collected inside the system, all copies or none. Never throws: a
    // failure goes to OnMailInfo (kind 11) when attached and its text is returned; "" when
    // all was stored.
    std::string StoreCollectedMail(std::string_view text, std::string_view subject, std::string_view recipient,
                                   std::string_view sender);
    // The same for a collected message written to a flushed file in the message directory
    // (size bytes): every copy is a link to it, all copies or none. Throws StoreError naming
    // the mailbox when the message does not fit in the mailbox's free space, or when the
    // recipient is in a local domain but no mailbox or group; nothing is stored then.
    void StoreCollectedFile(const std::filesystem::path& file, std::int64_t size, std::string_view subject,
                            std::string_view recipient, std::string_view sender);

    // ---- Internet mailboxes to collect (pop_mail_boxes.cpp) ----
    struct InetBoxToCollect {
        std::string caption, popServer, user, password, localBox;  // password enciphered
        bool keep = false;                                           // tRemain
    };
    // Every aInetBox row, in table order.
    std::vector<InetBoxToCollect> InetBoxesToCollect();
    std::int64_t InetBoxCount();

    // ---- The console's lists (console_lists.cpp), newest first, filtered in SQL ----
    // The Emails page's view: the queue, or the stored messages of one mailbox. filter:
    // only rows holding that text (any letter case) in date, sender, recipient, subject or
    // identifier; "" for all.
    struct MailListView {
        bool queue = true;
        std::string mailbox;  // the trimmed address, when not the queue
        std::string filter;
    };
    struct MailListRow {
        std::string date, sender, rcpt, subject;
        std::int64_t size = 0;
        std::string msgId;
        // Queue rows only: the failed delivery attempts (tSendTime) and the detail of the
        // newest failed send event for the row's sender, recipient and subject since it
        // was queued ("" when none).
        std::int64_t attempts = 0;
        std::string lastError;
    };
    std::int64_t CountMailList(const MailListView& view);
    // The rows at positions offset .. offset + limit - 1.
    std::vector<MailListRow> MailListPage(const MailListView& view, std::int64_t offset, std::int64_t limit);
    // The identifiers of every row, in list order.
    std::vector<std::string> MailListIds(const MailListView& view);
    // The position of the first row at or after `from` holding the text; nullopt when none.
    std::optional<std::int64_t> FindInMailList(const MailListView& view, std::string_view text, std::int64_t from);
    // The Event page's view: one category; filter as above over date, sender, recipient,
    // subject and detail.
    struct EventListView {
        int category = kEventSend;
        std::string filter;
    };
    std::int64_t CountEventList(const EventListView& view);
    std::vector<EventRow> EventListPage(const EventListView& view, std::int64_t offset, std::int64_t limit);
    std::optional<std::int64_t> FindInEventList(const EventListView& view, std::string_view text, std::int64_t from);

    // ---- Settings transfer (settings_transfer.cpp) ----
    // Writes a consistent copy of Mail.dat (the state one commit left, while others go on
    // writing) to target, replacing it only once the copy is complete. Refuses a target
    // that is Mail.dat or one of its companion files (-wal, -shm, -journal) under any
    // name. Throws StoreError.
    void ExportSettings(const std::filesystem::path& target);
    // Replaces Mail.dat by a copy of an exported file, then upgrades it. The copy is made
    // and checked beside Mail.dat first; the old file is replaced by a rename only when the
    // copy is complete, is an Orvex database, and no other program has Mail.dat open.
    // Any failure leaves the old file as it was. Throws StoreError with the reason.
    void ImportSettings(const std::filesystem::path& source);
    // Whether another connection (a service, the automation library) has Mail.dat open.
    // Closes this instance's connection; other failures (no Mail.dat) are raised.
    bool DatabaseHeldElsewhere();
    // Replaces domains, mailboxes, internet mailboxes, groups and the backup list by those
    // of a version 4.00x settings file (read as an SQLite file holding the old tables).
    // Each table is replaced in one transaction; an error stops the import there.
    void ImportVersion4Settings(const std::filesystem::path& source);

private:
    // Refuses (StoreError) an export target that is Mail.dat or one of its companion files.
    void RefuseDatabaseFile(const std::filesystem::path& target);
    // The copies routing makes, added to `copies`: one per watcher, one per group member,
    // one queued for an outside recipient.
    void CopyToWatchers(std::vector<MessageCopy>& copies, const MessageCopy& message);
    void CopyToGroup(std::vector<MessageCopy>& copies, const MessageCopy& message, std::string_view group);
    void QueueForOutside(std::vector<MessageCopy>& copies, const MessageCopy& message, std::string_view recipient);
    // The copies with each one leaving for the outside signed (QueueOutMsg's rule).
    std::vector<MessageCopy> SignOutgoing(const std::vector<MessageCopy>& copies);
    // The DKIM-Signature fields for a message leaving from a local domain that has keys;
    // "" otherwise, and when signing fails (an event then says why).
    std::string DkimSignatures(std::string_view text);
    std::string CreateMsgFileIn(const std::filesystem::path& dir, std::string_view text);
    // Links the flushed file into dir under a fresh identifier; durable on return.
    std::string LinkMsgFileIn(const std::filesystem::path& dir, const std::filesystem::path& file);
    // The file of one copy under a fresh identifier: written from its text or linked to its file.
    std::string CreateCopyFileIn(const std::filesystem::path& dir, const MessageCopy& copy);
    // The copies a collected message makes for recipient: its mailbox's, the watchers', a
    // group's members'. Throws StoreError for a local-domain recipient that is neither.
    std::vector<MessageCopy> CollectedCopies(const MessageCopy& message, std::string_view recipient);
    // The file of a message whose row is gone.
    void RemoveMsgFile(std::string_view msgId, const std::function<void()>& beforeFileRemoval);

    std::filesystem::path root_;
    std::unique_ptr<Database> db_;
    unsigned counter_;  // message-identifier counter, seeded 0..999
};

}  // namespace orvex
