// One IMAP dialogue: the session's state and the command table. Handle() takes one
// whole command as the client sent it (literals inline) and returns every line of the
// reply, so a dialogue runs without a network.
//
// The selected folder is the snapshot of it this session last announced (shared with the
// other sessions, see FolderSnapshots), message number n at index n - 1, with the flags
// this session changed since. At each command it is compared with the folder's current
// snapshot: messages gone are announced with EXPUNGE (never during FETCH, STORE or SEARCH,
// which keep the numbers: then the whole update waits), new ones with EXISTS, flags
// changed elsewhere with FETCH. Once QRESYNC is enabled, messages gone are announced by
// UID with VANISHED instead of EXPUNGE.
//
// ENABLE IMAP4rev2 switches the session to that revision where it differs: no \Recent,
// SEARCH answered with ESEARCH, SELECT naming the folder with a LIST response.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/command_parser.h"
#include "imap/folder_snapshots.h"
#include "service/spooled_data.h"
#include "service/store_pool.h"
#include "store/imap_store.h"
#include "store/mail_server.h"

namespace orvex::imap {

// RFC 9051's autologout: at least 30 minutes without a command.
inline constexpr std::chrono::minutes kAutoLogout{30};

struct Reply {
    enum class After {
        kContinue,
        kClose,     // LOGOUT: send, then close
        kDrop,      // a database error: close without sending anything more
        kStartTls,  // STARTTLS: send, then start TLS
        kIdle,      // IDLE: send the continuation, then wait for DONE
        kSasl,      // AUTHENTICATE: send the continuation, then read the client's response line
    };
    std::string text{};  // every line, each ending CR LF
    // A long reply (FETCH) goes on here: each call gives the next lines, written once the
    // socket took the last, so a large mailbox is never held in memory at once; nullopt
    // after the tagged line.
    std::function<std::optional<std::string>()> more{};
    After after = After::kContinue;
    std::string logNote{};     // for the administrator's log
    bool loginFailed = false;  // a wrong password: counted by the login brake
    std::string loginUser{};   // the user name a failed login gave

    // Every byte of the reply, taken at once.
    std::string Wire();
};

struct SessionOptions {
    bool tlsOffered = false;     // a certificate is configured: STARTTLS is offered
    bool secure = false;         // the connection runs TLS already
    bool loginNeedsTls = false;  // LOGIN and AUTHENTICATE are refused before TLS...
    bool loopbackPeer = false;   // ...unless the client is on this machine
    std::int64_t appendLimit = 10000000;  // SmtpMailLimit: the largest message APPEND takes
    // The process's folder snapshots, shared by its sessions; a session given none keeps
    // its own.
    std::shared_ptr<FolderSnapshots> snapshots{};
    // The process's pool of store connections; a session given none keeps its own.
    std::shared_ptr<service::StorePool> stores{};
};

class Session {
public:
    enum class State { kNotAuthenticated, kAuthenticated, kSelected, kLogout };

    Session(const std::filesystem::path& root, SessionOptions options);
    ~Session();
    Session(Session&&) noexcept;

    // The greeting, with its line end.
    std::string Greeting() const;
    // Answers one command (or, after an AUTHENTICATE continuation, the client's response).
    // An APPEND whose message the reader spooled ends in the message literal's mark
    // without its octets (CommandParser::SpooledLiteral); they are in `message`.
    Reply Handle(std::string_view command, service::SpooledData* message = nullptr);

    // The largest literal the command begun with `line` may send next: APPEND's message
    // up to the append limit, anything else kMaxLiteral.
    std::int64_t LiteralLimit(std::string_view line) const;
    // Whether the literals of the command begun with `line` are spooled (APPEND's).
    bool SpoolsLiterals(std::string_view line) const;
    // Whether Handle(command) checks a password (the login brake's turn comes first).
    bool ChecksPassword(std::string_view command) const;
    void TlsStarted();

    // During IDLE: the untagged lines for what changed since the last call ("" when
    // nothing did). Cheap when nothing changed: one read of the shared data version.
    std::string IdleUpdates();
    // The line that ends IDLE: "DONE" gets the tagged OK, anything else BAD.
    Reply IdleEnd(std::string_view line);

    State state() const { return state_; }
    const std::string& userName() const { return userName_; }
    // The address the client says its user came from (ID's "x-originating-ip", as webmails
    // send it); empty when none was named. Only a trusted peer's is believed (the brake's rule).
    const std::string& originatingIp() const { return originatingIp_; }

private:
    struct Command;
    struct Selected;
    static const Command kCommands[];

