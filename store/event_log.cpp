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

}  // namespace orvex
