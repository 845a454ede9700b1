/*
 * Drives one IMAP connection: Handle passes each command line to Answer, which either finishes a
 * pending AUTHENTICATE PLAIN exchange or reads the tag and lets Dispatch find the command in
 * kCommands, check the state it needs and call its member, each of which builds a Reply. A store
 * lease is taken by the first Store() call and returned after each reply, or after each piece of a
 * streamed one. While a folder is selected, Selected keeps the snapshot this session last
 * announced and its own flag changes, and Update compares that with the current snapshot to emit
 * expunges, flag changes and arrivals ahead of a command's tagged line. UID runs FETCH, STORE,
 * COPY, MOVE and SEARCH with uidCommand_ set, so they read and answer by UID.
 */
#include "imap/session.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "imap/imap_string.h"
#include "imap/mailbox_name.h"
#include "imap/message_search.h"
#include "imap/message_structure.h"
#include "imap/sequence_set.h"
#include "store/base64.h"
#include "store/file_util.h"
#include "store/local_time.h"
#include "store/text_util.h"

namespace orvex::imap {

namespace {

// The least state a command needs; Dispatch compares it with state_, and kAuthenticated lets a
// selected session through as well.
enum class Access {
    kAny,
    kNotAuthenticated,
    kAuthenticated,  // authenticated or selected
    kSelected,
};

// Announced in FLAGS, and in PERMANENTFLAGS for a writable folder.
constexpr std::string_view kSystemFlags = "\\Answered \\Flagged \\Deleted \\Seen \\Draft";

struct FlagName {
    std::string_view name;
    unsigned bit;
};
// This order is the order FlagsText writes system flags in.
constexpr FlagName kFlagNames[] = {{"\\Seen", kFlagSeen},
                                   {"\\Answered", kFlagAnswered},
                                   {"\\Flagged", kFlagFlagged},
                                   {"\\Deleted", kFlagDeleted},
                                   {"\\Draft", kFlagDraft}};

// Flags as the client names them: system flags as bits, the rest keywords. \Recent
// cannot be set and is left out; another backslash word is refused.
bool ParseFlags(const std::vector<std::string>& words, unsigned& flags, std::vector<std::string>& keywords) {
    // Found flags are ORed into flags and keywords appended as given, so the caller starts both
    // empty; a backslash word outside this table, such as \Junk, fails the whole list.
    for (const auto& word : words) {
        if (word.starts_with("\\")) {
            if (EqualsNoCase(word, "\\Recent")) continue;
            auto it = std::find_if(std::begin(kFlagNames), std::end(kFlagNames),
                                   [&](const FlagName& f) { return EqualsNoCase(f.name, word); });
            if (it == std::end(kFlagNames)) return false;
            flags |= it->bit;
        } else {
            keywords.push_back(word);
        }
    }
    return true;
}

// tm_mon indexes this table directly, and ParseAppendDate turns a found name back into its index.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "17-Jul-1996 02:44:25 -0700" from a DbDateTime text.
std::string InternalDate(std::string_view dbDate) {
    // A date that does not parse gives the epoch.
    std::time_t when = ParseDbDateTime(dbDate).value_or(0);
    std::tm tm{};
    localtime_r(&when, &tm);
    // tm_gmtoff is seconds east of UTC; -25200 seconds is -420 minutes, written as '-' then 420 /
    // 60 = 7 and 420 % 60 = 0, giving "-0700".
    long offset = tm.tm_gmtoff / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d %c%02ld%02ld", tm.tm_mday, kMonths[tm.tm_mon],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+', std::labs(offset) / 60,
                  std::labs(offset) % 60);
    return text;
}

// APPEND's date-time ("17-Jul-1996 02:44:25 -0700") as a DbDateTime text; nullopt when
// it is none.
std::optional<std::string> ParseAppendDate(std::string_view text) {
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
    char month[4] = {};
    char sign = '+';
    std::string copy(Trim(text));
    // The blank before %c skips blanks so the sign lands in sign, and %3s takes three month
    // letters; all eight fields must convert.
    if (std::sscanf(copy.c_str(), "%d-%3s-%d %d:%d:%d %c%d", &day, month, &year, &hour, &minute, &second, &sign,
                    &zone) != 8)
        return std::nullopt;
    auto it = std::find_if(std::begin(kMonths), std::end(kMonths), [&](const char* m) { return EqualsNoCase(m, month); });
    // Month names compare without case; a second of 60 allows a leap second. The year is not
    // range-checked.
    if (it == std::end(kMonths) || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_mday = day;
    tm.tm_mon = static_cast<int>(it - std::begin(kMonths));
    tm.tm_year = year - 1900;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC; the zone offset is then taken off to reach real UTC.
    std::time_t utc = timegm(&tm);
    // Example: zone "-0700" reads as 700, so (7 * 60 + 0) * 60 = 25200 seconds; with sign '-', utc
    // gains 25200, since 02:44 at -0700 is 09:44 UTC.
    long offset = (zone / 100 * 60 + zone % 100) * 60;
    utc -= sign == '-' ? -offset : offset;
    return DbDateTime(utc);
}

// A FETCH item's "<origin.length>" after its section: cuts bytes to it and adds
// "<origin>" to the name the reply gives the item; false when it is malformed.
bool TakePartial(std::string_view partial, std::string& bytes, std::string& name) {
    if (partial.empty()) return true;
    std::size_t dot = partial.find('.');
    if (partial.front() != '<' || partial.back() != '>' || dot == std::string_view::npos) return false;
    auto origin = StrictToInt(partial.substr(1, dot - 1));
    auto length = StrictToInt(partial.substr(dot + 1, partial.size() - dot - 2));
    if (!origin || !length || *origin < 0 || *length < 0) return false;
    // An origin past the end is clamped, giving an empty result instead of an exception from
    // substr; a length past the remainder is cut short by substr. Example: 100 octets with
    // "<90.20>" give octets 90 to 99, and the name gains "<90>".
    auto from = static_cast<std::size_t>(std::min<std::int64_t>(*origin, static_cast<std::int64_t>(bytes.size())));
    bytes = bytes.substr(from, static_cast<std::size_t>(*length));
    name += "<" + std::to_string(*origin) + ">";
    return true;
}

// A message's flags as this session's change left them.
ImapMessage OwnChange(const ImapStore::FlagResult& result) {
    // Only UID, flags, keywords and mod-sequence are filled: what a flag update line needs.
    ImapMessage message;
    message.uid = result.uid;
    message.flags = result.flags;
    message.keywords = result.keywords;
    message.modSeq = result.modSeq;
    return message;
}

// Splits FETCH's items at blanks outside brackets and parentheses.
std::vector<std::string> SplitItems(std::string_view text) {
    std::vector<std::string> items;
    int depth = 0;
    std::string current;
    for (char c : text) {
        // Depth counts brackets and parentheses alike without pairing them, so "BODY[HEADER.FIELDS
        // (A B)]" stays one item; runs of blanks give no empty items.
        if (c == '[' || c == '(') ++depth;
        if (c == ']' || c == ')') --depth;
        if (c == ' ' && depth == 0) {
            if (!current.empty()) items.push_back(std::move(current));
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) items.push_back(std::move(current));
    return items;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    // '*' matches any run of characters including '/'; '%' matches any run without '/'. Case
    // counts. Example: "INBOX/%" matches "INBOX/a" but not "INBOX/a/b".
    if (pattern.empty()) return name.empty();
    if (pattern[0] == '*') {
        for (std::size_t i = 0; i <= name.size(); ++i)
            if (MatchesPattern(name.substr(i), pattern.substr(1))) return true;
        return false;
    }
    if (pattern[0] == '%') {
        for (std::size_t i = 0; i <= name.size(); ++i) {
            if (MatchesPattern(name.substr(i), pattern.substr(1))) return true;
            // '%' may stop just before a '/', but may not consume one.
            if (i < name.size() && name[i] == '/') return false;
        }
        return false;
    }
    return !name.empty() && name[0] == pattern[0] && MatchesPattern(name.substr(1), pattern.substr(1));
}

}  // namespace

// One row of the command table: the name Dispatch compares, the state it needs, and the member
// that answers it.
struct Session::Command {
    std::string_view name;
    Access access;
    Reply (Session::*proceed)(CommandParser&);
};

// What a session holds for its selected folder; SELECT and EXAMINE replace it whole, CLOSE and
// UNSELECT drop it.
struct Session::Selected {
    ImapFolder folder;
    bool readOnly = false;
    // The messages as this session last announced them, message n at index n - 1 (shared
    // with every session that saw the folder in the same state).
    std::shared_ptr<const FolderSnapshot> shown;
    // Flags this session changed since, by UID: told already, so an update leaves them out.
    std::unordered_map<std::int64_t, ImapMessage> own;
    // Set after this session changed the folder (APPEND, EXPUNGE, COPY into it, MOVE) or deferred
    // an expunge, so Update compares snapshots even when the current one is the same object.
    bool stale = false;                // an expunge waits to be announced
    std::vector<std::int64_t> recent;  // UIDs \Recent in this session, ascending
    std::vector<std::int64_t> saved;   // SEARCH's saved result ("$"), UIDs ascending

    // n counts from 1, as message numbers do; none of these checks its range.
    std::size_t Count() const { return shown->Count(); }
    std::int64_t Uid(std::size_t n) const { return shown->uids[n - 1]; }
    std::int64_t LargestUid() const { return shown->uids.empty() ? 0 : shown->uids.back(); }
    // Message number n (from 1) as this session knows it, without file, size and date.
    ImapMessage Message(std::size_t n) const {
        // A change this session made and already announced overrides the snapshot, so the
        // session's view includes what it told the client.
        auto it = own.find(Uid(n));
        return it != own.end() ? it->second : shown->Message(n - 1);
    }
    unsigned Flags(std::size_t n) const {
        auto it = own.empty() ? own.end() : own.find(Uid(n));
        return it != own.end() ? it->second.flags : shown->flags[n - 1];
    }
    std::int64_t ModSeq(std::size_t n) const {
        auto it = own.empty() ? own.end() : own.find(Uid(n));
        return it != own.end() ? it->second.modSeq : shown->modSeqs[n - 1];
    }
};

// SELECT's QRESYNC parameter: what the client knew of the folder.
struct Session::Resync {
    std::int64_t uidValidity = 0;
    std::int64_t modSeq = 0;
    std::optional<std::string> knownUids;  // the UIDs it holds, as a set
};

// Dispatch walks this table in order and compares names exactly; UID commands reach FETCH, STORE,
// COPY, MOVE and SEARCH through the same rows.
const Session::Command Session::kCommands[] = {
    {"CAPABILITY", Access::kAny, &Session::Capability},
    {"NOOP", Access::kAny, &Session::Noop},
    {"LOGOUT", Access::kAny, &Session::Logout},
    {"STARTTLS", Access::kNotAuthenticated, &Session::StartTls},
    {"LOGIN", Access::kNotAuthenticated, &Session::Login},
    {"AUTHENTICATE", Access::kNotAuthenticated, &Session::Authenticate},
    {"ID", Access::kAny, &Session::Id},
    {"ENABLE", Access::kAuthenticated, &Session::Enable},
    {"NAMESPACE", Access::kAuthenticated, &Session::Namespace},
    {"LIST", Access::kAuthenticated, &Session::List},
    {"LSUB", Access::kAuthenticated, &Session::Lsub},
    {"CREATE", Access::kAuthenticated, &Session::Create},
    {"DELETE", Access::kAuthenticated, &Session::Delete},
    {"RENAME", Access::kAuthenticated, &Session::Rename},
    {"SUBSCRIBE", Access::kAuthenticated, &Session::Subscribe},
    {"UNSUBSCRIBE", Access::kAuthenticated, &Session::Unsubscribe},
    {"SELECT", Access::kAuthenticated, &Session::Select},
    {"EXAMINE", Access::kAuthenticated, &Session::Examine},
    {"STATUS", Access::kAuthenticated, &Session::Status},
    {"APPEND", Access::kAuthenticated, &Session::Append},
    {"IDLE", Access::kAuthenticated, &Session::Idle},
    {"GETQUOTAROOT", Access::kAuthenticated, &Session::GetQuotaRoot},
    {"GETQUOTA", Access::kAuthenticated, &Session::GetQuota},
    {"CHECK", Access::kSelected, &Session::Check},
    {"CLOSE", Access::kSelected, &Session::Close},
    {"UNSELECT", Access::kSelected, &Session::Unselect},
    {"EXPUNGE", Access::kSelected, &Session::Expunge},
    {"FETCH", Access::kSelected, &Session::Fetch},
    {"STORE", Access::kSelected, &Session::StoreFlags},
    {"COPY", Access::kSelected, &Session::Copy},
    {"MOVE", Access::kSelected, &Session::Move},
    {"SEARCH", Access::kSelected, &Session::Search},
    {"UID", Access::kSelected, &Session::Uid},
};

// Draws every remaining piece into one string, so a streamed reply is held in memory whole.
std::string Reply::Wire() {
    std::string out = text;
    if (more)
        while (auto piece = more()) out += *piece;
    return out;
}

// A pool and snapshot cache given in the options are shared with other sessions; otherwise the
// session makes its own over root.
Session::Session(const std::filesystem::path& root, SessionOptions options)
    : options_(options),
      stores_(options_.stores ? options_.stores : std::make_shared<service::StorePool>(root, false)),
      snapshots_(options_.snapshots ? options_.snapshots : std::make_shared<FolderSnapshots>(root)) {}

TvkMailServer& Session::Store() {
    // The lease is taken on first use and reused by every later call until Handle or DropStore
    // releases it.
    if (!lease_) lease_.emplace(stores_->Take());
    return **lease_;
}

// A new ImapStore is made on each call, over the leased store.
ImapStore Session::Imap() { return ImapStore(Store()); }

void Session::DropStore() {
    // A store whose command threw is discarded rather than just released.
    if (lease_) lease_->Discard();
    lease_.reset();
}

Session::~Session() = default;
Session::Session(Session&&) noexcept = default;

std::string Session::Greeting() const { return "* OK [CAPABILITY " + CapabilityList() + "] Orvex IMAP4rev1 ready\r\n"; }

// APPENDLIMIT gives the largest message APPEND accepts. STARTTLS and the login capabilities appear
// only before login: STARTTLS when TLS is offered and not yet active, and LOGINDISABLED in place
// of AUTH=PLAIN while a password may not go in the clear.
std::string Session::CapabilityList() const {
    std::string caps = "IMAP4rev1 IMAP4rev2 LITERAL+ SASL-IR ID ENABLE IDLE NAMESPACE UIDPLUS MOVE UNSELECT CHILDREN SPECIAL-USE"
                       " QUOTA QUOTA=RES-STORAGE CONDSTORE QRESYNC ESEARCH SEARCHRES BINARY LIST-EXTENDED LIST-STATUS APPENDLIMIT=" +
                       std::to_string(options_.appendLimit);
    if (state_ == State::kNotAuthenticated) {
        if (options_.tlsOffered && !options_.secure) caps += " STARTTLS";
        caps += LoginNeedsTls() ? " LOGINDISABLED" : " AUTH=PLAIN";
    }
    return caps;
}

// TLS connections and loopback peers may log in in the clear even when the option asks for TLS.
bool Session::LoginNeedsTls() const { return options_.loginNeedsTls && !options_.secure && !options_.loopbackPeer; }

void Session::TlsStarted() { options_.secure = true; }

std::int64_t Session::LiteralLimit(std::string_view line) const {
    // Only APPEND's literal may reach the append limit; other commands' literals are held to
    // kMaxLiteral.
    return SpoolsLiterals(line) ? options_.appendLimit : kMaxLiteral;
}

bool Session::SpoolsLiterals(std::string_view line) const {
    // Only the command name after the tag is looked at.
    CommandParser parser(line);
    parser.Tag();
    auto name = parser.Word();
    return name && *name == "APPEND";
}

bool Session::ChecksPassword(std::string_view command) const {
    // Lines carrying a password: any line while an AUTHENTICATE exchange waits, LOGIN, and
    // AUTHENTICATE with an initial response. Once logged in, or while login needs TLS and will be
    // refused, no line counts.
    if (state_ != State::kNotAuthenticated || LoginNeedsTls()) return false;
    if (!saslTag_.empty()) return true;
    CommandParser parser(command);
    if (!parser.Tag()) return false;
    auto name = parser.Word();
    return name && (*name == "LOGIN" || (*name == "AUTHENTICATE" && !parser.AtEnd()));
}

std::string Session::StoredName(std::string name) const {
    // Under IMAP4rev2 names travel as UTF-8 and are stored as modified UTF-7; a name that cannot
    // be converted is stored as given. WireName converts back the same way.
    if (!rev2_) return name;
    return Utf8ToModifiedUtf7(name).value_or(std::move(name));
}

std::string Session::NameText(const std::string& stored) const { return ImapString(WireName(stored)); }

std::string Session::WireName(const std::string& stored) const {
    if (!rev2_) return stored;
    return ModifiedUtf7ToUtf8(stored).value_or(stored);
}

// Converts to the stored form first, then puts INBOX in capitals.
std::string Session::FolderName(std::string name) const { return InboxNamed(StoredName(std::move(name))); }

std::string Session::InboxNamed(std::string name) {
    // INBOX has no case: "inbox" becomes "INBOX" and "Inbox/Sent" becomes "INBOX/Sent" by
    // replacing the first five characters.
    if (EqualsNoCase(name, "INBOX")) return "INBOX";
    if (StartsWithNoCase(name, "INBOX/")) name.replace(0, 5, "INBOX");
    return name;
}

Reply Session::Handle(std::string_view command, service::SpooledData* message) {
    // spooled_ points at the APPEND literal only while this command is answered.
    spooled_ = message;
    Reply reply = Answer(command);
    spooled_ = nullptr;
    // The store goes back to the pool when the reply is complete; a long one takes it
    // again for each piece, never while the client is reading.
    lease_.reset();
    if (reply.more)
        reply.more = [this, more = std::move(reply.more)]() {
            auto piece = more();
            lease_.reset();
            return piece;
        };
    return reply;
}

FolderSnapshots::StoreSource Session::StoreSource() {
    // Lets the snapshot cache reach the store through this session's lease, taking it only when
    // the cache needs it.
    return [this]() -> TvkMailServer& { return Store(); };
}

Reply Session::Answer(std::string_view command) {
    if (!saslTag_.empty()) {
        // saslTag_ is cleared first, so the exchange ends whatever this line turns out to be.
        std::string tag = std::exchange(saslTag_, "");
        tag_ = tag;
        // "*" is the client cancelling the exchange.
        if (command == "*") return {.text = tag + " BAD Authentication cancelled\r\n"};
        auto decoded = Base64Decode(command);
        if (!decoded) return {.text = tag + " BAD Invalid base64\r\n"};
        std::string_view plain = *decoded;
        // The PLAIN response is authzid NUL user NUL password. Example: "\0bob\0pw" gives an empty
        // authzid, user "bob" and password "pw"; fewer than two NULs is BAD.
        std::size_t first = plain.find('\0');
        std::size_t second = first == std::string_view::npos ? first : plain.find('\0', first + 1);
        if (second == std::string_view::npos) return {.text = tag + " BAD Invalid PLAIN response\r\n"};
        std::string authz(plain.substr(0, first));
        std::string user(plain.substr(first + 1, second - first - 1));
        std::string password(plain.substr(second + 1));
        // An authzid is accepted only when it names the same user, ignoring case.
        if (!authz.empty() && !EqualsNoCase(authz, user))
            return {.text = tag + " NO [AUTHORIZATIONFAILED] Cannot act as another user\r\n",
                    .loginFailed = true,
                    .loginUser = user};
        return LogIn(user, password);
    }
    CommandParser args(command);
    auto tag = args.Tag();
    // Without a tag the BAD goes out untagged.
    if (!tag) return {.text = "* BAD Missing or invalid tag\r\n"};
    tag_ = *tag;
    auto name = args.Word();
    if (!name) return {.text = tag_ + " BAD Missing command\r\n"};
    return Dispatch(*name, args, false);
}

Reply Session::Dispatch(const std::string& name, CommandParser& args, bool uid) {
    for (const Command& command : kCommands) {
        if (name != command.name) continue;
        // Under UID only these names pass; any other breaks out of the loop and gets "Unknown
        // command".
        if (uid && name != "FETCH" && name != "STORE" && name != "COPY" && name != "MOVE" && name != "SEARCH" &&
            name != "EXPUNGE")
            break;
        bool authenticated = state_ == State::kAuthenticated || state_ == State::kSelected;
        // A state mismatch is BAD, found before any argument is read.
        if ((command.access == Access::kNotAuthenticated && state_ != State::kNotAuthenticated) ||
            (command.access == Access::kAuthenticated && !authenticated) ||
            (command.access == Access::kSelected && state_ != State::kSelected))
            return {.text = tag_ + " BAD Command not allowed in this state\r\n"};
        try {
            if (uid) {
                // Under UID these names are called directly; Copy and Move forward to CopyOrMove
                // themselves, so the result matches the table's members.
                if (name == "FETCH") return Fetch(args);
                if (name == "STORE") return StoreFlags(args);
                if (name == "COPY") return CopyOrMove(args, false);
                if (name == "MOVE") return CopyOrMove(args, true);
                if (name == "SEARCH") return Search(args);
            }
            return (this->*command.proceed)(args);
        } catch (const std::exception& e) {
            // The connection is closed, not given to the next command; this session ends.
            DropStore();
            // The log note names the command, the user and the exception's text; the client only
            // sees a plain BYE.
            return {.text = "* BYE Server error\r\n",
                    .after = Reply::After::kClose,
                    .logNote = std::string(command.name) + " for " + userName_ + ": " + e.what()};
        }
    }
    return {.text = tag_ + " BAD Unknown command\r\n"};
}

Reply Session::Capability(CommandParser&) {
    return {.text = "* CAPABILITY " + CapabilityList() + "\r\n" + tag_ + " OK CAPABILITY completed\r\n"};
}

// NOOP lets Update announce expunges as well as flag changes and arrivals.
Reply Session::Noop(CommandParser&) { return {.text = Update(true) + tag_ + " OK NOOP completed\r\n"}; }

// Every change is committed as it is made: a checkpoint has nothing left to do.
Reply Session::Check(CommandParser&) { return {.text = Update(true) + tag_ + " OK CHECK completed\r\n"}; }

Reply Session::Logout(CommandParser&) {
    // Afterwards only kAny commands pass Dispatch's state check.
    state_ = State::kLogout;
    return {.text = "* BYE Logging out\r\n" + tag_ + " OK LOGOUT completed\r\n", .after = Reply::After::kClose};
}

Reply Session::StartTls(CommandParser&) {
    if (!options_.tlsOffered || options_.secure) return {.text = tag_ + " BAD STARTTLS not available\r\n"};
    // TLS starts after this line is sent; TlsStarted then marks the session secure, which drops
    // STARTTLS from the capabilities.
    return {.text = tag_ + " OK Begin TLS negotiation now\r\n", .after = Reply::After::kStartTls};
}

Reply Session::Login(CommandParser& args) {
    if (LoginNeedsTls()) return {.text = tag_ + " NO [PRIVACYREQUIRED] Use STARTTLS before LOGIN\r\n"};
    auto user = args.AString();
    auto password = args.AString();
    // Anything after the password makes the command BAD.
    if (!user || !password || !args.AtEnd()) return {.text = tag_ + " BAD LOGIN needs a user name and a password\r\n"};
    return LogIn(*user, *password);
}

Reply Session::Authenticate(CommandParser& args) {
    auto mechanism = args.Word();
    if (!mechanism) return {.text = tag_ + " BAD Missing mechanism\r\n"};
    // Only PLAIN is offered, compared exactly.
    if (*mechanism != "PLAIN") return {.text = tag_ + " NO Unsupported authentication mechanism\r\n"};
    if (LoginNeedsTls()) return {.text = tag_ + " NO [PRIVACYREQUIRED] Use STARTTLS first\r\n"};
    // Setting saslTag_ routes the next line, or the initial response below, into Answer's SASL
    // branch.
    saslTag_ = tag_;
    auto initial = args.Atom();
    // With no initial response, an empty continuation asks for one, and kSasl tells the caller the
    // next line is that response.
    if (!initial) return {.text = "+ \r\n", .after = Reply::After::kSasl};
    // An initial response is handled as if it came on its own line; "=" stands for an empty
    // response, which has no NULs and so ends BAD.
    return Handle(*initial == "=" ? "" : *initial);
}

Reply Session::LogIn(const std::string& user, const std::string& password) {
    // The password first, then the lock: a locked mailbox tells only its own user so.
    if (!Store().CheckPassword(user, password))
        return {.text = tag_ + " NO [AUTHENTICATIONFAILED] Authentication failed\r\n",
                .loginFailed = true,
                .loginUser = user};
    if (Store().IsLocked(user))
        return {.text = tag_ + " NO [UNAVAILABLE] Mailbox(" + user + ") has been locked\r\n",
                .logNote = "login refused, mailbox locked: " + user};
    // The user name is kept in lower case, so later folder lookups use one spelling whatever case
    // the client logged in with.
    userName_ = ToLower(user);
    // EnsureFolders runs at each login, before any folder command can look for them.
    Imap().EnsureFolders(userName_);
    // msgDir_ is where MessageText and RFC822.SIZE find message files.
    msgDir_ = Store().MsgDir();
    state_ = State::kAuthenticated;
    return {.text = tag_ + " OK [CAPABILITY " + CapabilityList() + "] Logged in\r\n"};
}

Reply Session::Enable(CommandParser& args) {
    std::string enabled;
    // Each extension is reported only the first time it is enabled; other names are passed over.
    while (auto word = args.Word()) {
        if (*word == "CONDSTORE" && !condStore_) {
            condStore_ = true;
            enabled += " CONDSTORE";
        } else if (*word == "QRESYNC" && !qresync_) {
            // QRESYNC brings CONDSTORE with it.
            qresync_ = condStore_ = true;
            enabled += " QRESYNC";
        } else if (*word == "IMAP4REV2" && !rev2_) {
            rev2_ = true;
            enabled += " IMAP4rev2";
        }
    }
    return {.text = "* ENABLED" + enabled + "\r\n" + tag_ + " OK ENABLE completed\r\n"};
}

Reply Session::Id(CommandParser& args) {
    // ID NIL, or a list of field names and values.
    if (!args.Next('(')) {
        bool isNil = false;
        // NString returns nullopt and sets isNil for NIL; a string, or nothing at all, is BAD
        // here.
        if (args.NString(isNil) || !isNil || !args.AtEnd()) return {.text = tag_ + " BAD ID needs NIL or a list\r\n"};
    } else {
        auto fields = args.Parenthesised();
        if (!fields || !args.AtEnd()) return {.text = tag_ + " BAD ID needs NIL or a list\r\n"};
        CommandParser list(*fields);
        while (!list.AtEnd()) {
            bool keyNil = false, valueNil = false;
            auto key = list.NString(keyNil);
            auto value = list.NString(valueNil);
            // Each key must be a string; a value may be NIL.
            if (!key || (!value && !valueNil)) return {.text = tag_ + " BAD ID's list is malformed\r\n"};
            // Only x-originating-ip is kept; other fields are read and dropped, and the reply is
            // the same fixed ID.
            if (value && EqualsNoCase(*key, "x-originating-ip")) originatingIp_ = *value;
        }
    }
    return {.text = "* ID (\"name\" \"Orvex\")\r\n" + tag_ + " OK ID completed\r\n"};
}

Reply Session::Namespace(CommandParser&) {
    return {.text = "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n" + tag_ + " OK NAMESPACE completed\r\n"};
}

Reply Session::List(CommandParser& args) {
    // LIST [(selection options)] reference (pattern | (patterns)) [RETURN (options)]
    bool subscribedOnly = false, specialUseOnly = false, recursiveMatch = false;
    bool extended = false;
    // Any selection options make this an extended LIST, which turns off the plain form's special
    // cases below.
    if (args.Next('(')) {
        auto options = args.AtomList();
        if (!options) return {.text = tag_ + " BAD Invalid LIST selection options\r\n"};
        extended = true;
        for (const auto& option : *options) {
            std::string o = ToUpper(option);
            if (o == "SUBSCRIBED")
                subscribedOnly = true;
            else if (o == "SPECIAL-USE")
                specialUseOnly = true;
            else if (o == "RECURSIVEMATCH")
                recursiveMatch = true;
            else if (o != "REMOTE")
                return {.text = tag_ + " BAD Unknown LIST selection option " + option + "\r\n"};
        }
        // RECURSIVEMATCH alone is refused.
        if (recursiveMatch && !subscribedOnly && !specialUseOnly)
            return {.text = tag_ + " BAD RECURSIVEMATCH needs another selection option\r\n"};
    }
    auto reference = args.AString();
    std::vector<std::string> patterns;
    // A parenthesised pattern list also makes it extended; an empty or malformed list is BAD.
    if (reference && args.Next('(')) {
        auto list = args.Parenthesised();
        std::string inside = list.value_or("");
        CommandParser items(inside);
        while (list && !items.AtEnd()) {
            auto pattern = items.AString();
            if (!pattern) break;
            patterns.push_back(*pattern);
        }
        if (!list || !items.AtEnd() || patterns.empty()) return {.text = tag_ + " BAD Invalid LIST patterns\r\n"};
        extended = true;
    } else if (auto pattern = reference ? args.AString() : std::nullopt) {
        patterns.push_back(*pattern);
    }
    if (!reference || patterns.empty()) return {.text = tag_ + " BAD LIST needs a reference and a pattern\r\n"};
    bool returnSubscribed = subscribedOnly;
    std::optional<std::vector<std::string>> statusItems;
    if (!args.AtEnd()) {
        auto word = args.Word();
        // Return options need the RETURN keyword and a parenthesised list; SUBSCRIBED, CHILDREN,
        // SPECIAL-USE and one STATUS are accepted.
        auto list = word && *word == "RETURN" ? args.Parenthesised() : std::nullopt;
        if (!list || !args.AtEnd()) return {.text = tag_ + " BAD Invalid LIST return options\r\n"};
        extended = true;
        std::string inside = *list;
        CommandParser options(inside);
        while (!options.AtEnd()) {
            auto option = options.Word();
            if (option && *option == "SUBSCRIBED") {
                returnSubscribed = true;
            } else if (option && *option == "STATUS" && !statusItems) {
                statusItems = options.AtomList();
                std::string unknown;
                if (!statusItems) return {.text = tag_ + " BAD Invalid LIST return options\r\n"};
                if (!KnownStatusItems(*statusItems, unknown))
                    return {.text = tag_ + " BAD Unknown status item " + unknown + "\r\n"};
            } else if (!option || (*option != "CHILDREN" && *option != "SPECIAL-USE")) {
                return {.text = tag_ + " BAD Invalid LIST return options\r\n"};
            }
        }
    }
    // LIST "" "" in the plain form asks only for the hierarchy delimiter, answered without reading
    // any folder.
    if (!extended && patterns[0].empty())
        return {.text = "* LIST (\\Noselect) \"/\" \"\"\r\n" + tag_ + " OK LIST completed\r\n"};
    auto folders = Imap().Folders(userName_);
    auto exists = [&](const std::string& name) {
        return std::any_of(folders.begin(), folders.end(), [&](const ImapFolder& f) { return f.name == name; });
    };
    auto matches = [&](const std::string& name) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
            // Reference and pattern are joined as plain text and matched against the folder's wire
            // name; INBOX also matches a pattern naming it in another case, since InboxNamed is
            // applied to the pattern.
            std::string full = *reference + pattern;
            return MatchesPattern(WireName(name), full) ||
                   (EqualsNoCase(name, "INBOX") && MatchesPattern("INBOX", InboxNamed(full)));
        });
    };
    auto chosen = [&](const ImapFolder& f) {
        // Folders left out by SUBSCRIBED or SPECIAL-USE selection fail this test.
        return (!subscribedOnly || f.subscribed) && (!specialUseOnly || !f.specialUse.empty());
    };
    // A level above a folder that is no folder itself ("Projects" of "Projects/2026"):
    // '%' at a pattern's end names it too, as one that cannot be selected.
    std::vector<std::string> parents;
    // Example: with only "Projects/2026" existing, pattern "%" lists "Projects" as \Noselect
    // \HasChildren; the extended form and patterns not ending in '%' give no such levels.
    bool levels = !extended && patterns[0].ends_with('%');
    for (const auto& folder : folders)
        for (std::size_t slash = folder.name.find('/'); levels && slash != std::string::npos;
             slash = folder.name.find('/', slash + 1)) {
            std::string parent = folder.name.substr(0, slash);
            if (!exists(parent) && matches(parent) && std::find(parents.begin(), parents.end(), parent) == parents.end())
                parents.push_back(parent);
        }
    std::vector<std::string> names = parents;
    for (const auto& folder : folders) names.push_back(folder.name);
    // Levels and folders are listed together in byte order of their stored names.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& name : names) {
        auto folder = std::find_if(folders.begin(), folders.end(), [&](const ImapFolder& f) { return f.name == name; });
        bool implied = folder == folders.end();
        // Implied levels were matched when gathered; real folders are matched here.
        if (!implied && !matches(name)) continue;
        std::string prefix = name + "/";
        bool children = std::any_of(folders.begin(), folders.end(),
                                    [&](const ImapFolder& f) { return f.name.starts_with(prefix); });
        // RECURSIVEMATCH: a folder not chosen itself is named for a chosen one below it.
        bool childChosen = recursiveMatch && std::any_of(folders.begin(), folders.end(), [&](const ImapFolder& f) {
                               return f.name.starts_with(prefix) && chosen(f);
                           });
        // A folder not chosen is still listed when RECURSIVEMATCH finds a chosen one below it:
        // with SUBSCRIBED RECURSIVEMATCH, an unsubscribed "A" with a subscribed "A/B" appears with
        // CHILDINFO giving the reason.
        if (!implied && !chosen(*folder) && !childChosen) continue;
        std::string attributes = children ? "\\HasChildren" : "\\HasNoChildren";
        // IMAP4rev2 calls such a level \NonExistent, the older protocol \Noselect.
        if (implied) attributes = (rev2_ ? "\\NonExistent " : "\\Noselect ") + attributes;
        if (!implied && returnSubscribed && folder->subscribed) attributes += " \\Subscribed";
        if (!implied && !folder->specialUse.empty()) attributes += " " + folder->specialUse;
        out += "* LIST (" + attributes + ") \"/\" " + NameText(name);
        if (childChosen && !implied && !chosen(*folder))
            out += subscribedOnly ? " (\"CHILDINFO\" (\"SUBSCRIBED\"))" : " (\"CHILDINFO\" (\"SPECIAL-USE\"))";
        out += "\r\n";
        // STATUS lines follow only folders that exist and were chosen themselves.
        if (statusItems && !implied && chosen(*folder)) out += StatusLine(*folder, *statusItems);
    }
    return {.text = out + tag_ + " OK LIST completed\r\n"};
}