    Reply Capability(CommandParser& args);
    Reply Noop(CommandParser& args);
    Reply Logout(CommandParser& args);
    Reply StartTls(CommandParser& args);
    Reply Login(CommandParser& args);
    Reply Authenticate(CommandParser& args);
    Reply Enable(CommandParser& args);
    Reply Id(CommandParser& args);
    Reply Namespace(CommandParser& args);
    Reply List(CommandParser& args);
    Reply Lsub(CommandParser& args);
    Reply Create(CommandParser& args);
    Reply Delete(CommandParser& args);
    Reply Rename(CommandParser& args);
    Reply Subscribe(CommandParser& args);
    Reply Unsubscribe(CommandParser& args);
    Reply Select(CommandParser& args);
    Reply Examine(CommandParser& args);
    Reply Status(CommandParser& args);
    Reply Append(CommandParser& args);
    Reply Check(CommandParser& args);
    Reply Close(CommandParser& args);
    Reply Unselect(CommandParser& args);
    Reply Expunge(CommandParser& args);
    Reply Fetch(CommandParser& args);
    Reply StoreFlags(CommandParser& args);
    Reply Copy(CommandParser& args);
    Reply Move(CommandParser& args);
    Reply Search(CommandParser& args);
    Reply Uid(CommandParser& args);
    Reply Idle(CommandParser& args);
    Reply GetQuotaRoot(CommandParser& args);
    Reply GetQuota(CommandParser& args);

    // Runs a command of the table (UID's commands too).
    Reply Dispatch(const std::string& name, CommandParser& args, bool uid);
    std::string CapabilityList() const;
    bool LoginNeedsTls() const;
    // Checks the password and the lock, then logs in.
    Reply LogIn(const std::string& user, const std::string& password);
    Reply SelectFolder(CommandParser& args, bool readOnly);
    // STATUS's items: whether each is one this server knows (else the first that is not).
    static bool KnownStatusItems(const std::vector<std::string>& items, std::string& unknown);
    // The STATUS response of a folder (brought up to the store first), for STATUS and LIST.
    std::string StatusLine(const ImapFolder& folder, const std::vector<std::string>& items);
    // SELECT's QRESYNC parameter answered: the UIDs vanished since the client's
    // mod-sequence, then the messages changed since; "" when the UIDVALIDITY differs.
    struct Resync;
    std::string ResyncLines(const Resync& resync);
    // UIDs among `within` that left the selected folder after modSeq, as VANISHED
    // (EARLIER) tells them ("" for none); every UID the folder no longer has when the
    // store no longer knows.
    std::string VanishedEarlier(std::int64_t modSeq, const std::optional<std::string>& within);
    // Takes the selected folder's messages up to upToUid as \Recent for this session
    // where no session took them before (EXAMINE only looks); rev1 only.
    void TakeRecent(std::int64_t upToUid);
    std::size_t RecentCount() const;
    bool IsRecent(std::int64_t uid) const;
    Reply CopyOrMove(CommandParser& args, bool move);
    Reply ExpungeUids(const std::optional<std::vector<std::int64_t>>& only);
    // The selected folder brought up to the store; the untagged lines that tell of it.
    // allowExpunge: false during FETCH, STORE and SEARCH by number.
    std::string Update(bool allowExpunge);
    // The message numbers (from 1) a sequence set names, by number or by UID.
    std::optional<std::vector<std::size_t>> Numbers(std::string_view set, bool uid) const;
    // The FETCH line of message number n; nullopt for an item that is none.
    std::optional<std::string> FetchItems(std::size_t n, const std::vector<std::string>& items, bool uid);
    std::string FlagsText(const ImapMessage& message) const;
    std::string MessageText(const ImapMessage& message);
    // The folder name as the client wrote it, as stored, INBOX in any case made "INBOX".
    std::string FolderName(std::string name) const;
    static std::string InboxNamed(std::string name);
    // A folder name as the client writes it, as the store keeps it: an IMAP4rev2 session
    // writes UTF-8, the store modified UTF-7.
    std::string StoredName(std::string name) const;
    // A stored folder name as the session writes it (LIST patterns match this form)...
    std::string WireName(const std::string& stored) const;
    // ...and as an IMAP string.
    std::string NameText(const std::string& stored) const;

    // The store, borrowed from the pool while a command (or a piece of its reply) runs:
    // a waiting session holds no database connection.
    TvkMailServer& Store();
    ImapStore Imap();
    FolderSnapshots::StoreSource StoreSource();
    // After a store error: the connection is closed, not given back.
    void DropStore();
    Reply Answer(std::string_view command);

    std::filesystem::path msgDir_;
    SessionOptions options_;
    State state_ = State::kNotAuthenticated;
    std::string userName_;
    std::string originatingIp_;
    std::string tag_;  // of the command being answered
    service::SpooledData* spooled_ = nullptr;  // the message of the APPEND being answered
    std::string saslTag_;  // AUTHENTICATE waiting for the client's response
    bool condStore_ = false;  // CONDSTORE enabled (ENABLE, SELECT's CONDSTORE, a MODSEQ fetch)
    bool qresync_ = false;    // QRESYNC enabled (with CONDSTORE)
    bool rev2_ = false;       // IMAP4rev2 enabled
    bool uidCommand_ = false;  // the command came through UID
    bool unknownCte_ = false;  // FETCH met a BINARY part it cannot decode
    std::string idleTag_;
    std::shared_ptr<service::StorePool> stores_;
    std::optional<service::StorePool::Lease> lease_;
    std::shared_ptr<FolderSnapshots> snapshots_;
    std::unique_ptr<Selected> selected_;
};

}  // namespace orvex::imap
