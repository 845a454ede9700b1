// Reading the outbound queue for its administrators (orvexctl queue, the console's
// queue page) and the message identifiers a consistency check needs.
#include "store/mail_server.h"

namespace orvex {

namespace {

constexpr const char* kQueueColumns =
    "SELECT tMsgID, tSender, tRcpt, tSubject, tDate, tSmtp, tSize, tSendTime, tSending FROM aOutMsg";

TvkMailServer::QueuedMessage ReadQueued(const Statement& q) {
    // The ninth column, tSending, is read twice: once as the in-progress flag, and once compared
    // with kQuarantinedRow to mark a quarantined row.
    return {q.Text(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4), q.Text(5), q.Int(6), q.Int(7), q.Bool(8),
            q.Int(8) == TvkMailServer::kQuarantinedRow};
}

}  // namespace

std::vector<TvkMailServer::QueuedMessage> TvkMailServer::ListQueue() {
    // tDate is local time as "YYYY-MM-DD HH:MM:SS" text, so text order is time order; rowid keeps
    // rows of the same second in insertion order.
    auto& q = Db().Prepare(std::string(kQueueColumns) + " ORDER BY tDate, rowid");
    q.Bind({});
    std::vector<QueuedMessage> rows;
    while (q.Step()) rows.push_back(ReadQueued(q));
    // Reset after the last Step releases the prepared statement for its next use.
    q.Reset();
    return rows;
}

std::optional<TvkMailServer::QueuedMessage> TvkMailServer::FindQueued(std::string_view msgId) {
    auto& q = Db().Prepare(std::string(kQueueColumns) + " WHERE tMsgID = ?1 LIMIT 1");
    q.Bind({msgId});
    std::optional<QueuedMessage> row;
    if (q.Step()) row = ReadQueued(q);
    q.Reset();
    return row;
}

std::vector<std::string> TvkMailServer::AllMessageIds() {
    // UNION drops duplicate rows, so an identifier present in both tables is listed once.
    auto& q = Db().Prepare("SELECT tMsgID FROM aLocalMsg UNION SELECT tMsgID FROM aOutMsg");
    q.Bind({});
    std::vector<std::string> ids;
    while (q.Step()) ids.push_back(q.Text(0));
    q.Reset();
    return ids;
}

}  // namespace orvex
