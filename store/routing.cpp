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

// A message received: its text as stored (CR LF lines after the stamp line), its
// subject, its size and its sender; the recipient and date are the copies' own.
TvkMailServer::MessageCopy ReceivedMessage(std::string_view data, std::string_view stampLine,
                                           std::string_view sender) {
    std::string text = NormalizeCrLf(std::string(data));
    if (!stampLine.empty()) text = std::string(stampLine) + "\r\n" + text;
    TvkMailServer::MessageCopy message;
    message.text = std::make_shared<const std::string>(std::move(text));
    message.subject = MessageSubject(data);
    message.size = static_cast<std::int64_t>(data.size());
    message.sender = sender;
    return message;
}

}  // namespace

void TvkMailServer::CopyToWatchers(std::vector<MessageCopy>& copies, const MessageCopy& message) {
    for (const auto& watcher : WatchList()) {
        copies.push_back(message);
        copies.back().rcpt = watcher;
    }
}

void TvkMailServer::CopyToGroup(std::vector<MessageCopy>& copies, const MessageCopy& message,
                                std::string_view group) {
    // Member lines are not checked: a member that is no mailbox still gets its row. A
    // blank line is no member.
    for (const auto& member : GroupMembers(group)) {
        if (Trim(member).empty()) continue;
        copies.push_back(message);
        copies.back().rcpt = member;
    }
}

void TvkMailServer::QueueForOutside(std::vector<MessageCopy>& copies, const MessageCopy& message,
                                    std::string_view recipient) {
    MessageCopy out = message;
    out.local = false;
    out.rcpt = recipient;
    // A local user with an outside mailbox (own or through a group) sends out under it.
    InetBox box = FindInetBox(message.sender);
    out.smtpHost = box.smtpHost;
    if (!box.address.empty()) {
        if (!Trim(box.address).empty()) out.sender = box.address;
        out.text = std::make_shared<const std::string>(ReplaceFromLine(*message.text, box.address));
    }
    copies.push_back(std::move(out));
}

void TvkMailServer::DeliverReceived(std::string_view data, const std::vector<std::string>& recipients,
                                    std::string_view stampLine, std::string_view sender) {
    MessageCopy message = ReceivedMessage(data, stampLine, sender);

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
    std::vector<MessageCopy> copies;
    message.date = DbNow();
    if (backup) CopyToWatchers(copies, message);

    for (const auto& rcpt : recipients) {
        message.date = DbNow();
        if (MailBoxExists(rcpt)) {
            copies.push_back(message);
            copies.back().rcpt = rcpt;
        } else if (IsMailGroup(rcpt)) {
            CopyToGroup(copies, message, rcpt);
        } else if (!Trim(rcpt).empty()) {
            QueueForOutside(copies, message, rcpt);
        }
    }
    StoreCopies(copies);
}

void TvkMailServer::QuarantineReceived(std::string_view data, const std::vector<std::string>& recipients,
                                       std::string_view stampLine, std::string_view sender) {
    MessageCopy message = ReceivedMessage(data, stampLine, sender);
    message.local = false;
    message.quarantined = true;
    std::vector<MessageCopy> copies;
    for (const auto& rcpt : recipients) {
        if (Trim(rcpt).empty()) continue;
        message.date = DbNow();
        copies.push_back(message);
        copies.back().rcpt = rcpt;
    }
    StoreCopies(copies);
}

std::vector<TvkMailServer::MessageCopy> TvkMailServer::CollectedCopies(const MessageCopy& message,
                                                                       std::string_view recipient) {
    bool mailbox = MailBoxExists(recipient);
    bool group = IsMailGroup(recipient);
    if (!mailbox && !group && IsLocalDomain(recipient))
        throw StoreError("本地没有名为:" + std::string(recipient) + " 的邮箱");
    std::vector<MessageCopy> copies;
    if (mailbox) {
        copies.push_back(message);
        copies.back().rcpt = recipient;
    }
    CopyToWatchers(copies, message);
    if (group) CopyToGroup(copies, message, recipient);
    return copies;
}

std::string TvkMailServer::StoreCollectedMail(std::string_view text, std::string_view subject,
                                              std::string_view recipient, std::string_view sender) {
    std::string error;
    try {
        MessageCopy message;
        message.text = std::make_shared<const std::string>(text);
        message.subject = subject;
        message.size = static_cast<std::int64_t>(text.size());
        message.sender = sender;
        message.date = DbNow();
        StoreCopies(CollectedCopies(message, recipient));
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty() && OnMailInfo) OnMailInfo(error, 11);
    return error;
}

void TvkMailServer::StoreCollectedFile(const std::filesystem::path& file, std::int64_t size,
                                      std::string_view subject, std::string_view recipient, std::string_view sender) {
    MessageCopy message;
    message.file = file;
    message.subject = subject;
    message.size = size;
    message.sender = sender;
    message.date = DbNow();
    std::vector<MessageCopy> copies = CollectedCopies(message, recipient);
    if (MailBoxExists(recipient) && FreeSpace(recipient) < size)
        throw StoreError("The space of this mailbox(" + std::string(recipient) + ") has been used out.");
    StoreCopies(copies);
}

}  // namespace orvex