Reply Session::Lsub(CommandParser& args) {
    auto reference = args.AString();
    auto pattern = args.AString();
    if (!reference || !pattern) return {.text = tag_ + " BAD LSUB needs a reference and a pattern\r\n"};
    std::string out;
    // LSUB lists subscribed folders only, matched on the wire name, with empty attributes and no
    // implied levels.
    for (const auto& folder : Imap().Folders(userName_))
        if (folder.subscribed && MatchesPattern(WireName(folder.name), *reference + *pattern))
            out += "* LSUB () \"/\" " + NameText(folder.name) + "\r\n";
    return {.text = out + tag_ + " OK LSUB completed\r\n"};
}

Reply Session::Create(CommandParser& args) {
    auto name = args.AString();
    if (!name || !args.AtEnd() || name->empty()) return {.text = tag_ + " BAD CREATE needs a folder name\r\n"};
    std::string folder = FolderName(*name);
    while (folder.ends_with('/')) folder.pop_back();
    // Trailing separators were dropped, so "a/b/" creates "a/b"; refused are an empty name, INBOX,
    // an empty level ("a//b") and a leading '/'.
    if (folder.empty() || folder == "INBOX" || folder.find("//") != std::string::npos || folder.starts_with('/'))
        return {.text = tag_ + " NO [CANNOT] Invalid folder name\r\n"};
    // CreateFolder returning false is taken to mean the folder exists.
    if (!Imap().CreateFolder(userName_, folder)) return {.text = tag_ + " NO [ALREADYEXISTS] Folder exists\r\n"};
    return {.text = tag_ + " OK CREATE completed\r\n"};
}

