// The console's lists: one view's rows only, newest first, a page at a time without
// gaps or repeats, the filter and the search in the query.
#include <gtest/gtest.h>

#include <string>

#include "store/mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

// Rows written straight into the tables: many, quickly, with chosen dates.
void AddRows(TvkMailServer& store, const char* table, const char* rcpt, int count, const char* subjectPrefix) {
    std::string sql = std::string("INSERT INTO ") + table +
                      " (tMsgID, tSubject, tSender, tRcpt, tDate, tSize) VALUES (?1, ?2, 'ann@office.example', ?3, ?4, 10)";
    store.Db().ExecScript("BEGIN");
    for (int i = 0; i < count; ++i) {
        std::string id = std::string(table) + rcpt + std::to_string(i) + ".orvex";
        std::string subject = subjectPrefix + std::to_string(i);
        char date[32];
        // Two rows share each second: the order among them is the insertion order, newest first.
        std::snprintf(date, sizeof date, "2026-01-01 %02d:%02d:%02d", i / 7200, i / 120 % 60, i / 2 % 60);
        ASSERT_TRUE(store.ExecuteStatement(sql, {std::string_view(id), std::string_view(subject), std::string_view(rcpt),
                                                 std::string_view(date)}));
    }
    store.Db().ExecScript("COMMIT");
}

TEST(ConsoleLists, MailboxPagesCoverTheViewNewestFirst) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    AddRows(store, "aLocalMsg", "ann@office.example", 450, "a-");
    AddRows(store, "aLocalMsg", "bob@office.example", 30, "b-");
    AddRows(store, "aOutMsg", "far@elsewhere.example", 12, "q-");

    TvkMailServer::MailListView ann{false, "ANN@office.example", ""};
    EXPECT_EQ(store.CountMailList(ann), 450);
    std::vector<std::string> subjects;
    for (std::int64_t offset = 0; offset < 450; offset += 200)
        for (const auto& row : store.MailListPage(ann, offset, 200)) {
            EXPECT_EQ(row.rcpt, "ann@office.example");
            subjects.push_back(row.subject);
        }
    ASSERT_EQ(subjects.size(), 450u);
    for (int i = 0; i < 450; ++i) EXPECT_EQ(subjects[static_cast<size_t>(i)], "a-" + std::to_string(449 - i));
    EXPECT_TRUE(store.MailListPage(ann, 450, 200).empty());
    EXPECT_EQ(store.MailListIds(ann).size(), 450u);

    TvkMailServer::MailListView queue;
    EXPECT_EQ(store.CountMailList(queue), 12);
    EXPECT_EQ(store.MailListPage(queue, 0, 1).at(0).subject, "q-11");

    // The filter narrows the view in the query; the search answers a position in it.
    TvkMailServer::MailListView filtered{false, "ann@office.example", "A-44"};
    EXPECT_EQ(store.CountMailList(filtered), 11);  // a-44 and a-440 .. a-449
    EXPECT_EQ(store.FindInMailList(ann, "a-3", 0), 449 - 399);  // a-399 is the first from the top holding it
    EXPECT_EQ(store.FindInMailList(ann, "a-0", 0), 449);
    EXPECT_EQ(store.FindInMailList(ann, "b-1", 0), std::nullopt);
    EXPECT_EQ(store.FindInMailList(ann, "a-449", 1), std::nullopt);
    // A filter text is a text, never a pattern.
    EXPECT_EQ(store.CountMailList({false, "ann@office.example", "%"}), 0);
}

TEST(ConsoleLists, QueueRowsSayWhyTheyWait) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    ASSERT_TRUE(store.ExecuteStatement(
        "INSERT INTO aOutMsg (tMsgID, tSubject, tSender, tRcpt, tDate, tSize, tSendTime) VALUES"
        " ('fresh', 'hello', 'ann@office.example', 'far@elsewhere.example', '2026-01-02 10:00:00', 10, 0),"
        " ('failing', 'report', 'ann@office.example', 'far@elsewhere.example', '2026-01-02 09:00:00', 10, 3)"));
    // Send events: the failing row's own, older ones from before it was queued, another
    // subject's, a success and another category.
    auto event = [&](const char* date, const char* subject, bool success, int category, const char* detail) {
        ASSERT_TRUE(store.ExecuteStatement(
            "INSERT INTO aEvent (tDate, tSender, tRcpt, tSubject, tSuc, tCata, tDetail) VALUES"
            " (?1, 'ann@office.example', 'far@elsewhere.example', ?2, ?3, ?4, ?5)",
            {std::string_view(date), std::string_view(subject), std::int64_t{success}, std::int64_t{category},
             std::string_view(detail)}));
    };
    event("2026-01-01 09:00:00", "report", false, kEventSend, "before it was queued");
    event("2026-01-02 09:05:00", "report", false, kEventSend, "550 first refusal");
    event("2026-01-02 09:35:00", "report", false, kEventSend, "451 greylisted");
    event("2026-01-02 09:40:00", "other", false, kEventSend, "not this row");
    event("2026-01-02 09:41:00", "report", false, kEventSystem, "not a send event");
    event("2026-01-02 09:42:00", "hello", true, kEventSend, "sent");

    auto rows = store.MailListPage({}, 0, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].msgId, "fresh");
    EXPECT_EQ(rows[0].attempts, 0);
    EXPECT_EQ(rows[0].lastError, "");
    EXPECT_EQ(rows[1].msgId, "failing");
    EXPECT_EQ(rows[1].attempts, 3);
    EXPECT_EQ(rows[1].lastError, "451 greylisted");
}

TEST(ConsoleLists, EventsByCategory) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    std::int64_t before = store.CountEventList({kEventSystem, ""});
    store.WriteEvent("a@x", "b@y", kEventSend, true, "sent one", "s1");
    store.WriteEvent("", "", kEventDial, false, "busy");
    store.WriteEvent("a@x", "c@y", kEventSend, false, "refused", "s2");
    EXPECT_EQ(store.CountEventList({kEventSend, ""}), 2);
    auto rows = store.EventListPage({kEventSend, ""}, 0, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].detail, "refused");
    EXPECT_FALSE(rows[0].success);
    EXPECT_EQ(rows[1].subject, "s1");
    EXPECT_EQ(store.CountEventList({kEventDial, ""}), 1);
    EXPECT_EQ(store.CountEventList({kEventSystem, ""}), before);
    EXPECT_EQ(store.CountEventList({kEventSend, "c@y"}), 1);
    EXPECT_EQ(store.FindInEventList({kEventSend, ""}, "SENT", 0), 1);
}

}  // namespace
}  // namespace orvex
