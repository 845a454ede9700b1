// The POP3 view of a mailbox: its list of messages, message n, and the deletion marks.
// The list queries walk the index aLocalMsg_Rcpt (tRcpt, tState), whose entries are in
// rowid order within one mailbox, so no query reads another mailbox's rows and none
// sorts; the mark queries walk the partial index aLocalMsg_Marked.
#include "store/mail_server.h"

namespace orvex {

TvkMailServer::MailboxTotals TvkMailServer::MailboxStatistics(std::string_view mailbox) {
    auto& q = Db().Prepare("SELECT COUNT(*), COALESCE(SUM(tSize), 0) FROM aLocalMsg WHERE tRcpt = ?1 AND tState = 0");
    q.Bind({mailbox});
    MailboxTotals totals;
    if (q.Step()) totals = {q.Int(0), q.Int(1)};
    q.Reset();
    return totals;
}

std::vector<TvkMailServer::MailboxMessage> TvkMailServer::MailboxMessageList(std::string_view mailbox) {
    auto& q = Db().Prepare("SELECT tMsgID, tSize FROM aLocalMsg WHERE tRcpt = ?1 AND tState = 0 ORDER BY rowid");
    q.Bind({mailbox});
    std::vector<MailboxMessage> list;
    while (q.Step()) list.push_back({q.Text(0), q.Int(1)});
    return list;
}

std::optional<TvkMailServer::MailboxMessage> TvkMailServer::MailboxMessageAt(std::string_view mailbox,
                                                                            std::int64_t number) {
    if (number < 1) return std::nullopt;
    // The skipped entries are read from the index only; the table row is read for n alone.
    auto& q = Db().Prepare(
        "SELECT tMsgID, tSize FROM aLocalMsg WHERE tRcpt = ?1 AND tState = 0 ORDER BY rowid LIMIT 1 OFFSET ?2");
    q.Bind({mailbox, number - 1});
    std::optional<MailboxMessage> message;
    if (q.Step()) message = MailboxMessage{q.Text(0), q.Int(1)};
    q.Reset();
    return message;
}

bool TvkMailServer::MarkMailboxMessage(std::string_view mailbox, std::int64_t number) {
    if (number < 1) return false;
    return Db().Prepare("UPDATE aLocalMsg SET tDelete = 1 WHERE rowid = (SELECT rowid FROM aLocalMsg "
                        "WHERE tRcpt = ?1 AND tState = 0 ORDER BY rowid LIMIT 1 OFFSET ?2)")
               .Bind({mailbox, number - 1})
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
    for (const auto& msgId : marked) DeleteMsg(msgId, /*local=*/true);
    return marked.size();
}

}  // namespace orvex
