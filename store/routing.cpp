// Routing: local copies, group copies, watch (backup) copies and the outbound queue.
#include <algorithm>

#include "store/local_time.h"
#include "store/mail_server.h"
#include "store/mime_subject.h"
#include "store/text_util.h"

namespace orvex {

namespace {

// The outside sender's "From:" line: the first of the first 25 lines that contains
// "From:" (with case) is replaced; a text without one is returned unchanged.
std::string ReplaceFromLine(std::string_view text, std::string_view outsideAddress) {
    std::vector<std::string> lines = SplitLines(text);
    size_t limit = std::min<size_t>(lines.size(), 25);
    for (size_t i = 0; i < limit; ++i) {
        if (lines[i].find("From:") == std::string::npos) continue;
        lines[i] = "From: <" + std::string(outsideAddress) + ">";
        return JoinCrLf(lines);
    }
    return std::string(text);
}

}  // namespace

void TvkMailServer::CopyToWatchers(std::string_view text, std::string_view subject, std::int64_t size,
                                   std::string_view date, std::string_view sender) {
    for (const auto& watcher : WatchList()) StoreLocalMsg(text, subject, 0, size, date, watcher, sender);
}

void TvkMailServer::CopyToGroup(std::string_view text, std::string_view subject, std::int64_t size,
                                std::string_view date, std::string_view group, std::string_view sender) {
    // Member lines are not checked: a member that is no mailbox still gets its row. A
    // blank line is no member.
    for (const auto& member : GroupMembers(group))
        if (!Trim(member).empty()) StoreLocalMsg(text, subject, 0, size, date, member, sender);
}

void TvkMailServer::QueueForOutside(std::string_view text, std::string_view subject, std::int64_t size,
                                    std::string_view date, std::string_view recipient, std::string_view sender) {
    // A local user with an outside mailbox (own or through a group) sends out under it.
    InetBox box = FindInetBox(sender);
    if (box.address.empty()) {
        QueueOutMsg(text, subject, size, date, recipient, sender, box.smtpHost);
        return;
    }
    std::string_view outSender = Trim(box.address).empty() ? sender : std::string_view(box.address);
    QueueOutMsg(ReplaceFromLine(text, box.address), subject, size, date, recipient, outSender, box.smtpHost);
}

void TvkMailServer::DeliverReceived(std::string_view data, const std::vector<std::string>& recipients,
                                    std::string_view stampLine, std::string_view sender) {
    std::string text = NormalizeCrLf(std::string(data));
    if (!stampLine.empty()) text = std::string(stampLine) + "\r\n" + text;
    std::string subject = MessageSubject(data);
    auto size = static_cast<std::int64_t>(data.size());

    // Backup copies: always for an outside sender; for a local sender unless the sender
    // or a local recipient is marked "Don't Backup", and with ExternalBackOnly only when
    // some recipient is not a local mailbox.
    bool backup = true;
    bool localSender = MailBoxExists(sender);
    if (localSender) {
        backup = BackupAllowed(sender);
        for (size_t i = 0; backup && i < recipients.size(); ++i)
            if (MailBoxExists(recipients[i])) backup = BackupAllowed(recipients[i]);
    }
    if (backup && localSender && GetPara("ExternalBackOnly") == "Y") {
        backup = false;
        for (const auto& rcpt : recipients)
            if (!MailBoxExists(rcpt)) backup = true;
    }
    if (backup) CopyToWatchers(text, subject, size, DbNow(), sender);

    for (const auto& rcpt : recipients) {
        if (MailBoxExists(rcpt))
            StoreLocalMsg(text, subject, 0, size, DbNow(), rcpt, sender);
        else if (IsMailGroup(rcpt))
            CopyToGroup(text, subject, size, DbNow(), rcpt, sender);
        else if (!Trim(rcpt).empty())
            QueueForOutside(text, subject, size, DbNow(), rcpt, sender);
    }
}

std::string TvkMailServer::StoreCollectedMail(std::string_view text, std::string_view subject,
                                              std::string_view recipient, std::string_view sender) {
    std::string error;
    try {
        bool mailbox = MailBoxExists(recipient);
        bool group = IsMailGroup(recipient);
        if (!mailbox && !group && IsLocalDomain(recipient)) {
            error = "本地没有名为:" + std::string(recipient) + " 的邮箱";
        } else {
            auto size = static_cast<std::int64_t>(text.size());
            if (mailbox) StoreLocalMsg(text, subject, 0, size, DbNow(), recipient, sender);
            CopyToWatchers(text, subject, size, DbNow(), sender);
            if (group) CopyToGroup(text, subject, size, DbNow(), recipient, sender);
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty() && OnMailInfo) OnMailInfo(error, 11);
    return error;
}

void TvkMailServer::StoreCollectedFile(const std::filesystem::path& file, std::int64_t size,
                                      std::string_view subject, std::string_view recipient, std::string_view sender) {
    bool mailbox = MailBoxExists(recipient);
    bool group = IsMailGroup(recipient);
    if (!mailbox && !group && IsLocalDomain(recipient))
        throw StoreError("本地没有名为:" + std::string(recipient) + " 的邮箱");
    if (mailbox && FreeSpace(recipient) < size)
        throw StoreError("The space of this mailbox(" + std::string(recipient) + ") has been used out.");
    if (mailbox) StoreLocalMsgFile(file, subject, 0, size, DbNow(), recipient, sender);
    for (const auto& watcher : WatchList()) StoreLocalMsgFile(file, subject, 0, size, DbNow(), watcher, sender);
    if (group)
        for (const auto& member : GroupMembers(recipient))
            if (!Trim(member).empty()) StoreLocalMsgFile(file, subject, 0, size, DbNow(), member, sender);
}

}  // namespace orvex
