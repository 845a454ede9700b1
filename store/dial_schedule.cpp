// The weekly availability grid of the dial-up line, as the SMTP service loads it.
#include "store/mail_server.h"

namespace orvex {

TvkMailServer::DialSchedule TvkMailServer::LoadDialSchedule() {
    Database& db = Db();
    auto& count = db.Prepare("SELECT COUNT(*) FROM aTimeZone");
    count.Bind({});
    count.Step();
    bool empty = count.Int(0) == 0;
    count.Reset();
    if (empty) {
        // The day columns keep their default: no hour is available until the console says so.
        db.ExecScript("BEGIN IMMEDIATE");
        try {
            auto& insert = db.Prepare("INSERT INTO aTimeZone (tTime) VALUES (?1)");
            for (std::int64_t hour = 0; hour < 24; ++hour) insert.Bind({hour}).Run();
            db.ExecScript("COMMIT");
        } catch (...) {
            db.ExecScript("ROLLBACK");
            throw;
        }
    }
    DialSchedule schedule{};
    auto& rows = db.Prepare("SELECT t1, t2, t3, t4, t5, t6, t7 FROM aTimeZone ORDER BY tTime LIMIT 24");
    rows.Bind({});
    for (std::size_t hour = 0; hour < 24 && rows.Step(); ++hour)
        for (int day = 0; day < 7; ++day) schedule[hour][static_cast<std::size_t>(day)] = rows.Bool(day);
    rows.Reset();
    return schedule;
}

}  // namespace orvex
