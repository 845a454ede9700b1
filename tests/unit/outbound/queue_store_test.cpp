// The queue's store operations on aOutMsg.
#include <gtest/gtest.h>

#include "store/local_time.h"
#include "store/mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

// Keeps the order of the returned rows, so the tests check order as well as membership.
std::vector<std::string> Ids(const std::vector<TvkMailServer::OutRow>& rows) {
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.msgId);
    return ids;
}

class QueueStoreTest : public ::testing::Test {
protected:
    // Inserts directly instead of through QueueOutMsg, so that tSendTime, tSending and tDate can
    // be set freely. The date defaults to now.
    void Add(const std::string& id, int sendTime, bool sending, const std::string& date = DbNow()) {
        store.Db()
            .Prepare("INSERT INTO aOutMsg (tMsgID, tPriority, tSubject, tSender, tRcpt, tDate, tSize, tSendTime,"
                     " tSending) VALUES (?1, 2, 's', 'a@b.test', 'c@d.test', ?2, 1, ?3, ?4)")
            .Bind({std::string_view(id), std::string_view(date), std::int64_t{sendTime}, std::int64_t{sending}})
            .Run();
    }
    // Reads the first integer column of a query bound to id, or -1 when no row matches. Reset lets
    // the statement be reused.
    std::int64_t Column(const std::string& id, const char* sql) {
        auto& q = store.Db().Prepare(sql);
        q.Bind({std::string_view(id)});
        std::int64_t v = q.Step() ? q.Int(0) : -1;
        q.Reset();
        return v;
    }

    test::TempInstall install;
    TvkMailServer store{install.Root()};
};

TEST_F(QueueStoreTest, FirstAndLaterPassesSplitAtTwoFailures) {
    Add("c0", 0, false);
    Add("c1", 1, false);
    Add("c2", 2, false);
    Add("c5", 5, false);
    Add("held0", 0, true);
    Add("held3", 3, true);
    // The true pass takes unheld rows with fewer than two failures and the false pass takes the
    // rest. Held rows are in neither.
    EXPECT_EQ(Ids(store.PendingOutMsgs(true)), (std::vector<std::string>{"c0", "c1"}));
    EXPECT_EQ(Ids(store.PendingOutMsgs(false)), (std::vector<std::string>{"c2", "c5"}));
    EXPECT_TRUE(store.HasFirstAttempts());
    // Only held0 is left below two failures, and HasFirstAttempts ignores held rows.
    store.Db().ExecScript("DELETE FROM aOutMsg WHERE tSendTime < 2 AND tSending = 0");
    EXPECT_FALSE(store.HasFirstAttempts());
}

TEST_F(QueueStoreTest, HoldReleaseCountAndReset) {
    Add("m", 0, false);
    // MarkSending succeeds only on an existing row that is not yet held.
    EXPECT_TRUE(store.MarkSending("m"));
    EXPECT_FALSE(store.MarkSending("m"));     // already held
    EXPECT_FALSE(store.MarkSending("gone"));  // no such row
    EXPECT_EQ(Column("m", "SELECT tSending FROM aOutMsg WHERE tMsgID = ?1"), 1);
    EXPECT_TRUE(store.AddSendFailure("m"));
    EXPECT_TRUE(store.AddSendFailure("m"));
    // Each AddSendFailure adds one to tSendTime, so two calls take it from 0 to 2.
    EXPECT_EQ(Column("m", "SELECT tSendTime FROM aOutMsg WHERE tMsgID = ?1"), 2);
    store.ReleaseSending("m");
    EXPECT_EQ(Column("m", "SELECT tSending FROM aOutMsg WHERE tMsgID = ?1"), 0);
    Add("n", 0, true);
    // ResetSending clears every hold, including rows set held directly.
    store.ResetSending();
    EXPECT_EQ(Column("n", "SELECT tSending FROM aOutMsg WHERE tMsgID = ?1"), 0);
}

TEST_F(QueueStoreTest, ExpiredRowsAreTheOldOnesNotHeldByOthers) {
    // The old rows are one minute older than the cutoff computed below, and young is dated now.
    std::string old = DbDateTime(std::time(nullptr) - 5761 * 60);
    Add("old", 3, false, old);
    Add("oldHeldByOther", 3, true, old);
    Add("oldMine", 1, true, old);
    Add("young", 0, false);
    std::string cutoff = DbDateTime(std::time(nullptr) - 5760 * 60);
    // A row expires when it is older than the cutoff and is either unheld or held by the id passed
    // as second argument. oldHeldByOther and young are left out.
    EXPECT_EQ(Ids(store.ExpiredOutMsgs(cutoff, "oldMine")), (std::vector<std::string>{"old", "oldMine"}));
}

}  // namespace
}  // namespace orvex
