/*
 * Tests CollectionRun, which collects each ISP mailbox row on worker threads counted by a
 * WorkerCount. The first test holds every scripted POP3 session until a release file exists. With
 * seven mailboxes, six workers start at once and Run stays blocked until the seventh gets a slot.
 * The second test shows that Run returns without waiting for its workers and that receive events
 * (aEvent category 1) are written even when every worker fails.
 */
#include "smtp/collect/collection_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "store/cipher.h"
#include "store/mail_server.h"
#include "tests/support/temp_install.h"
#include "tests/support/wait_until.h"
#include "tests/unit/collect/pop3_script.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using test::Pop3Script;
using test::WaitUntil;

// Counts the log lines that match exactly.
int Count(const std::vector<std::string>& log, const std::string& line) {
    return static_cast<int>(std::count(log.begin(), log.end(), line));
}

std::vector<std::string> ReceiveEvents(TvkMailServer& store) {
    std::vector<std::string> details;
    auto& q = store.Db().Prepare("SELECT tDetail FROM aEvent WHERE tCata = 1 ORDER BY ID");
    q.Bind({});
    while (q.Step()) details.push_back(q.Text(0));
    q.Reset();
    return details;
}

TEST(CollectionRun, SevenMailboxesStartSixWorkersAtOnce) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    store.Db().ExecScript("INSERT INTO aDomain (tDomain) VALUES ('office.example');"
                          "INSERT INTO aLocalBox (MailBox, tSize) VALUES ('box@office.example', 10);");
    auto hold = install.Root() / "release";
    // hold_file keeps each server session waiting until that file exists, which keeps the workers
    // busy until the release step below.
    Pop3Script server(R"({"hold_file": ")" + hold.string() + R"(", "messages": [{"uidl": "u1", "lines": ["x"]}]})");
    // Passwords are stored encrypted with kMailboxKey; the "PASS secret" count below shows that
    // each worker decrypts its password.
    std::string password = EncryptText("secret", kMailboxKey);
    std::string pop3Server = "127.0.0.1:" + std::to_string(server.Port());
    // Only the seventh box sets tRemain, through i == 7.
    for (int i = 1; i <= 7; ++i) {
        std::string caption = "ISP " + std::to_string(i);
        store.Db()
            .Prepare("INSERT INTO aInetBox (tCaption, tPop3Server, tUser, tPasswd, tLocalBox, tRemain) "
                     "VALUES (?1, ?2, 'user', ?3, 'box@office.example', ?4)")
            .Bind({std::string_view(caption), std::string_view(pop3Server), std::string_view(password),
                   std::int64_t{i == 7}})
            .Run();
    }

    WorkerCount workers;
    CollectionRun run(install.Root(), workers);
    auto finished = std::async(std::launch::async, [&run] { run.Run(); });
    ASSERT_TRUE(WaitUntil([&] { return Count(server.Log(), "CONNECT") == 6; }));
    // Half a second for a seventh connect to show in the log, if one were coming.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Count(server.Log(), "CONNECT"), 6);  // the seventh waits for a slot
    EXPECT_EQ(workers.Running(), 6);
    // Run is still blocked, waiting for a slot for the seventh mailbox.
    EXPECT_EQ(finished.wait_for(0s), std::future_status::timeout);
    // Only the start event so far; Run has not yet handed out every mailbox.
    EXPECT_EQ(ReceiveEvents(store), std::vector<std::string>{"Recieve"});

    // Creating the file releases the held sessions and frees worker slots.
    std::ofstream(hold) << "";
    ASSERT_EQ(finished.wait_for(15s), std::future_status::ready);
    finished.get();
    // Run can return before its last workers end, so the test waits for them before reading the
    // log.
    ASSERT_TRUE(WaitUntil([&] { return workers.Running() == 0; }));
    auto log = server.Log();
    EXPECT_EQ(Count(log, "CONNECT"), 7);
    EXPECT_EQ(Count(log, "PASS secret"), 7);
    // Only the seventh keeps its mail at the ISP, with its UIDL file.
    EXPECT_TRUE(std::filesystem::exists(install.DataDir() / "ISP 7"));
    for (int i = 1; i <= 6; ++i) EXPECT_FALSE(std::filesystem::exists(install.DataDir() / ("ISP " + std::to_string(i))));
    auto events = ReceiveEvents(store);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "Recieve");
    EXPECT_NE(std::find(events.begin(), events.end(), "Recieved"), events.end());
}

TEST(CollectionRun, EventsAreWrittenEvenWhenEveryWorkerFails) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    // The box points at a loopback port with nothing listening, so its worker fails at once.
    store.Db().ExecScript("INSERT INTO aInetBox (tCaption, tPop3Server, tUser, tLocalBox) "
                          "VALUES ('dead', '127.0.0.1:" + std::to_string(Pop3Script::UnusedPort()) + "', 'u', 'b@x')");
    WorkerCount workers;
    CollectionRun run(install.Root(), workers);
    run.Run();
    // Three receive events are expected: the start event, the connection error and the end event.
    ASSERT_TRUE(WaitUntil([&] { return workers.Running() == 0 && ReceiveEvents(store).size() == 3; }));
    auto events = ReceiveEvents(store);
    EXPECT_EQ(events[0], "Recieve");
    // The run does not wait for its workers: a worker that fails at once may write its
    // event before the run writes "Recieved".
    std::sort(events.begin() + 1, events.end());
    EXPECT_EQ(events[1], "Connection refused");
    EXPECT_EQ(events[2], "Recieved");
}

}  // namespace
}  // namespace orvex
