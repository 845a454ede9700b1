// The dispatcher: which pass picks a row, the limit of six running workers shared with
// collection workers, and the stop of the service.
#include <gtest/gtest.h>

#include "smtp/outbound/outbound_queue.h"
#include "store/local_time.h"
#include "store/mail_server.h"
#include "tests/support/temp_install.h"
#include "tests/unit/outbound/loopback_peers.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// pred is polled every 10 ms until it holds or the limit passes. Returning false lets ASSERT_TRUE
// report the timeout instead of the test hanging.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class OutboundQueueTest : public ::testing::Test {
protected:
    OutboundQueueTest() {
        settings.root = install.Root();
        settings.relay = {true, "127.0.0.12", "", ""};  // every message goes to the silent listener
        settings.smtpPort = silent.Port();
        settings.dnsTimeout = settings.connectTimeout = 5s;
        // No DNS servers are listed, and the SMTP port is the listener's.
        test::WriteSystemSnm(install.Root(), {}, silent.Port());
    }
    std::string Queue(int sendTime = 0) {
        std::string id = store.QueueOutMsg("Subject: x\r\n\r\nbody\r\n", "x", 20, DbNow(), "bob@far.test", "", "");
        // The row's tSendTime is overwritten so that each test chooses which pass picks it (below
        // 2 for the first pass).
        store.Db().Prepare("UPDATE aOutMsg SET tSendTime = ?1 WHERE tMsgID = ?2").Bind({std::int64_t{sendTime}, std::string_view(id)}).Run();
        return id;
    }
    // Counts the rows held by workers (tSending = 1). Reset lets the prepared statement be run
    // again by the next call.
    std::int64_t Held() {
        auto& q = store.Db().Prepare("SELECT COUNT(*) FROM aOutMsg WHERE tSending = 1");
        q.Bind({});
        q.Step();
        std::int64_t n = q.Int(0);
        q.Reset();
        return n;
    }

    test::TempInstall install;
    // Port 0 makes the listener take a free port, which Port() reports.
    test::RawListener silent{"127.0.0.12", 0, test::RawListener::Mode::Silent};
    TvkMailServer store{install.Root()};
    OutboundSettings settings;
    // The queue shares this counter, and tests also take slots from it directly as collection
    // workers would.
    WorkerCount workers;
};

TEST_F(OutboundQueueTest, SevenRowsStartSixWorkersAndTheSeventhWaitsForAFreeSlot) {
    for (int i = 0; i < 7; ++i) Queue();
    OutboundQueue queue(settings, workers);
    std::thread dispatch([&] { queue.DispatchQueue(true); });
    ASSERT_TRUE(WaitFor([&] { return silent.Accepted() == 6; }));
    std::this_thread::sleep_for(300ms);  // longer than one 200 ms step: still six
    EXPECT_EQ(silent.Accepted(), 6);
    EXPECT_EQ(workers.Running(), 6);
    EXPECT_EQ(Held(), 6);
    // One server closes its connection: that worker ends and the seventh starts.
    ASSERT_TRUE(silent.CloseOne());
    ASSERT_TRUE(WaitFor([&] { return silent.Accepted() == 7; }));
    // The join returns only after the dispatch has started all seven rows.
    dispatch.join();
    // Six are running: the first worker has ended and the seventh has taken its slot.
    EXPECT_EQ(workers.Running(), 6);
    queue.Stop();
    EXPECT_EQ(workers.Running(), 0);
    // Stopped workers leave their rows held for the next start to release.
    EXPECT_EQ(Held(), 6);
}

TEST_F(OutboundQueueTest, CollectionWorkersCountTowardsTheLimit) {
    Queue();
    std::vector<WorkerCount::Slot> collectors;
    // Six slots taken outside the queue fill the limit, so the dispatcher cannot start a worker.
    for (int i = 0; i < 6; ++i) collectors.push_back(workers.Acquire());
    OutboundQueue queue(settings, workers);
    std::thread dispatch([&] { queue.DispatchQueue(true); });
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(silent.Accepted(), 0);
    // Destroying one slot gives it back, and the waiting row then starts.
    collectors.pop_back();
    ASSERT_TRUE(WaitFor([&] { return silent.Accepted() == 1; }));
    dispatch.join();
}

TEST_F(OutboundQueueTest, EachPassPicksItsRows) {
    Queue(0);
    Queue(1);
    Queue(2);
    OutboundQueue queue(settings, workers);
    // The later pass picks only the row at sendTime 2. The first pass then adds the rows at 0 and
    // 1, for three in all.
    queue.DispatchQueue(false);
    ASSERT_TRUE(WaitFor([&] { return silent.Accepted() == 1; }));
    EXPECT_EQ(Held(), 1);
    queue.DispatchQueue(true);
    ASSERT_TRUE(WaitFor([&] { return silent.Accepted() == 3; }));
    EXPECT_EQ(Held(), 3);
}

}  // namespace
}  // namespace orvex
