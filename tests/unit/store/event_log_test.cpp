/*
 * Checks how WriteEvent keeps the aEvent table. FillEvents bulk-inserts rows with IDs 1..n through
 * a recursive query, and IdRange reads back the lowest ID, highest ID and row count. Writing an
 * event keeps only the IDs above the largest minus 20000. Empty texts are stored as empty strings.
 * Two processes writing at once lose no row.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

// Prepare hands back a reference to the statement, so it is reset after its single row.
std::pair<std::int64_t, std::int64_t> IdRange(TvkMailServer& store, std::int64_t* count) {
    auto& q = store.Db().Prepare("SELECT MIN(ID), MAX(ID), COUNT(*) FROM aEvent");
    q.Bind({});
    EXPECT_TRUE(q.Step());
    std::pair<std::int64_t, std::int64_t> range{q.Int(0), q.Int(1)};
    *count = q.Int(2);
    q.Reset();
    return range;
}

void FillEvents(TvkMailServer& store, int n) {
    store.Db().ExecScript(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
        ") INSERT INTO aEvent (ID, tDate, tCata, tDetail) SELECT i, '2026-01-01 00:00:00', 3, 'x' FROM n");
}

// The new event gets ID 20002. IDs below 20002 − 20000 = 2 are removed, leaving IDs 2 to 20002,
// which is 20001 rows.
TEST(EventLog, WriteTrimsToLargestIdMinus20000) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    FillEvents(store, 20001);
    store.WriteEvent("", "", kEventSystem, false, "one more");
    std::int64_t count = 0;
    auto [low, high] = IdRange(store, &count);
    EXPECT_EQ(low, 2);
    EXPECT_EQ(high, 20002);
    EXPECT_EQ(count, 20001);
}

// The cut still falls at ID 2 despite the 100-ID gap, so 19901 rows remain. Trimming goes by ID,
// not by row count.
TEST(EventLog, GapsCountByIdNotRows) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    FillEvents(store, 20001);
    store.Db().ExecScript("DELETE FROM aEvent WHERE ID BETWEEN 100 AND 199");
    store.WriteEvent("", "", kEventSystem, false, "after gap");
    std::int64_t count = 0;
    auto [low, high] = IdRange(store, &count);
    EXPECT_EQ(low, 2);
    EXPECT_EQ(high, 20002);
    EXPECT_EQ(count, 20001 - 100);
}

TEST(EventLog, EmptyTextsStoredEmpty) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    // The empty sender, recipient and subject must be stored as '', not NULL. The date is 19
    // characters, the same form FillEvents writes.
    store.WriteEvent("", "", kEventDial, false, "status");
    auto& q = store.Db().Prepare("SELECT tSender IS NOT NULL AND tSender = '', tRcpt = '', tSubject = '', tCata,"
                                 " length(tDate) FROM aEvent");
    q.Bind({});
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.Int(0), 1);
    EXPECT_EQ(q.Int(1), 1);
    EXPECT_EQ(q.Int(2), 1);
    EXPECT_EQ(q.Int(3), kEventDial);
    EXPECT_EQ(q.Int(4), 19);
}

TEST(EventLog, TwoProcessesWritingAtOnceLoseNothing) {
    test::TempInstall install;
    constexpr int kPerProcess = 300;
    pid_t children[2];
    for (auto& child : children) {
        // Each child opens its own store over the same install and writes 300 events.
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            try {
                TvkMailServer store(install.Root());
                for (int i = 0; i < kPerProcess; ++i)
                    store.WriteEvent("s", "r", kEventSend, true, "n" + std::to_string(i));
            } catch (...) {
                status = 1;
            }
            // _exit ends the child without running atexit handlers, and its status reports whether
            // any write threw.
            _exit(status);
        }
    }
    for (auto child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The store is opened only after both children have exited, so it sees all 600 rows.
    TvkMailServer store(install.Root());
    std::int64_t count = 0;
    IdRange(store, &count);
    EXPECT_EQ(count, 2 * kPerProcess);
}

}  // namespace
}  // namespace orvex
