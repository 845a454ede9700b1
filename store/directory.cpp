// The mailbox directory: who is local, who may log in, receive and send out.
// Addresses compare without regard to case (the columns are COLLATE NOCASE).
#include "store/cipher.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex {

namespace {

// True when the query, bound to one value, returns a row.
bool HasRow(Database& db, std::string_view sql, std::string_view value) {
    auto& q = db.Prepare(sql);
    q.Bind({value});
    bool found = q.Step();
    q.Reset();
    return found;
}

// The first row's yes/no column 0; false when there is no row.
bool FirstFlag(Database& db, std::string_view sql, std::string_view value) {
    auto& q = db.Prepare(sql);
    q.Bind({value});
    bool flag = q.Step() && q.Bool(0);
    q.Reset();
    return flag;
}

// The outside mailbox kept for a local mailbox or group: its address, and its SMTP
// host when mail is to leave through it.
TvkMailServer::InetBox OwnInetBox(Database& db, std::string_view localBox) {
    auto& q = db.Prepare("SELECT tInetMail, tSmtp, tUseSmtp FROM aInetBox WHERE tLocalBox = ?1 LIMIT 1");
    q.Bind({localBox});
    TvkMailServer::InetBox box;
    if (q.Step()) {
        box.address = q.Text(0);
        if (q.Bool(2)) box.smtpHost = q.Text(1);
    }
    q.Reset();
    return box;
}

}  // namespace

bool TvkMailServer::MailBoxExists(std::string_view address) {
    return HasRow(Db(), "SELECT 1 FROM aLocalBox WHERE MailBox = ?1 LIMIT 1", address);
}

bool TvkMailServer::IsMailGroup(std::string_view address) {
    return HasRow(Db(), "SELECT 1 FROM aMailGroup WHERE tMailGroup = ?1 LIMIT 1", address);
}

bool TvkMailServer::IsLocalDomain(std::string_view address) {
    std::string_view domain = Trim(address);
    if (auto at = domain.find('@'); at != std::string_view::npos) domain.remove_prefix(at + 1);
    return HasRow(Db(), "SELECT 1 FROM aDomain WHERE tDomain = ?1 LIMIT 1", domain);
}

bool TvkMailServer::IsLocked(std::string_view mailbox) {
    return FirstFlag(Db(), "SELECT tLocked FROM aLocalBox WHERE MailBox = ?1 LIMIT 1", mailbox);
}

bool TvkMailServer::CanSendOut(std::string_view mailbox) {
    return FirstFlag(Db(), "SELECT SendOut FROM aLocalBox WHERE MailBox = ?1 LIMIT 1", mailbox);
}

bool TvkMailServer::BackupAllowed(std::string_view mailbox) {
    // "Don't Backup" is kept in the Forward column.
    return !FirstFlag(Db(), "SELECT Forward FROM aLocalBox WHERE MailBox = ?1 LIMIT 1", mailbox);
}

bool TvkMailServer::CheckPassword(std::string_view mailbox, std::string_view password) {
    auto& q = Db().Prepare("SELECT tPassword FROM aLocalBox WHERE MailBox = ?1 LIMIT 1");
    q.Bind({mailbox});
    bool found = q.Step();
    std::string stored(found ? Trim(q.Text(0)) : std::string_view());
    q.Reset();
    // Compared enciphered, case-sensitively; the stored password is never deciphered here.
    // The work is the same whether the mailbox exists or not, and the comparison looks
    // at every character, so the time taken tells a guesser nothing.
    std::string given = EncryptText(Trim(password), kMailboxKey);
    bool same = given.size() == stored.size();
    unsigned char differ = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ (i < stored.size() ? stored[i] : 0));
    return found && same && differ == 0;
}

std::int64_t TvkMailServer::FreeSpace(std::string_view mailbox) {
    // Every stored row of the mailbox counts, whatever its state or deletion mark. The
    // box's size is read once, not beside every row: this runs at each RCPT.
    auto& used = Db().Prepare("SELECT COUNT(*), IFNULL(SUM(tSize), 0) FROM aLocalMsg WHERE tRcpt = ?1");
    used.Bind({mailbox});
    used.Step();
    bool stored = used.Int(0) > 0;
    std::int64_t usedSize = used.Int(1);
    used.Reset();
    auto& box = Db().Prepare("SELECT tSize * 1000000 FROM aLocalBox WHERE MailBox = ?1 LIMIT 1");
    box.Bind({mailbox});
    bool found = box.Step() && !box.IsNull(0);
    std::int64_t size = found ? box.Int(0) : 0;
    box.Reset();
    // A mailbox holding mail but without a size has no room; one without either is an error.
    if (stored) return found ? size - usedSize : 0;
    if (!found) throw StoreError("MailBox hasn't been specified size");
    return size;
}

std::vector<std::string> TvkMailServer::WatchList() {
    auto& q = Db().Prepare("SELECT tMail FROM aWatch");
    q.Bind({});
    std::vector<std::string> list;
    while (q.Step()) list.push_back(q.Text(0));
    q.Reset();
    return list;
}

std::vector<std::string> TvkMailServer::GroupMembers(std::string_view group) {
    auto& q = Db().Prepare("SELECT tMail FROM aMailGroup WHERE tMailGroup = ?1 LIMIT 1");
    q.Bind({group});
    std::string members = q.Step() ? q.Text(0) : std::string();
    q.Reset();
    return SplitLines(members);
}

bool TvkMailServer::MaySendAs(std::string_view login, std::string_view sender) {
    login = Trim(login);
    if (sender.empty() || !IsLocalDomain(sender) || EqualsNoCase(login, sender)) return true;
    auto& q = Db().Prepare("SELECT tMail FROM aMailGroup WHERE tMailGroup = ?1 COLLATE NOCASE");
    q.Bind({sender});
    bool member = false;
    while (!member && q.Step())
        for (const auto& address : SplitLines(q.Text(0))) member = member || EqualsNoCase(Trim(address), login);
    q.Reset();
    return member;
}

TvkMailServer::InetBox TvkMailServer::FindInetBox(std::string_view sender) {
    InetBox box;
    if (MailBoxExists(sender)) box = OwnInetBox(Db(), sender);
    if (!box.address.empty()) return box;
    // Otherwise the outside mailbox of the first group that lists the sender (exact case).
    std::vector<std::pair<std::string, std::string>> groups;
    auto& q = Db().Prepare("SELECT tMailGroup, tMail FROM aMailGroup");
    q.Bind({});
    while (q.Step()) groups.emplace_back(q.Text(0), q.Text(1));
    q.Reset();
    for (const auto& [group, members] : groups) {
        for (const auto& member : SplitLines(members)) {
            if (member.empty() || member != sender) continue;
            InetBox found = OwnInetBox(Db(), group);
            if (!found.address.empty()) return found;
        }
    }
    return box;
}

TvkMailServer::InetLogin TvkMailServer::InetSmtpLogin(std::string_view inetAddress, std::string_view smtpHost) {
    auto& q = Db().Prepare("SELECT tUser, tPasswd, tAuth FROM aInetBox WHERE tInetMail = ?1 AND tSmtp = ?2 LIMIT 1");
    q.Bind({inetAddress, smtpHost});
    InetLogin login;
    if (q.Step()) {
        login.user = q.Text(0);
        login.password = DecryptText(q.Text(1), kMailboxKey);
        login.auth = q.Bool(2);
    }
    q.Reset();
    return login;
}

}  // namespace orvex
