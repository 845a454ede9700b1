#include "store/local_time.h"
#include "store/mail_server.h"

namespace orvex {

void TvkMailServer::WriteEvent(std::string_view sender, std::string_view rcpt, int category, bool success,
                               std::string_view detail, std::string_view subject) {
    std::string now = DbNow();
    Db().Prepare("INSERT INTO aEvent (tDate, tSender, tRcpt, tSubject, tSuc, tCata, tDetail) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .Bind({std::string_view(now), sender, rcpt, subject, std::int64_t{success}, std::int64_t{category}, detail})
        .Run();
    // Keep the rows whose ID is at least the largest ID minus 20000. A failure here is
    // not written as another event, so a broken trim cannot chain.
    try {
        Db().Prepare("DELETE FROM aEvent WHERE ID < (SELECT MAX(ID) FROM aEvent) - 20000").Bind({}).Run();
    } catch (const StoreError&) {
    }
}

std::vector<TvkMailServer::EventRow> TvkMailServer::ReadEvents(const EventFilter& filter) {
    // The newest rows first, so that a limit keeps the latest; turned round below.
    auto& q = Db().Prepare(
        "SELECT ID, tDate, tSender, tRcpt, tSubject, tSuc, tCata, tDetail FROM aEvent"
        " WHERE ID > ?1 AND tDate >= ?2 AND (?3 = 0 OR tSuc = 0) AND ((?4 >> tCata) & 1) = 1"
        " ORDER BY ID DESC LIMIT ?5");
    q.Bind({filter.afterId, std::string_view(filter.since), std::int64_t{filter.failedOnly},
            std::int64_t{filter.categories}, filter.limit});
    std::vector<EventRow> rows;
    while (q.Step())
        rows.push_back({q.Int(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4), q.Text(7), q.Bool(5),
                        static_cast<int>(q.Int(6))});
    q.Reset();
    return {rows.rbegin(), rows.rend()};
}

}  // namespace orvex
