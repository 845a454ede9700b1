// The console's lists of stored mail, queued mail and events: one view is one bound
// query filtered in SQL (mailbox or category, the administrator's filter text), read a
// page at a time, newest first, so the console never holds a whole table.
#include <string>

#include "store/mail_server.h"

namespace orvex {

namespace {

// The SQL of one kind of list. `where` selects the view's rows with ?1 (the mailbox or
// the category); `text` is the expression the filter (?2, "" for all) and the search look
// in; `order` is the newest-first order.
struct ListSql {
    std::string count, page, ids, find;
    ListSql(const std::string& columns, const std::string& table, const std::string& where, const std::string& text,
            const std::string& order) {
        std::string holds = "instr(lower(" + text + "), lower(?2)) > 0";
        std::string from = " FROM " + table + " WHERE " + where + " AND (?2 = '' OR " + holds + ")";
        count = "SELECT COUNT(*)" + from;
        page = "SELECT " + columns + from + " ORDER BY " + order + " LIMIT ?4 OFFSET ?3";
        ids = "SELECT tMsgID" + from + " ORDER BY " + order;
        // ?3: the first position searched; ?4: the text searched for.
        find = "SELECT pos FROM (SELECT row_number() OVER (ORDER BY " + order + ") - 1 AS pos, instr(lower(" + text +
               "), lower(?4)) > 0 AS hit" + from + ") WHERE pos >= ?3 AND hit LIMIT 1";
    }
};

constexpr const char* kMailColumns = "tDate, tSender, tRcpt, tSubject, tSize, tMsgID";
// The queue's rows also say why they wait: the failed attempts and the newest failed send
// event of the same sender, recipient and subject written since the row was queued.
constexpr const char* kQueueColumns =
    "tDate, tSender, tRcpt, tSubject, tSize, tMsgID, tSendTime, "
    "(SELECT e.tDetail FROM aEvent e WHERE e.tCata = 0 AND e.tSuc = 0 AND e.tRcpt = aOutMsg.tRcpt "
    "AND e.tSender = aOutMsg.tSender AND ifnull(e.tSubject,'') = ifnull(aOutMsg.tSubject,'') "
    "AND e.tDate >= aOutMsg.tDate ORDER BY e.ID DESC LIMIT 1)";
constexpr const char* kMailText =
    "ifnull(tDate,'') || ' ' || ifnull(tSender,'') || ' ' || ifnull(tRcpt,'') || ' ' || ifnull(tSubject,'') || ' ' || "
    "ifnull(tMsgID,'')";
constexpr const char* kEventColumns = "ID, tDate, tSender, tRcpt, tSubject, tSuc, tCata, tDetail";
constexpr const char* kEventText =
    "ifnull(tDate,'') || ' ' || ifnull(tSender,'') || ' ' || ifnull(tRcpt,'') || ' ' || ifnull(tSubject,'') || ' ' || "
    "ifnull(tDetail,'')";

const ListSql& MailSql(bool queue) {
    // The queue has no mailbox: ?1 is bound to "" there.
    static const ListSql kQueue(kQueueColumns, "aOutMsg", "?1 = ''", kMailText, "tDate DESC, rowid DESC");
    static const ListSql kMailbox(kMailColumns, "aLocalMsg", "tRcpt = ?1", kMailText, "tDate DESC, rowid DESC");
    return queue ? kQueue : kMailbox;
}

const ListSql& EventSql() {
    static const ListSql kEvents(kEventColumns, "aEvent", "tCata = ?1", kEventText, "tDate DESC, ID DESC");
    return kEvents;
}

SqlValue ViewKey(const TvkMailServer::MailListView& view) {
    return view.queue ? std::string_view() : std::string_view(view.mailbox);
}

std::int64_t Count(Database& db, const std::string& sql, const SqlValue& key, std::string_view filter) {
    auto& q = db.Prepare(sql);
    q.Bind({key, filter});
    std::int64_t n = q.Step() ? q.Int(0) : 0;
    q.Reset();
    return n;
}

std::optional<std::int64_t> Find(Database& db, const std::string& sql, const SqlValue& key, std::string_view filter,
                                 std::string_view text, std::int64_t from) {
    auto& q = db.Prepare(sql);
    q.Bind({key, filter, from, text});
    std::optional<std::int64_t> pos;
    if (q.Step()) pos = q.Int(0);
    q.Reset();
    return pos;
}

}  // namespace

std::int64_t TvkMailServer::CountMailList(const MailListView& view) {
    return Count(Db(), MailSql(view.queue).count, ViewKey(view), view.filter);
}

std::vector<TvkMailServer::MailListRow> TvkMailServer::MailListPage(const MailListView& view, std::int64_t offset,
                                                                    std::int64_t limit) {
    auto& q = Db().Prepare(MailSql(view.queue).page);
    q.Bind({ViewKey(view), std::string_view(view.filter), offset, limit});
    std::vector<MailListRow> rows;
    while (q.Step()) {
        bool queued = view.queue;
        rows.push_back({q.Text(0), q.Text(1), q.Text(2), q.Text(3), q.Int(4), q.Text(5), queued ? q.Int(6) : 0,
                        queued ? q.Text(7) : std::string()});
    }
    q.Reset();
    return rows;
}

std::vector<std::string> TvkMailServer::MailListIds(const MailListView& view) {
    auto& q = Db().Prepare(MailSql(view.queue).ids);
    q.Bind({ViewKey(view), std::string_view(view.filter)});
    std::vector<std::string> ids;
    while (q.Step()) ids.push_back(q.Text(0));
    q.Reset();
    return ids;
}

std::optional<std::int64_t> TvkMailServer::FindInMailList(const MailListView& view, std::string_view text,
                                                          std::int64_t from) {
    return Find(Db(), MailSql(view.queue).find, ViewKey(view), view.filter, text, from);
}

std::int64_t TvkMailServer::CountEventList(const EventListView& view) {
    return Count(Db(), EventSql().count, std::int64_t{view.category}, view.filter);
}

std::vector<TvkMailServer::EventRow> TvkMailServer::EventListPage(const EventListView& view, std::int64_t offset,
                                                                  std::int64_t limit) {
    auto& q = Db().Prepare(EventSql().page);
    q.Bind({std::int64_t{view.category}, std::string_view(view.filter), offset, limit});
    std::vector<EventRow> rows;
    while (q.Step())
        rows.push_back({q.Int(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4), q.Text(7), q.Bool(5),
                        static_cast<int>(q.Int(6))});
    q.Reset();
    return rows;
}

std::optional<std::int64_t> TvkMailServer::FindInEventList(const EventListView& view, std::string_view text,
                                                           std::int64_t from) {
    return Find(Db(), EventSql().find, std::int64_t{view.category}, view.filter, text, from);
}

}  // namespace orvex
