// The outbound queue's own operations on aOutMsg: picking rows for delivery, the
// hold flag of a row while a worker sends it, failure counts and expiry.
#include "store/mail_server.h"

namespace orvex {

namespace {

std::vector<TvkMailServer::OutRow> ReadOutRows(Statement& q) {
    std::vector<TvkMailServer::OutRow> rows;
    while (q.Step()) rows.push_back({q.Text(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4)});
    return rows;
}

}  // namespace

std::vector<TvkMailServer::OutRow> TvkMailServer::PendingOutMsgs(bool first) {
    // First attempts cover rows that failed at most once, later attempts the others.
    auto& q = Db().Prepare(first ? "SELECT tMsgID, tSender, tRcpt, tSubject, tSmtp FROM aOutMsg"
                                   " WHERE tSending = 0 AND tSendTime < 2 ORDER BY rowid"
                                 : "SELECT tMsgID, tSender, tRcpt, tSubject, tSmtp FROM aOutMsg"
                                   " WHERE tSending = 0 AND tSendTime > 1 ORDER BY rowid");
    q.Bind({});
    auto rows = ReadOutRows(q);
    q.Reset();
    return rows;
}

std::vector<TvkMailServer::OutRow> TvkMailServer::UnheldOutMsgs() {
    auto& q = Db().Prepare("SELECT tMsgID, tSender, tRcpt, tSubject, tSmtp FROM aOutMsg WHERE tSending = 0 ORDER BY rowid");
    q.Bind({});
    auto rows = ReadOutRows(q);
    q.Reset();
    return rows;
}

bool TvkMailServer::HasFirstAttempts() {
    auto& q = Db().Prepare("SELECT 1 FROM aOutMsg WHERE tSending = 0 AND tSendTime < 2 LIMIT 1");
    q.Bind({});
    bool found = q.Step();
    q.Reset();
    return found;
}

bool TvkMailServer::MarkSending(std::string_view msgId) {
    try {
        return Db().Prepare("UPDATE aOutMsg SET tSending = 1 WHERE tMsgID = ?1 AND tSending = 0").Bind({msgId}).Run() == 1;
    } catch (const StoreError& e) {
        // The worker is started anyway; the failure is kept as a system event.
        WriteEvent("", "", kEventSystem, false, e.what());
        return true;
    }
}

void TvkMailServer::ReleaseSending(std::string_view msgId) {
    ExecuteStatement("UPDATE aOutMsg SET tSending = 0 WHERE tMsgID = ?1", {msgId});
}

bool TvkMailServer::AddSendFailure(std::string_view msgId) {
    return ExecuteStatement("UPDATE aOutMsg SET tSendTime = tSendTime + 1 WHERE tMsgID = ?1", {msgId});
}

std::vector<TvkMailServer::OutRow> TvkMailServer::ExpiredOutMsgs(std::string_view queuedBefore,
                                                                 std::string_view holder) {
    // A row held by another worker is left to that worker: it is either delivered or
    // counts its own failure, and the purge then finds it.
    auto& q = Db().Prepare("SELECT tMsgID, tSender, tRcpt, tSubject, tSmtp FROM aOutMsg"
                           " WHERE tDate < ?1 AND (tSending = 0 OR tMsgID = ?2) ORDER BY rowid");
    q.Bind({queuedBefore, holder});
    auto rows = ReadOutRows(q);
    q.Reset();
    return rows;
}

void TvkMailServer::ResetSending() {
    Db().Prepare("UPDATE aOutMsg SET tSending = 0 WHERE tSending = 1").Bind({}).Run();
}

}  // namespace orvex