Reply Session::Delete(CommandParser& args) {
    auto name = args.AString();
    if (!name || !args.AtEnd()) return {.text = tag_ + " BAD DELETE needs a folder name\r\n"};
    std::string folder = FolderName(*name);
    if (folder == "INBOX") return {.text = tag_ + " NO [CANNOT] INBOX cannot be deleted\r\n"};
    // A folder this session has selected cannot be deleted from under it.
    if (selected_ && selected_->folder.name == folder) return {.text = tag_ + " NO [INUSE] Folder is selected\r\n"};
    if (!Imap().DeleteFolder(userName_, folder)) return {.text = tag_ + " NO [NONEXISTENT] No such folder\r\n"};
    return {.text = tag_ + " OK DELETE completed\r\n"};
}

Reply Session::Rename(CommandParser& args) {
    auto from = args.AString();
    auto to = args.AString();
    if (!from || !to || !args.AtEnd()) return {.text = tag_ + " BAD RENAME needs two folder names\r\n"};
    std::string source = FolderName(*from), target = FolderName(*to);
    if (source == "INBOX") return {.text = tag_ + " NO [CANNOT] Renaming INBOX is not supported\r\n"};
    if (target == "INBOX" || target.empty()) return {.text = tag_ + " NO [CANNOT] Invalid folder name\r\n"};
    // Checking the source first makes a missing source NONEXISTENT, so a later RenameFolder
    // failure is reported as the target existing.
    if (!Imap().Folder(userName_, source)) return {.text = tag_ + " NO [NONEXISTENT] No such folder\r\n"};
    if (!Imap().RenameFolder(userName_, source, target)) return {.text = tag_ + " NO [ALREADYEXISTS] Folder exists\r\n"};
    return {.text = tag_ + " OK RENAME completed\r\n"};
}

