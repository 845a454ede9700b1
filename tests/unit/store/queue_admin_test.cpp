// The queue's administration: listing, deleting only what no worker holds, and the
// flush and retry requests handed to the running service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "store/mail_server.h"
#include "store/queue_requests.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

// Two messages are queued and one is marked as being sent. DeleteUnheldOutMsg must refuse the held
// one and remove both row and file of the idle one. For an unknown id it must report kMissing,
// including an id that tries to step out of the message directory.
TEST(QueueAdmin, DeletesOnlyWhatNoWorkerHolds) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    // The last argument becomes the queue row's SMTP host. The idle message has none, and the held
    // one names isp.example, which ListQueue reports back in smtp.
    std::string idle = store.QueueOutMsg("Subject: a\r\n\r\nx\r\n", "a", 20, "2026-01-01 10:00:00", "x@far.example",
                                         "ann@office.example", "");
    std::string held = store.QueueOutMsg("Subject: b\r\n\r\ny\r\n", "b", 20, "2026-01-01 10:00:01", "y@far.example",
                                         "ann@office.example", "isp.example");
    // MarkSending holds the message as a delivery worker would, and returns true because the id is
    // queued.
    ASSERT_TRUE(store.MarkSending(held));

    // The idle message, queued first and dated earlier, is listed first, and only the marked
    // message has held set.
    auto rows = store.ListQueue();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].msgId, idle);
    EXPECT_EQ(rows[1].msgId, held);
    EXPECT_TRUE(rows[1].held);
    EXPECT_EQ(rows[1].smtp, "isp.example");
    EXPECT_EQ(rows[0].date, "2026-01-01 10:00:00");

    using D = TvkMailServer::QueueDeletion;
    EXPECT_EQ(store.DeleteUnheldOutMsg(held), D::kHeld);
    // Refusal leaves the message file on disk as well as its queue row.
    EXPECT_TRUE(std::filesystem::exists(store.MsgDir() / held));
    EXPECT_EQ(store.DeleteUnheldOutMsg(idle), D::kDeleted);
    EXPECT_FALSE(std::filesystem::exists(store.MsgDir() / idle));
    EXPECT_FALSE(store.FindQueued(idle));
    // Deleting the same id again finds nothing, rather than failing or reporting another deletion.
    EXPECT_EQ(store.DeleteUnheldOutMsg(idle), D::kMissing);
    // A path-like id must not reach a file outside the message directory, which is why Mail.dat in
    // the install root is checked afterwards.
    EXPECT_EQ(store.DeleteUnheldOutMsg("../Mail.dat"), D::kMissing);
    EXPECT_TRUE(std::filesystem::exists(install.Root() / "Mail.dat"));
}

// Requests are appended to a file in the install root, and TakeQueueRequests consumes all of them
// at once. Retries collect trimmed ids, a flush sets all, and once taken, nothing counts as
// waiting until the next request is written.
TEST(QueueRequests, TakenOnceAndLaterRequestsWaitForTheNextLook) {
    test::TempInstall install;
    EXPECT_FALSE(QueueRequestWaiting(install.Root()));
    EXPECT_FALSE(TakeQueueRequests(install.Root()));
    // Surrounding spaces are trimmed, so the id is recorded as "2026a.orvex".
    RequestQueueRetry(install.Root(), " 2026a.orvex ");
    RequestQueueRetry(install.Root(), "2026b.orvex");
    // "*" and an id with a newline are both refused. The request file holds one entry per line
    // with "*" meaning a flush, so either id would be read back as something else.
    EXPECT_THROW(RequestQueueRetry(install.Root(), "*"), std::runtime_error);
    EXPECT_THROW(RequestQueueRetry(install.Root(), "a\nb"), std::runtime_error);
    ASSERT_TRUE(QueueRequestWaiting(install.Root()));
    auto retry = TakeQueueRequests(install.Root());
    ASSERT_TRUE(retry);
    EXPECT_FALSE(retry->all);
    EXPECT_EQ(retry->ids, (std::vector<std::string>{"2026a.orvex", "2026b.orvex"}));
    // Wants compares ids without regard to case; an id never requested is not wanted.
    EXPECT_TRUE(retry->Wants("2026B.orvex"));
    EXPECT_FALSE(retry->Wants("2026c.orvex"));

    // Taking the requests emptied them, so nothing waits until another request arrives.
    EXPECT_FALSE(QueueRequestWaiting(install.Root()));
    RequestQueueFlush(install.Root());
    auto flush = TakeQueueRequests(install.Root());
    ASSERT_TRUE(flush);
    // A flush wants every message, whatever its id, and taking it leaves nothing for a second
    // call.
    EXPECT_TRUE(flush->all && flush->Wants("anything"));
    EXPECT_FALSE(TakeQueueRequests(install.Root()));
}

