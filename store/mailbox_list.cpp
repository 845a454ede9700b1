// The POP3 view of a mailbox: its list of messages and the deletion marks. The list
// query walks the index aLocalMsg_Rcpt (tRcpt, tState), whose entries are in rowid
// order within one mailbox, so it reads no other mailbox's rows and sorts nothing.
#include "store/mail_server.h"

namespace orvex {

std::vector<TvkMailServer::MailboxMessage> TvkMailServer::MailboxMessageList(std::string_view mailbox) {
    auto& q = Db().Prepare("SELECT tMsgID, tSize FROM aLocalMsg WHERE tRcpt = ?1 AND tState = 0 ORDER BY rowid");
    q.Bind({mailbox});
    std::vector<MailboxMessage> list;
    while (q.Step()) list.push_back({q.Text(0), q.Int(1)});
    return list;
}

std::int64_t TvkMailServer::DataVersion() {
    auto& q = Db().Prepare("PRAGMA data_version");
    q.Bind({});
    std::int64_t version = q.Step() ? q.Int(0) : 0;
    q.Reset();
    return version;
}

bool TvkMailServer::MarkMailboxMessage(std::string_view mailbox, std::string_view msgId) {
    return Db().Prepare("UPDATE aLocalMsg SET tDelete = 1 WHERE tMsgID = ?1 AND tRcpt = ?2 AND tState = 0")
               .Bind({msgId, mailbox})
               .Run() > 0;
}

void TvkMailServer::ClearMailboxMarks(std::string_view mailbox) {
    Db().Prepare("UPDATE aLocalMsg SET tDelete = 0 WHERE tRcpt = ?1 AND tDelete <> 0").Bind({mailbox}).Run();
}

std::size_t TvkMailServer::PurgeMarkedMessages(std::string_view mailbox) {
    auto& q = Db().Prepare("SELECT tMsgID FROM aLocalMsg WHERE tRcpt = ?1 AND tDelete <> 0 ORDER BY rowid");
    q.Bind({mailbox});
    std::vector<std::string> marked;
    while (q.Step()) marked.push_back(q.Text(0));
    for (const auto& msgId : marked) DeleteMsgOrThrow(msgId, /*local=*/true);
    return marked.size();
}

}  // namespace orvex