Reply Session::Subscribe(CommandParser& args) {
    auto name = args.AString();
    // Unlike CREATE, nothing after the name is checked.
    if (!name) return {.text = tag_ + " BAD SUBSCRIBE needs a folder name\r\n"};
    if (!Imap().SetSubscribed(userName_, FolderName(*name), true))
        return {.text = tag_ + " NO [NONEXISTENT] No such folder\r\n"};
    return {.text = tag_ + " OK SUBSCRIBE completed\r\n"};
}

Reply Session::Unsubscribe(CommandParser& args) {
    auto name = args.AString();
    if (!name) return {.text = tag_ + " BAD UNSUBSCRIBE needs a folder name\r\n"};
    if (!Imap().SetSubscribed(userName_, FolderName(*name), false))
        return {.text = tag_ + " NO [NONEXISTENT] No such folder\r\n"};
    return {.text = tag_ + " OK UNSUBSCRIBE completed\r\n"};
}

Reply Session::Select(CommandParser& args) { return SelectFolder(args, false); }
Reply Session::Examine(CommandParser& args) { return SelectFolder(args, true); }

Reply Session::SelectFolder(CommandParser& args, bool readOnly) {
    auto name = args.AString();
    if (!name) return {.text = tag_ + " BAD Missing folder name\r\n"};
    // Parameters: CONDSTORE, QRESYNC (uidvalidity modseq [known-uids [seq-match-data]]).
    bool condStore = false;
    std::optional<Resync> resync;
    if (args.Next('(')) {
        auto parameters = args.Parenthesised();
        if (!parameters || !args.AtEnd()) return {.text = tag_ + " BAD Invalid SELECT parameters\r\n"};
        CommandParser list(*parameters);
        while (!list.AtEnd()) {
            auto parameter = list.Word();
            if (parameter && *parameter == "CONDSTORE") {
                condStore = true;
                continue;
            }
            if (!parameter || *parameter != "QRESYNC" || resync)
                return {.text = tag_ + " BAD Invalid SELECT parameters\r\n"};
            // QRESYNC in SELECT needs ENABLE QRESYNC first.
            if (!qresync_) return {.text = tag_ + " BAD QRESYNC is not enabled\r\n"};
            auto values = list.Parenthesised();
            if (!values) return {.text = tag_ + " BAD Invalid QRESYNC parameter\r\n"};
            CommandParser value(*values);
            auto validity = value.Atom();
            auto modSeq = value.Atom();
            auto known = value.Atom();
            auto seqMatch = value.Parenthesised();
            // Missing or non-numeric values become -1 and fail the check below; UIDVALIDITY must
            // be positive, the mod-sequence may be 0.
            std::int64_t v = validity ? StrictToInt(*validity).value_or(-1) : -1;
            std::int64_t m = modSeq ? StrictToInt(*modSeq).value_or(-1) : -1;
            // The sequence numbers and UIDs the client matched: only checked, as the
            // store tells exactly what vanished (or, when it cannot, every UID gone).
            bool seqMatchValid = true;
            if (seqMatch) {
                CommandParser pair(*seqMatch);
                auto numbers = pair.Atom();
                auto uids = pair.Atom();
                seqMatchValid = numbers && uids && pair.AtEnd() && SequenceSet::Parse(*numbers) && SequenceSet::Parse(*uids);
            }
            if (v <= 0 || m < 0 || !value.AtEnd() || !seqMatchValid ||
                (known && !SequenceSet::Parse(*known)))
                return {.text = tag_ + " BAD Invalid QRESYNC parameter\r\n"};
            resync = Resync{.uidValidity = v, .modSeq = m, .knownUids = known};
        }
    }
    // A CONDSTORE parameter turns CONDSTORE on for the rest of the session, not only this
    // selection.
    if (condStore) condStore_ = true;
    // Selecting again closes the folder first; a client that follows expunges by UID
    // hears so, and which responses belong to which folder.
    std::string out = selected_ && (qresync_ || rev2_) ? "* OK [CLOSED] Previous folder closed\r\n" : "";
    selected_.reset();
    state_ = State::kAuthenticated;
    auto folder = Imap().Folder(userName_, FolderName(*name));
    if (!folder) return {.text = out + tag_ + " NO [NONEXISTENT] No such folder\r\n"};
    auto selected = std::make_unique<Selected>();
    // The snapshot is read after the folder row; a null snapshot means the folder went away
    // between the two reads.
    selected->shown = snapshots_->Current(StoreSource(), userName_, *folder);
    if (!selected->shown) return {.text = out + tag_ + " NO [NONEXISTENT] No such folder\r\n"};
    selected->folder = selected->shown->folder;
    // Taking messages as recent moves no mod-sequence: the row just read knows best.
    selected->folder.recentUid = std::max(selected->folder.recentUid, folder->recentUid);
    selected->readOnly = readOnly;
    selected_ = std::move(selected);
    state_ = State::kSelected;
    const FolderSnapshot& messages = *selected_->shown;
    // Messages above the folder's recent mark become \Recent for this session, up to the largest
    // UID shown.
    if (messages.Count() > 0) TakeRecent(selected_->LargestUid());
    out += "* FLAGS (" + std::string(kSystemFlags) + ")\r\n";
    // EXAMINE offers no permanent flags; SELECT offers the system flags and "\*" for new keywords.
    out += "* OK [PERMANENTFLAGS (" + std::string(readOnly ? "" : std::string(kSystemFlags) + " \\*") +
           ")] Flags permitted\r\n";
    out += "* " + std::to_string(messages.Count()) + " EXISTS\r\n";
    if (rev2_)
        out += "* LIST () \"/\" " + NameText(selected_->folder.name) + "\r\n";
    else
        out += "* " + std::to_string(RecentCount()) + " RECENT\r\n";
    // UNSEEN is the number of the first message without \Seen: with flags Seen, none, Seen it is
    // 2. It is left out when every message is seen.
    auto unseen = std::find_if(messages.flags.begin(), messages.flags.end(), [](std::uint8_t f) { return !(f & kFlagSeen); });
    if (unseen != messages.flags.end())
        out += "* OK [UNSEEN " + std::to_string(unseen - messages.flags.begin() + 1) + "] First unseen\r\n";
    out += "* OK [UIDVALIDITY " + std::to_string(selected_->folder.uidValidity) + "] UIDs valid\r\n";
    out += "* OK [UIDNEXT " + std::to_string(selected_->folder.uidNext) + "] Predicted next UID\r\n";
    // HIGHESTMODSEQ is sent only once CONDSTORE is on, by ENABLE, an earlier command or this
    // SELECT's parameter.
    if (condStore_) out += "* OK [HIGHESTMODSEQ " + std::to_string(selected_->folder.highestModSeq) + "] Highest\r\n";
    // QRESYNC's VANISHED and FETCH lines come after the usual SELECT responses, just before the
    // tagged OK.
    if (resync) out += ResyncLines(*resync);
    return {.text = out + tag_ + (readOnly ? " OK [READ-ONLY] EXAMINE completed\r\n" : " OK [READ-WRITE] SELECT completed\r\n")};
}