// The service's account can write in the install directory; root's request must not
// write through what it planted at the name.
TEST(QueueRequests, NeverWrittenThroughAPlantedLinkOrFile) {
    test::TempInstall install;
    // The request file's name comes from kQueueRequestFile, the same constant the service side
    // reads.
    const std::filesystem::path request = install.Root() / kQueueRequestFile;
    const std::filesystem::path victim = install.Root() / "victim";
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a symbolic link to another file", [&] { std::filesystem::create_symlink(victim, request); }},
        {"a dangling symbolic link", [&] { std::filesystem::create_symlink(install.Root() / "new-file", request); }},
        {"a hard link to another file", [&] { std::filesystem::create_hard_link(victim, request); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(request.c_str(), 0666), 0); }},
    };
    // Before each case the victim file is rewritten, then something other than a plain file is
    // planted at the request name. Both request kinds must throw, the victim must keep its
    // content, and no file may appear at a dangling link's target. The planted entry is removed
    // before the next case.
    for (const auto& c : cases) {
        { std::ofstream(victim) << "kept\n"; }
        // A FIFO matters because opening one for writing can block until a reader appears.
        c.plant();
        EXPECT_THROW(RequestQueueFlush(install.Root()), std::runtime_error) << c.what;
        EXPECT_THROW(RequestQueueRetry(install.Root(), "2026a.orvex"), std::runtime_error) << c.what;
        EXPECT_EQ(test::ReadFile(victim), "kept\n") << c.what;
        EXPECT_FALSE(std::filesystem::exists(install.Root() / "new-file")) << c.what;
        // std::filesystem::remove deletes the link itself, not what it points to, so the victim
        // survives for the next case.
        std::filesystem::remove(request);
    }
    // A plain file is appended to; a missing one is made.
    RequestQueueFlush(install.Root());
    RequestQueueRetry(install.Root(), "2026a.orvex");
    // A flush is written as "*" and a retry as its id, one per line, in the order requested.
    EXPECT_EQ(test::ReadFile(request), "*\n2026a.orvex\n");
}

// Five events are inserted directly. The fifth has category 7, and every filter drops it, even the
// default one, so only known categories are returned.
TEST(EventLog, ReadEventsFilters) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    store.Db().ExecScript(
        "INSERT INTO aEvent (tDate, tSender, tRcpt, tSubject, tSuc, tCata, tDetail) VALUES"
        " ('2026-01-05 10:00:00', 's', 'r', 'j', 1, 0, 'sent'),"
        " ('2026-01-06 10:00:00', '', 'box', '', 0, 1, 'collect failed'),"
        " ('2026-01-07 10:00:00', '', '', '', 0, 2, 'dial failed'),"
        " ('2026-01-08 10:00:00', '', '', '', 0, 3, 'disk full'),"
        " ('2026-01-09 10:00:00', '', '', '', 0, 7, 'unknown category')");
    // Reduces each result to its detail text so the cases can compare plain string lists.
    auto details = [&store](TvkMailServer::EventFilter filter) {
        std::vector<std::string> out;
        for (const auto& e : store.ReadEvents(filter)) out.push_back(e.detail);
        return out;
    };
    struct Case {
        const char* name;
        TvkMailServer::EventFilter filter;
        std::vector<std::string> expected;
    };
    TvkMailServer::EventFilter all, sendAndSystem, failed, since, last, after;
    // categories is a bit mask shifted by the kEvent constants; going by the expected details, it
    // selects the rows with category 0 and 3.
    sendAndSystem.categories = (1u << kEventSend) | (1u << kEventSystem);
    failed.failedOnly = true;
    // since keeps rows dated at or after the given time, so the row dated exactly 2026-01-07
    // 10:00:00 is included.
    since.since = "2026-01-07 10:00:00";
    // limit keeps the newest rows but still returns them oldest first.
    last.limit = 2;
    // afterId keeps rows with a greater id. The expected result implies these inserts got ids 1 to
    // 5, so ids 4 and 5 remain, and the category-7 row is dropped.
    after.afterId = 3;
    Case cases[] = {
        {"all", all, {"sent", "collect failed", "dial failed", "disk full"}},
        {"send and system", sendAndSystem, {"sent", "disk full"}},
        {"failed", failed, {"collect failed", "dial failed", "disk full"}},
        {"since", since, {"dial failed", "disk full"}},
        {"the newest two, oldest first", last, {"dial failed", "disk full"}},
        {"after an id", after, {"disk full"}},
    };
    for (const auto& c : cases) EXPECT_EQ(details(c.filter), c.expected) << c.name;
}

}  // namespace
}  // namespace orvex
