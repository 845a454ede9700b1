// The internet mailboxes as the SMTP service's collection reads them.
#include "store/mail_server.h"

namespace orvex {

std::vector<TvkMailServer::InetBoxToCollect> TvkMailServer::InetBoxesToCollect() {
    std::vector<InetBoxToCollect> boxes;
    // Rows come in rowid order, and tRemain is read as a boolean into the last field.
    auto& q = Db().Prepare("SELECT tCaption, tPop3Server, tUser, tPasswd, tLocalBox, tRemain FROM aInetBox ORDER BY rowid");
    q.Bind({});
    while (q.Step()) boxes.push_back({q.Text(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4), q.Bool(5)});
    q.Reset();
    return boxes;
}

std::int64_t TvkMailServer::InetBoxCount() {
    auto& q = Db().Prepare("SELECT COUNT(*) FROM aInetBox");
    q.Bind({});
    // COUNT(*) always yields one row, so the result of Step needs no test.
    q.Step();
    std::int64_t count = q.Int(0);
    q.Reset();
    return count;
}

}  // namespace orvex