std::string Session::ResyncLines(const Resync& resync) {
    const Selected& s = *selected_;
    // A different UIDVALIDITY voids what the client knows, so nothing is resent and it must
    // resynchronise in full.
    if (resync.uidValidity != s.folder.uidValidity) return {};
    std::string out = VanishedEarlier(resync.modSeq, resync.knownUids);
    auto known = resync.knownUids ? SequenceSet::Parse(*resync.knownUids) : std::nullopt;
    // '*' in the client's UID set stands for uidNext - 1, the largest UID the folder has handed
    // out.
    std::int64_t largest = s.folder.uidNext - 1;
    for (std::size_t i = 0; i < s.Count(); ++i) {
        // Only messages changed after the client's mod-sequence, and within its known UIDs when
        // given, are sent again.
        if (s.shown->modSeqs[i] <= resync.modSeq || (known && !known->Contains(s.shown->uids[i], largest))) continue;
        ImapMessage m = s.Message(i + 1);
        out += "* " + std::to_string(i + 1) + " FETCH (UID " + std::to_string(m.uid) + " FLAGS " + FlagsText(m) +
               " MODSEQ (" + std::to_string(m.modSeq) + "))\r\n";
    }
    return out;
}

std::string Session::VanishedEarlier(std::int64_t modSeq, const std::optional<std::string>& within) {
    const Selected& s = *selected_;
    std::int64_t largest = s.folder.uidNext - 1;
    auto set = within ? SequenceSet::Parse(*within) : std::nullopt;
    if (within && !set) return {};  // "$": the saved result holds no UID gone
    // No set means every UID counts.
    auto inSet = [&](std::int64_t uid) { return !set || set->Contains(uid, largest); };
    SequenceSetWriter gone;
    // The store's list of UIDs expunged since the mod-sequence, when it still keeps one.
    if (auto expunged = Imap().ExpungedSince(s.folder.id, modSeq)) {
        for (std::int64_t uid : *expunged)
            if (inSet(uid)) gone.Add(uid);
    } else {
        // Removals that old are no longer known: every UID the folder does not hold now,
        // taken gap by gap between the messages it holds.
        std::int64_t next = 1;
        auto addGap = [&](std::int64_t to) {
            for (; next < to; ++next)
                if (inSet(next)) gone.Add(next);
        };
        for (std::int64_t uid : s.shown->uids) {
            addGap(uid);
            next = uid + 1;
        }
        // Example: held UIDs 2 and 5 with uidNext 7 make largest 6; the gaps yield 1, 3, 4 and 6,
        // written "1,3:4,6".
        addGap(largest + 1);
    }
    std::string text = gone.Text();
    return text.empty() ? std::string() : "* VANISHED (EARLIER) " + text + "\r\n";
}

void Session::TakeRecent(std::int64_t upToUid) {
    Selected& s = *selected_;
    // IMAP4rev2 has no \Recent, so nothing is taken.
    if (rev2_) return;
    std::int64_t after = s.folder.recentUid;
    // A writable session claims the messages up to upToUid in the store, whose answer becomes the
    // boundary: UIDs above it are this session's recent. A read-only session claims nothing and
    // uses the folder's own mark.
    if (!s.readOnly && after < upToUid) after = Imap().ClaimRecent(s.folder.id, upToUid);
    // The UIDs ascend: those above `after` are at the end.
    auto from = std::upper_bound(s.shown->uids.begin(), s.shown->uids.end(), after);
    for (auto it = from; it != s.shown->uids.end() && *it <= upToUid; ++it)
        if (!IsRecent(*it)) s.recent.push_back(*it);
    // Sorting keeps recent ascending, which IsRecent's binary search needs.
    std::sort(s.recent.begin(), s.recent.end());
}

std::size_t Session::RecentCount() const {
    const Selected& s = *selected_;
    // Recent UIDs expunged since no longer count.
    return static_cast<std::size_t>(
        std::count_if(s.recent.begin(), s.recent.end(), [&](std::int64_t uid) { return s.shown->IndexOf(uid); }));
}

bool Session::IsRecent(std::int64_t uid) const {
    return selected_ && std::binary_search(selected_->recent.begin(), selected_->recent.end(), uid);
}

bool Session::KnownStatusItems(const std::vector<std::string>& items, std::string& unknown) {
    for (const auto& item : items) {
        // Item names compare without case; the first unknown one is handed back for the BAD text.
        std::string key = ToUpper(item);
        if (key != "MESSAGES" && key != "UIDNEXT" && key != "UIDVALIDITY" && key != "UNSEEN" && key != "RECENT" &&
            key != "DELETED" && key != "HIGHESTMODSEQ" && key != "SIZE") {
            unknown = item;
            return false;
        }
    }
    return true;
}

std::string Session::StatusLine(const ImapFolder& known, const std::vector<std::string>& items) {
    auto snapshot = snapshots_->Current(StoreSource(), userName_, known);
    // A folder whose snapshot cannot be had is reported from its row, with no messages.
    if (!snapshot) {
        auto empty = std::make_shared<FolderSnapshot>();
        empty->folder = known;
        snapshot = std::move(empty);
    }
    ImapFolder folder = snapshot->folder;
    // Taking messages as recent moves no mod-sequence: the row the caller read knows best.
    folder.recentUid = std::max(folder.recentUid, known.recentUid);
    const FolderSnapshot& messages = *snapshot;
    std::string values;
    // Items are answered in the order asked, names in capitals. RECENT counts UIDs above the
    // recent mark: UIDs 3, 4, 9 with mark 4 give 1.
    for (const auto& item : items) {
        std::string key = ToUpper(item);
        std::int64_t value = 0;
        if (key == "MESSAGES") {
            value = static_cast<std::int64_t>(messages.Count());
        } else if (key == "UIDNEXT") {
            value = folder.uidNext;
        } else if (key == "UIDVALIDITY") {
            value = folder.uidValidity;
        } else if (key == "UNSEEN") {
            value = std::count_if(messages.flags.begin(), messages.flags.end(), [](std::uint8_t f) { return !(f & kFlagSeen); });
        } else if (key == "RECENT") {
            // The messages no session has taken yet: the next to select sees them recent.
            value = messages.uids.end() - std::upper_bound(messages.uids.begin(), messages.uids.end(), folder.recentUid);
        } else if (key == "DELETED") {
            value = std::count_if(messages.flags.begin(), messages.flags.end(), [](std::uint8_t f) { return f & kFlagDeleted; });
        } else if (key == "HIGHESTMODSEQ") {
            value = folder.highestModSeq;
        } else if (key == "SIZE") {
            // SIZE adds up the stored size of every message, reading all message rows of the
            // folder.
            for (const auto& m : Imap().Messages(folder.id)) value += m.size;
        }
        values += (values.empty() ? "" : " ") + key + " " + std::to_string(value);
    }
    return "* STATUS " + NameText(folder.name) + " (" + values + ")\r\n";
}

Reply Session::Status(CommandParser& args) {
    auto name = args.AString();
    auto items = args.AtomList();
    if (!name || !items || !args.AtEnd()) return {.text = tag_ + " BAD STATUS needs a folder and a list of items\r\n"};
    std::string unknown;
    // An unknown folder is NO before the items are judged, so a bad item on a missing folder still
    // gets NO.
    auto folder = Imap().Folder(userName_, FolderName(*name));
    if (!folder) return {.text = tag_ + " NO [NONEXISTENT] No such folder\r\n"};
    if (!KnownStatusItems(*items, unknown)) return {.text = tag_ + " BAD Unknown status item " + unknown + "\r\n"};
    return {.text = StatusLine(*folder, *items) + tag_ + " OK STATUS completed\r\n"};
}

Reply Session::Append(CommandParser& args) {
    auto name = args.AString();
    if (!name) return {.text = tag_ + " BAD APPEND needs a folder and a message\r\n"};
    unsigned flags = 0;
    std::vector<std::string> keywords;
    // The flag list is optional; an unknown system flag is BAD.
    if (auto list = args.AtomList())
        if (!ParseFlags(*list, flags, keywords)) return {.text = tag_ + " BAD Invalid flag\r\n"};
    std::string date = DbNow();
    // A date, if present, is a quoted string; without one the message is dated now.
    if (args.Next('"')) {
        auto text = args.AString();
        auto parsed = text ? ParseAppendDate(*text) : std::nullopt;
        if (!parsed) return {.text = tag_ + " BAD Invalid date-time\r\n"};
        date = *parsed;
    }
    std::optional<std::string> inlined;
    std::string_view message;
    // The spooled literal is used only when the parser finds a literal of exactly the spooled
    // size; otherwise the message must be an inline string ending the command.
    if (auto size = spooled_ ? args.SpooledLiteral() : std::nullopt; size && *size == spooled_->Size()) {
        try {
            message = spooled_->View();
        } catch (const std::system_error& e) {
            return {.text = tag_ + " NO [SERVERBUG] Cannot read the message back\r\n", .logNote = e.what()};
        }
    } else {
        inlined = args.AString();
        if (!inlined || !args.AtEnd()) return {.text = tag_ + " BAD APPEND needs one message literal\r\n"};
        message = *inlined;
    }
    // The limit is checked after the literal has arrived; APPENDLIMIT is what asks clients to stay
    // below it.
    if (static_cast<std::int64_t>(message.size()) > options_.appendLimit)
        return {.text = tag_ + " NO [TOOBIG] Message too large\r\n"};
    auto folder = Imap().Folder(userName_, FolderName(*name));
    // TRYCREATE tells the client it may create the folder and try again.
    if (!folder) return {.text = tag_ + " NO [TRYCREATE] No such folder\r\n"};
    auto quota = Imap().MailboxQuota(userName_);
    // The message must fit in what is left of the quota.
    if (quota.limit - quota.used < static_cast<std::int64_t>(message.size()))
        return {.text = tag_ + " NO [OVERQUOTA] Mailbox is full\r\n"};
    std::int64_t uid = Imap().Append(userName_, *folder, message, flags, keywords, date);
    // Appending into the selected folder marks it stale, so the Update below announces the new
    // message at once.
    if (selected_ && selected_->folder.id == folder->id) selected_->stale = true;
    return {.text = Update(true) + tag_ + " OK [APPENDUID " + std::to_string(folder->uidValidity) + " " +
                    std::to_string(uid) + "] APPEND completed\r\n"};
}

Reply Session::Close(CommandParser&) {
    // A read-only folder closes without expunging; otherwise messages \Deleted in this session's
    // view are removed silently, with no EXPUNGE lines.
    if (!selected_->readOnly) {
        std::vector<std::int64_t> deleted;
        for (std::size_t n = 1; n <= selected_->Count(); ++n)
            if (selected_->Flags(n) & kFlagDeleted) deleted.push_back(selected_->Uid(n));
        if (!deleted.empty()) Imap().Expunge(selected_->folder.id, deleted);
    }
    selected_.reset();
    state_ = State::kAuthenticated;
    return {.text = tag_ + " OK CLOSE completed\r\n"};
}

Reply Session::Unselect(CommandParser&) {
    // UNSELECT leaves \Deleted messages where they are.
    selected_.reset();
    state_ = State::kAuthenticated;
    return {.text = tag_ + " OK UNSELECT completed\r\n"};
}

Reply Session::Expunge(CommandParser&) { return ExpungeUids(std::nullopt); }

Reply Session::ExpungeUids(const std::optional<std::vector<std::int64_t>>& only) {
    // EXPUNGE and UID EXPUNGE on a read-only folder are refused.
    if (selected_->readOnly) return {.text = tag_ + " NO [READ-ONLY] Folder is read-only\r\n"};
    // Flags as the store holds them now, so a \Deleted set by another session counts.
    auto current = snapshots_->Current(StoreSource(), userName_, selected_->folder);
    std::vector<std::int64_t> deleted;
    for (std::size_t i = 0; current && i < current->Count(); ++i) {
        std::int64_t uid = current->uids[i];
        // With only given, a message is removed only when it is both \Deleted and listed.
        if ((current->flags[i] & kFlagDeleted) && (!only || std::find(only->begin(), only->end(), uid) != only->end()))
            deleted.push_back(uid);
    }
    if (!deleted.empty()) Imap().Expunge(selected_->folder.id, deleted);
    // Marking the folder stale makes the Update below compare snapshots and announce what went.
    selected_->stale = true;
    return {.text = Update(true) + tag_ + " OK EXPUNGE completed\r\n"};
}

// Results are message numbers from 1, ascending in snapshot order, whichever kind the set named.
std::optional<std::vector<std::size_t>> Session::Numbers(std::string_view text, bool uid) const {
    const FolderSnapshot& messages = *selected_->shown;
    std::vector<std::size_t> numbers;
    if (text == "$") {  // the saved search result, by number or by UID alike
        const auto& saved = selected_->saved;
        for (std::size_t i = 0; i < messages.Count(); ++i)
            if (std::binary_search(saved.begin(), saved.end(), messages.uids[i])) numbers.push_back(i + 1);
        return numbers;
    }
    auto set = SequenceSet::Parse(text);
    if (!set) return std::nullopt;
    if (uid) {
        std::int64_t largest = selected_->LargestUid();
        // UIDs not in the folder are passed over without error, and '*' is the largest UID shown.
        for (std::size_t i = 0; i < messages.Count(); ++i)
            if (set->Contains(messages.uids[i], largest)) numbers.push_back(i + 1);
    } else {
        auto count = static_cast<std::int64_t>(messages.Count());
        // Example with 5 messages: "3:*" gives 3, 4, 5; "2,7" is refused below because 7 is past
        // the end.
        for (std::int64_t n = 1; n <= count; ++n)
            if (set->Contains(n, count)) numbers.push_back(static_cast<std::size_t>(n));
        // A number beyond the mailbox is an error, '*' on an empty one too.
        for (std::string_view rest = text; !rest.empty();) {
            std::size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            // For an item without ':' both pieces are the whole item, so the loop breaks after
            // checking it once.
            for (std::string_view part : {item.substr(0, item.find(':')), item.substr(item.find(':') + 1)}) {
                if (part == "*") {
                    if (count == 0) return std::nullopt;
                } else if (auto n = StrictToInt(part); n && *n > count) {
                    return std::nullopt;
                }
                if (item.find(':') == std::string_view::npos) break;
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return numbers;
}

std::string Session::FlagsText(const ImapMessage& message) const {
    std::string out = "(";
    // System flags in kFlagNames order, then \Recent (not under IMAP4rev2), then the keywords as
    // stored, e.g. (\Seen \Flagged \Recent $Label).
    for (const auto& f : kFlagNames)
        if (message.flags & f.bit) out += (out.size() > 1 ? " " : "") + std::string(f.name);
    if (!rev2_ && IsRecent(message.uid)) out += (out.size() > 1 ? " " : "") + std::string("\\Recent");
    if (!message.keywords.empty()) out += (out.size() > 1 ? " " : "") + message.keywords;
    return out + ")";
}

std::string Session::MessageText(const ImapMessage& message) {
    // A file that cannot be opened gives an empty text.
    std::ifstream file = TvkMailServer::OpenMsgFileIn(msgDir_, message.msgId);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    return std::move(text).str();
}

std::optional<std::string> Session::FetchItems(std::size_t number, const std::vector<std::string>& items, bool uid) {
    // Flags come from the session's view; file name, date and text are filled in only when an item
    // needs them, each at most once.
    ImapMessage message = selected_->Message(number);
    // The file name, and the arrival date, each read once when an item needs it.
    bool haveMsgId = false, haveDate = false;
    auto file = [&]() -> const ImapMessage& {
        if (!haveMsgId) message.msgId = Imap().MsgIdOf(selected_->folder.id, message.uid).value_or("");
        haveMsgId = true;
        return message;
    };
    auto date = [&]() -> const std::string& {
        if (!haveDate)
            if (auto found = Imap().FileOf(selected_->folder.id, message.uid)) message.date = std::move(found->date);
        haveDate = true;
        return message.date;
    };
    std::optional<std::string> text;  // read once, when an item needs it
    auto body = [&]() -> const std::string& {
        if (!text) text = MessageText(file());
        return *text;
    };
    std::string out;
    bool hasUid = false;
    auto add = [&](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
    for (const auto& raw : items) {
        std::string item = ToUpper(raw);
        if (item == "FLAGS") {
            add("FLAGS " + FlagsText(message));
        } else if (item == "UID") {
            add("UID " + std::to_string(message.uid));
            hasUid = true;
        } else if (item == "RFC822.SIZE") {
            // The octets of the file: the stored size leaves out the stamp line.
            std::error_code ec;
            // A text already read gives its size directly; otherwise the file's size on disk,
            // taken only for a plain file name. Any failure reports 0.
            std::uintmax_t octets = text ? text->size() : 0;
            if (!text && IsPlainFileName(file().msgId)) octets = std::filesystem::file_size(msgDir_ / message.msgId, ec);
            add("RFC822.SIZE " + std::to_string(ec ? 0 : octets));
        } else if (item == "INTERNALDATE") {
            add("INTERNALDATE \"" + InternalDate(date()) + "\"");
        } else if (item == "ENVELOPE") {
            add("ENVELOPE " + Envelope(body()));
        } else if (item == "BODYSTRUCTURE") {
            add("BODYSTRUCTURE " + BodyStructure(body(), true));
        } else if (item == "BODY") {
            add("BODY " + BodyStructure(body(), false));
        } else if (item == "MODSEQ") {
            add("MODSEQ (" + std::to_string(message.modSeq) + ")");
        } else if (item == "RFC822") {
            add("RFC822 " + ImapLiteral(body()));
        } else if (item == "RFC822.HEADER") {
            // RFC822.HEADER and RFC822.TEXT split the stored octets at HeaderEnd, like
            // BODY[HEADER] and BODY[TEXT].
            add("RFC822.HEADER " + ImapLiteral(std::string_view(body()).substr(0, HeaderEnd(body()))));
        } else if (item == "RFC822.TEXT") {
            add("RFC822.TEXT " + ImapLiteral(std::string_view(body()).substr(HeaderEnd(body()))));
        } else if (item.starts_with("BODY[") || item.starts_with("BODY.PEEK[")) {
            std::size_t open = item.find('[');
            std::size_t close = item.find(']');
            if (close == std::string::npos) return std::nullopt;
            // The section text is cut from raw at the positions found in the uppercased item.
            auto section = ParseSection(std::string_view(raw).substr(open + 1, close - open - 1));
            if (!section) return std::nullopt;
            std::string bytes = SectionBytes(body(), *section);
            std::string name = "BODY[" + section->sectionName + "]";
            // What follows ']' may only be a partial "<origin.length>"; anything else makes the
            // item invalid.
            if (!TakePartial(std::string_view(item).substr(close + 1), bytes, name)) return std::nullopt;
            add(name + " " + ImapLiteral(bytes));
        } else if (item.starts_with("BINARY[") || item.starts_with("BINARY.PEEK[") || item.starts_with("BINARY.SIZE[")) {
            // A part's content decoded; only part numbers name a section here.
            std::size_t open = item.find('[');
            std::size_t close = item.find(']');
            if (close == std::string::npos) return std::nullopt;
            auto section = ParseSection(std::string_view(raw).substr(open + 1, close - open - 1));
            // BINARY takes part numbers only, or none; HEADER, TEXT and the like are invalid.
            if (!section || section->text != Section::Text::kAll) return std::nullopt;
            auto bytes = BinaryBytes(body(), *section);
            if (!bytes) {
                unknownCte_ = true;  // the command ends NO [UNKNOWN-CTE]; this message is left out
                return std::string();
            }
            if (item.starts_with("BINARY.SIZE[")) {
                // BINARY.SIZE takes no partial.
                if (close + 1 != item.size()) return std::nullopt;
                add("BINARY.SIZE[" + section->sectionName + "] " + std::to_string(bytes->size()));
                continue;
            }
            std::string name = "BINARY[" + section->sectionName + "]";
            if (!TakePartial(std::string_view(item).substr(close + 1), *bytes, name)) return std::nullopt;
            add(name + " " + ImapBinaryLiteral(*bytes));
        } else {
            return std::nullopt;
        }
    }
    // UID FETCH always reports the UID, placed first when the client did not ask for it.
    if (uid && !hasUid) out = "UID " + std::to_string(message.uid) + (out.empty() ? "" : " ") + out;
    // With CONDSTORE on, MODSEQ is added unless present; a plain FETCH whose items produced
    // nothing gets none.
    if (condStore_ && out.find("MODSEQ (") == std::string::npos && (uid || !out.empty()))
        out += " MODSEQ (" + std::to_string(message.modSeq) + ")";
    return "* " + std::to_string(number) + " FETCH (" + out + ")\r\n";
}

Reply Session::Fetch(CommandParser& args) {
    // uidCommand_ is set by UID for the time of this call.
    bool uid = uidCommand_;
    auto setText = args.Atom();
    if (!setText) return {.text = tag_ + " BAD FETCH needs a message set\r\n"};
    std::string itemText;
    if (args.Next('(')) {
        // A parenthesised list is taken whole and split into items later.
        itemText = args.Parenthesised().value_or("");
    } else if (auto atom = args.Atom()) {
        itemText = *atom;
        // An item with a section may hold blanks: take it up to its closing bracket.
        if (itemText.find('[') != std::string::npos && itemText.find(']') == std::string::npos) {
            std::string_view rest = args.Rest();
            std::size_t close = rest.find(']');
            if (close == std::string_view::npos) return {.text = tag_ + " BAD Invalid FETCH item\r\n"};
            // The item runs to the first blank after its ']', so a partial such as "<0.100>" stays
            // attached.
            std::size_t end = rest.find(' ', close);
            itemText += std::string(rest.substr(0, end));
            // What follows the item (its modifiers) is read by a parser of its own.
            args = CommandParser(end == std::string_view::npos ? std::string_view() : rest.substr(end + 1));
        }
    }
    std::optional<std::int64_t> changedSince;
    bool vanished = false;  // UID FETCH's VANISHED: the UIDs of the set gone since CHANGEDSINCE
    // Modifiers: CHANGEDSINCE is required, VANISHED optional, each at most once; using them turns
    // CONDSTORE on.
    if (auto modifiers = args.Parenthesised()) {
        auto words = SplitItems(*modifiers);
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (EqualsNoCase(words[i], "CHANGEDSINCE") && i + 1 < words.size() && !changedSince) {
                changedSince = StrictToInt(words[++i]);
                if (!changedSince || *changedSince < 0) return {.text = tag_ + " BAD Invalid FETCH modifier\r\n"};
            } else if (EqualsNoCase(words[i], "VANISHED") && !vanished) {
                vanished = true;
            } else {
                return {.text = tag_ + " BAD Invalid FETCH modifier\r\n"};
            }
        }
        if (!changedSince) return {.text = tag_ + " BAD Invalid FETCH modifier\r\n"};
        if (vanished && (!uid || !qresync_))
            return {.text = tag_ + " BAD VANISHED needs UID FETCH and QRESYNC enabled\r\n"};
        condStore_ = true;
    }
    if (itemText.empty() || !args.AtEnd()) return {.text = tag_ + " BAD Invalid FETCH items\r\n"};
    std::vector<std::string> items;
    std::string upper = ToUpper(itemText);
    // Macros expand to their item lists; other text is split at blanks outside brackets and
    // parentheses.
    if (upper == "ALL")
        items = {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE"};
    else if (upper == "FAST")
        items = {"FLAGS", "INTERNALDATE", "RFC822.SIZE"};
    else if (upper == "FULL")
        items = {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE", "BODY"};
    else
        items = SplitItems(itemText);
    // A plain FETCH passes false, so expunges stay unannounced and the numbers the client sent
    // keep their meaning; UID FETCH may announce them.
    std::string out = Update(uid);
    // The set is resolved after Update, against the snapshot just announced.
    auto numbers = Numbers(*setText, uid);
    if (!numbers) return {.text = out + tag_ + " BAD Invalid message set\r\n"};
    // VANISHED (EARLIER) precedes the FETCH lines and is limited to the set's UIDs.
    if (vanished) out += VanishedEarlier(*changedSince, *setText);
    // Reading a body without PEEK marks the message seen.
    bool marksSeen = !selected_->readOnly && std::any_of(items.begin(), items.end(), [](const std::string& i) {
        std::string u = ToUpper(i);
        return u == "RFC822" || u == "RFC822.TEXT" || u.starts_with("BODY[") || u.starts_with("BINARY[");
    });
    if (marksSeen) {
        std::vector<std::int64_t> unseen;
        for (auto n : *numbers)
            if (!(selected_->Flags(n) & kFlagSeen)) unseen.push_back(selected_->Uid(n));
        if (!unseen.empty()) {
            auto results = Imap().ChangeFlags(selected_->folder.id, unseen, ImapStore::FlagChange::kAdd, kFlagSeen, {},
                                             std::nullopt);
            // A result marked modified was not applied; the others are recorded as this session's
            // own, so the next Update does not announce them again.
            for (const auto& r : results)
                if (!r.modified) selected_->own[r.uid] = OwnChange(r);
        }
    }
    std::vector<std::size_t> pending;
    // CHANGEDSINCE keeps only messages whose mod-sequence is above the one given.
    for (auto n : *numbers)
        if (!changedSince || selected_->ModSeq(n) > *changedSince) pending.push_back(n);
    if (pending.empty()) return {.text = out + tag_ + " OK FETCH completed\r\n"};
    // The first message shows whether every item is one; the others follow as the
    // client takes them.
    unknownCte_ = false;
    // The first message is built now so an invalid item is BAD before any FETCH line leaves; an
    // undecodable part in it ends the command at once.
    auto first = FetchItems(pending[0], items, uid);
    if (!first) return {.text = out + tag_ + " BAD Invalid FETCH item\r\n"};
    if (unknownCte_) return {.text = out + tag_ + " NO [UNKNOWN-CTE] A part's encoding cannot be decoded\r\n"};
    Reply reply{.text = out + *first};
    // Later messages are built one per piece, and a failed one contributes nothing; the function
    // captures this, so the session must outlive the reply.
    reply.more = [this, pending = std::move(pending), items = std::move(items), uid, next = std::size_t{1},
                  done = false]() mutable -> std::optional<std::string> {
        if (done) return std::nullopt;
        if (next < pending.size()) return FetchItems(pending[next++], items, uid).value_or("");
        done = true;
        // An undecodable part in any later message turns the final line into NO [UNKNOWN-CTE],
        // after the other messages were sent.
        if (std::exchange(unknownCte_, false))
            return tag_ + " NO [UNKNOWN-CTE] A part's encoding cannot be decoded\r\n";
        return tag_ + " OK FETCH completed\r\n";
    };
    return reply;
}

Reply Session::StoreFlags(CommandParser& args) {
    bool uid = uidCommand_;
    auto setText = args.Atom();
    if (!setText) return {.text = tag_ + " BAD STORE needs a message set\r\n"};
    std::optional<std::int64_t> unchangedSince;
    if (args.Next('(')) {
        auto words = SplitItems(args.Parenthesised().value_or(""));
        // The only modifier is UNCHANGEDSINCE with one number; it turns CONDSTORE on.
        if (words.size() == 2 && EqualsNoCase(words[0], "UNCHANGEDSINCE")) unchangedSince = StrictToInt(words[1]);
        if (!unchangedSince) return {.text = tag_ + " BAD Invalid STORE modifier\r\n"};
        condStore_ = true;
    }
    auto item = args.Atom();
    if (!item) return {.text = tag_ + " BAD STORE needs a data item\r\n"};
    std::string what = ToUpper(*item);
    bool silent = what.ends_with(".SILENT");
    // ".SILENT" is 7 characters: "+FLAGS.SILENT" becomes "+FLAGS".
    if (silent) what.resize(what.size() - 7);
    ImapStore::FlagChange change;
    if (what == "FLAGS")
        change = ImapStore::FlagChange::kReplace;
    else if (what == "+FLAGS")
        change = ImapStore::FlagChange::kAdd;
    else if (what == "-FLAGS")
        change = ImapStore::FlagChange::kRemove;
    else
        return {.text = tag_ + " BAD Unknown STORE data item\r\n"};
    std::vector<std::string> words;
    // Flags come as a parenthesised list or as bare words; bare atoms are taken first, then the
    // rest word by word.
    if (auto list = args.AtomList()) {
        words = *list;
    } else {
        while (auto atom = args.Atom()) words.push_back(*atom);
        std::string_view rest = args.Rest();
        // Backslash flags are not atoms: take them word by word.
        for (std::size_t blank; !rest.empty(); rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1)) {
            if (rest[0] == ' ') rest.remove_prefix(1);
            blank = rest.find(' ');
            words.emplace_back(rest.substr(0, blank));
        }
        // The parser is replaced by an empty one, since the words above consumed the rest, so the
        // end check passes.
        args = CommandParser("");
    }
    unsigned flags = 0;
    std::vector<std::string> keywords;
    if (!ParseFlags(words, flags, keywords) || !args.AtEnd()) return {.text = tag_ + " BAD Invalid flags\r\n"};
    // Read-only is checked after the arguments, so a malformed STORE is BAD even on a read-only
    // folder.
    if (selected_->readOnly) return {.text = tag_ + " NO [READ-ONLY] Folder is read-only\r\n"};
    std::string out = Update(uid);
    auto numbers = Numbers(*setText, uid);
    if (!numbers) return {.text = out + tag_ + " BAD Invalid message set\r\n"};
    std::vector<std::int64_t> uids;
    for (auto n : *numbers) uids.push_back(selected_->Uid(n));
    auto results = Imap().ChangeFlags(selected_->folder.id, uids, change, flags, keywords, unchangedSince);
    std::vector<std::int64_t> modified;
    for (const auto& r : results) {
        auto index = selected_->shown->IndexOf(r.uid);
        // A UID the snapshot does not hold is passed over.
        if (!index) continue;
        std::size_t number = *index + 1;
        if (r.modified) {
            // Messages failing UNCHANGEDSINCE go into the MODIFIED code, as UIDs for UID STORE and
            // as message numbers otherwise.
            modified.push_back(uid ? r.uid : static_cast<std::int64_t>(number));
            continue;
        }
        // Recorded as this session's own change, so Update does not announce it again.
        const ImapMessage* it = &(selected_->own[r.uid] = OwnChange(r));
        // .SILENT suppresses the line unless CONDSTORE is on; then the line still goes out with
        // MODSEQ but without FLAGS.
        if (silent && !condStore_) continue;
        out += "* " + std::to_string(number) + " FETCH (";
        if (!silent) out += "FLAGS " + FlagsText(*it) + " ";
        if (uid) out += "UID " + std::to_string(it->uid) + " ";
        if (condStore_) out += "MODSEQ (" + std::to_string(it->modSeq) + ") ";
        // Drops the trailing blank; FLAGS or MODSEQ was written, so there is one.
        out.pop_back();
        out += ")\r\n";
    }
    // Example: messages 3, 4 and 9 modified give "[MODIFIED 3:4,9]"; the other messages' changes
    // still took effect.
    if (!modified.empty())
        return {.text = out + tag_ + " OK [MODIFIED " + SequenceSet::Text(modified) + "] Conditional STORE failed\r\n"};
    return {.text = out + tag_ + " OK STORE completed\r\n"};
}

Reply Session::Copy(CommandParser& args) { return CopyOrMove(args, false); }
Reply Session::Move(CommandParser& args) { return CopyOrMove(args, true); }

Reply Session::CopyOrMove(CommandParser& args, bool move) {
    bool uid = uidCommand_;
    auto setText = args.Atom();
    auto name = args.AString();
    if (!setText || !name || !args.AtEnd()) return {.text = tag_ + " BAD Needs a message set and a folder\r\n"};
    // COPY from a read-only folder is allowed; MOVE is not.
    if (move && selected_->readOnly) return {.text = tag_ + " NO [READ-ONLY] Folder is read-only\r\n"};
    auto numbers = Numbers(*setText, uid);
    if (!numbers) return {.text = tag_ + " BAD Invalid message set\r\n"};
    auto target = Imap().Folder(userName_, FolderName(*name));
    if (!target) return {.text = tag_ + " NO [TRYCREATE] No such folder\r\n"};
    std::vector<std::int64_t> uids;
    std::int64_t size = 0;
    for (auto n : *numbers) {
        uids.push_back(selected_->Uid(n));
        // Only a copy adds to the mailbox, so only copies are checked against the quota, by the
        // sizes of the source files.
        if (!move)
            if (auto file = Imap().FileOf(selected_->folder.id, selected_->Uid(n))) size += file->size;
    }
    if (!move) {
        auto quota = Imap().MailboxQuota(userName_);
        if (quota.limit - quota.used < size) return {.text = tag_ + " NO [OVERQUOTA] Mailbox is full\r\n"};
    }
    // The store answers with (source UID, new UID) pairs; an empty map gives no COPYUID code.
    auto map = move ? Imap().Move(selected_->folder.id, uids, *target)
                    : Imap().Copy(userName_, selected_->folder.id, uids, *target);
    std::string code;
    if (!map.empty()) {
        std::vector<std::int64_t> from, to;
        for (const auto& [a, b] : map) {
            from.push_back(a);
            to.push_back(b);
        }
        // The pairs keep their order: both sets are written in source order, as UIDs rise.
        code = "[COPYUID " + std::to_string(target->uidValidity) + " " + SequenceSet::Text(from) + " " + SequenceSet::Text(to) + "] ";
    }
    // MOVE always changes the selected folder; COPY does when it copies into it.
    if (target->id == selected_->folder.id || move) selected_->stale = true;
    // As for FETCH, COPY lets Update announce expunges only under UID.
    if (!move) return {.text = Update(uid) + tag_ + " OK " + code + "COPY completed\r\n"};
    // MOVE sends COPYUID in an untagged OK ahead of the expunges of the moved messages, then the
    // tagged OK.
    std::string out = code.empty() ? "" : "* OK " + code + "Moved\r\n";
    return {.text = out + Update(true) + tag_ + " OK MOVE completed\r\n"};
}

Reply Session::Search(CommandParser& args) {
    bool uid = uidCommand_;
    // A plain SEARCH defers expunges like FETCH, so its numbers match what the client holds.
    std::string out = Update(uid);
    std::string_view rest = args.Rest();
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    std::int64_t largestUid = selected_->LargestUid();
    std::size_t count = selected_->Count();
    std::string error;
    auto query = SearchQuery::Parse(rest, error);
    // A charset the server cannot search in is NO; a malformed query is BAD. A search
    // that may have asked to SAVE leaves an empty saved result when it fails.
    if (!query) {
        // A failed parse of a RETURN query clears the saved result, whether or not SAVE was among
        // its options.
        if (StartsWithNoCase(rest, "RETURN")) selected_->saved.clear();
        // A BADCHARSET error is NO; every other parse error is BAD.
        return {.text = out + tag_ + (error.starts_with("[BADCHARSET") ? " NO " : " BAD ") + error + "\r\n"};
    }
    std::vector<SearchHit> hits;
    std::vector<std::int64_t> hitUids;
    // Sizes and dates, for the keys that ask them, read for the whole folder at once.
    std::unordered_map<std::int64_t, ImapMessage> files;
    // Rows are read for the whole folder only when a key needs size, date or file name.
    if (query->NeedsFiles())
        for (auto& m : Imap().Messages(selected_->folder.id)) files.emplace(m.uid, std::move(m));
    for (std::size_t i = 0; i < count; ++i) {
        ImapMessage message = selected_->Message(i + 1);
        if (auto it = files.find(message.uid); it != files.end()) {
            message.msgId = it->second.msgId;
            message.size = it->second.size;
            message.date = it->second.date;
        }
        SearchContext context{.message = message,
                              .number = static_cast<std::int64_t>(i) + 1,
                              .count = static_cast<std::int64_t>(count),
                              .largestUid = largestUid,
                              .recent = !rev2_ && IsRecent(message.uid),
                              .saved = &selected_->saved,
                              .text = [&]() {
                                  // The text is read only when a key asks for it, after looking up
                                  // the file name when the rows did not give it.
                                  if (message.msgId.empty())
                                      message.msgId = Imap().MsgIdOf(selected_->folder.id, message.uid).value_or("");
                                  return MessageText(message);
                              }};
        if (!query->Matches(context)) continue;
        // Hits carry UIDs for UID SEARCH and message numbers otherwise, with each message's
        // mod-sequence.
        hits.push_back({uid ? message.uid : static_cast<std::int64_t>(i) + 1, message.modSeq});
        hitUids.push_back(message.uid);
    }
    // RETURN options, or any SEARCH under IMAP4rev2 (as RETURN (ALL)), are answered with ESEARCH.
    if (query->Returns() || rev2_) {
        SearchReturn options = query->Returns().value_or(SearchReturn{.all = true});
        if (options.save) {
            auto& saved = selected_->saved;
            saved.clear();
            // Example: hits with UIDs 4, 8, 9 and RETURN (SAVE MIN) save 4; (SAVE MIN MAX) save 4
            // and 9; with ALL or COUNT, or without MIN and MAX, all three are saved.
            if (!hitUids.empty() && (options.min || options.max) && !options.all && !options.count) {
                if (options.min) saved.push_back(hitUids.front());
                if (options.max && hitUids.back() != hitUids.front()) saved.push_back(hitUids.back());
            } else {
                saved = hitUids;
            }
        }
        if (options.Answered()) out += EsearchResponse(tag_, uid, options, hits, query->UsesModSeq());
        return {.text = out + tag_ + " OK SEARCH completed\r\n"};
    }
    std::string found;
    std::int64_t highestModSeq = 0;
    for (const auto& hit : hits) {
        found += " " + std::to_string(hit.id);
        highestModSeq = std::max(highestModSeq, hit.modSeq);
    }
    // A MODSEQ search adds the highest mod-sequence among the hits; with no hits the line is just
    // "* SEARCH".
    if (query->UsesModSeq() && !found.empty()) found += " (MODSEQ " + std::to_string(highestModSeq) + ")";
    return {.text = out + "* SEARCH" + found + "\r\n" + tag_ + " OK SEARCH completed\r\n"};
}

Reply Session::Uid(CommandParser& args) {
    auto name = args.Word();
    if (!name) return {.text = tag_ + " BAD UID needs a command\r\n"};
    // uidCommand_ stays set for the whole nested command, which reads it to work by UID, and is
    // cleared once the reply is built.
    uidCommand_ = true;
    Reply reply;
    if (*name == "EXPUNGE") {
        auto setText = args.Atom();
        // UID EXPUNGE needs a UID set and nothing after it; UIDs not in the folder are dropped by
        // Numbers.
        auto numbers = setText && args.AtEnd() ? Numbers(*setText, true) : std::nullopt;
        if (!numbers) {
            reply = {.text = tag_ + " BAD UID EXPUNGE needs a UID set\r\n"};
        } else {
            std::vector<std::int64_t> uids;
            for (auto n : *numbers) uids.push_back(selected_->Uid(n));
            reply = ExpungeUids(uids);
        }
    } else if (*name == "FETCH" || *name == "STORE" || *name == "COPY" || *name == "MOVE" || *name == "SEARCH") {
        reply = Dispatch(*name, args, true);
    } else {
        reply = {.text = tag_ + " BAD Unknown UID command\r\n"};
    }
    uidCommand_ = false;
    return reply;
}

Reply Session::Idle(CommandParser&) {
    // The tag is kept until DONE; the continuation follows any updates pending now.
    idleTag_ = tag_;
    return {.text = Update(true) + "+ idling\r\n", .after = Reply::After::kIdle};
}

std::string Session::IdleUpdates() {
    try {
        // Called while idling; the lease is returned so an idle connection does not hold a store.
        std::string updates = Update(true);
        lease_.reset();
        return updates;
    } catch (const std::exception&) {
        // A failure discards the store and reports nothing this time.
        DropStore();
        return {};
    }
}

Reply Session::IdleEnd(std::string_view line) {
    std::string tag = std::exchange(idleTag_, "");
    // The tag is cleared whatever the line was; only DONE, in any case, ends IDLE with OK.
    if (!EqualsNoCase(line, "DONE")) return {.text = tag + " BAD Expected DONE\r\n"};
    return {.text = tag + " OK IDLE terminated\r\n"};
}

Reply Session::GetQuotaRoot(CommandParser& args) {
    auto name = args.AString();
    if (!name) return {.text = tag_ + " BAD GETQUOTAROOT needs a folder\r\n"};
    auto folder = Imap().Folder(userName_, FolderName(*name));
    if (!folder) return {.text = tag_ + " NO [NONEXISTENT] No such folder\r\n"};
    auto quota = Imap().MailboxQuota(userName_);
    // One quota root, "", covers every folder; usage rounds up to KiB and the limit down: 1500
    // used and a 10000 limit read as 2 and 9.
    return {.text = "* QUOTAROOT " + NameText(folder->name) + " \"\"\r\n* QUOTA \"\" (STORAGE " +
                    std::to_string((quota.used + 1023) / 1024) + " " + std::to_string(quota.limit / 1024) + ")\r\n" +
                    tag_ + " OK GETQUOTAROOT completed\r\n"};
}

Reply Session::GetQuota(CommandParser& args) {
    auto root = args.AString();
    if (!root) return {.text = tag_ + " BAD GETQUOTA needs a quota root\r\n"};
    // Only the root "" exists.
    if (!root->empty()) return {.text = tag_ + " NO [NONEXISTENT] No such quota root\r\n"};
    auto quota = Imap().MailboxQuota(userName_);
    return {.text = "* QUOTA \"\" (STORAGE " + std::to_string((quota.used + 1023) / 1024) + " " +
                    std::to_string(quota.limit / 1024) + ")\r\n" + tag_ + " OK GETQUOTA completed\r\n"};
}

std::string Session::Update(bool allowExpunge) {
    if (!selected_) return {};
    Selected& s = *selected_;
    // The snapshot comes from the shared cache, so sessions that saw the same folder state compare
    // the same object.
    auto now = snapshots_->Current(StoreSource(), userName_, s.folder);
    if (!now) {
        // The folder was deleted: every message is gone.
        auto empty = std::make_shared<FolderSnapshot>();
        empty->folder = s.folder;
        now = std::move(empty);
    }
    // Nothing to say when the snapshot is the one last announced and this session changed nothing.
    if (now == s.shown && !s.stale) return {};
    const FolderSnapshot& old = *s.shown;
    // One walk over both, by UID: the messages gone, and those kept whose mod-sequence
    // moved (or that this session changed) with their new numbers.
    std::vector<std::size_t> gone;                              // indexes in old
    std::vector<std::pair<std::size_t, std::size_t>> changed;  // (index in old, index in now)
    std::size_t j = 0;
    // Both UID lists ascend, so one forward pass of j pairs each old message with its place in the
    // new snapshot, or finds it gone.
    for (std::size_t i = 0; i < old.Count(); ++i) {
        while (j < now->Count() && now->uids[j] < old.uids[i]) ++j;
        if (j == now->Count() || now->uids[j] != old.uids[i]) {
            gone.push_back(i);
            continue;
        }
        // A kept message is looked at again when its mod-sequence moved or this session changed
        // it.
        if (now->modSeqs[j] != old.modSeqs[i] || s.own.contains(old.uids[i])) changed.emplace_back(i, j);
    }
    if (!gone.empty() && !allowExpunge) {
        // The numbers must stay: the whole update waits for a command that may expunge.
        s.stale = true;
        return {};
    }
    // Gone messages, announced from the highest number down so the numbers hold.
    std::string out;
    // QRESYNC clients get one VANISHED line of UIDs; others get one EXPUNGE per message, so old
    // numbers 2 and 5 gone give "5 EXPUNGE" then "2 EXPUNGE".
    if (qresync_) {
        std::vector<std::int64_t> vanished;  // QRESYNC tells the UIDs gone, at once
        for (std::size_t i : gone) vanished.push_back(old.uids[i]);
        if (!vanished.empty()) out += "* VANISHED " + SequenceSet::Text(std::move(vanished)) + "\r\n";
    } else {
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) out += "* " + std::to_string(*it + 1) + " EXPUNGE\r\n";
    }
    for (auto [i, k] : changed) {
        ImapMessage seen = s.Message(i + 1);
        // A flag line goes out only when flags or keywords differ from what the session last told,
        // its own changes included; the number is the message's place in the new snapshot.
        if (seen.flags == now->flags[k] && seen.keywords == now->Keywords(now->uids[k])) continue;
        ImapMessage fresh = now->Message(k);
        out += "* " + std::to_string(k + 1) + " FETCH (FLAGS " + FlagsText(fresh);
        // UID is added during UID commands and whenever QRESYNC is on.
        if (uidCommand_ || qresync_) out += " UID " + std::to_string(fresh.uid);
        if (condStore_) out += " MODSEQ (" + std::to_string(fresh.modSeq) + ")";
        out += ")\r\n";
    }
    std::int64_t lastUid = s.LargestUid();
    // before counts new UIDs up to the largest shown before; any beyond arrived since. Example:
    // old 1, 2, 3 and new 1, 3, 4 give before 2 of 3, so EXISTS 3 follows the EXPUNGE of message
    // 2.
    auto before = static_cast<std::size_t>(std::upper_bound(now->uids.begin(), now->uids.end(), lastUid) -
                                           now->uids.begin());
    bool arrived = now->Count() != before;
    // The recent mark only grows, whichever of the two rows holds the higher one.
    std::int64_t recentUid = std::max(s.folder.recentUid, now->folder.recentUid);
    s.shown = std::move(now);
    s.folder = s.shown->folder;
    s.folder.recentUid = recentUid;
    // The new snapshot already holds this session's own changes, so they are forgotten.
    s.own.clear();
    s.stale = false;
    // EXISTS only ever grows the count; EXPUNGE lowered it.
    if (arrived) {
        out += "* " + std::to_string(s.Count()) + " EXISTS\r\n";
        if (!rev2_) {
            // New arrivals may be recent for this session, so RECENT follows EXISTS except under
            // IMAP4rev2.
            TakeRecent(s.LargestUid());
            out += "* " + std::to_string(RecentCount()) + " RECENT\r\n";
        }
    }
    return out;
}

}  // namespace orvex::imap
