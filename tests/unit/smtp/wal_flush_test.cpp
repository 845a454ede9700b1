/*
 * Tests WalFlusher on the install's Mail.dat. Eight threads insert through a StorePool and flush
 * after every insert; all 200 rows must then be visible to a fresh reader. A missing WAL file
 * leaves nothing to do, and a directory in its place makes Flush throw std::runtime_error.
 */
#include "store/wal_flush.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service/store_pool.h"
#include "tests/support/temp_install.h"

namespace orvex::smtp {
namespace {

TEST(WalFlusher, ConcurrentCommitsAreFlushedAndVisible) {
    test::TempInstall install;
    WalFlusher flusher(install.Root() / "Mail.dat");
    service::StorePool pool(install.Root(), /*unflushedCommits=*/true);
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Thread t writes values "w" + (t*100+i) for i 0 to 24, so threads 0 to 7 write 200
            // distinct values.
            for (std::int64_t i = 0; i < 25; ++i) {
                try {
                    pool.Use([&](TvkMailServer& store) {
                        store.Db().Prepare("INSERT INTO aWatch (tMail) VALUES (?1)")
                            .Bind({std::string_view("w" + std::to_string(t * 100 + i))})
                            .Run();
                    });
                    flusher.Flush();
                } catch (const std::exception&) {
                    // Exceptions are counted inside the threads and checked once all threads have
                    // joined.
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // A separate store opened after the joins must see every committed row.
    TvkMailServer reader(install.Root());
    auto& count = reader.Db().Prepare("SELECT COUNT(*) FROM aWatch");
    count.Bind({});
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.Int(0), 200);
    count.Reset();
}

TEST(WalFlusher, NoWalFileMeansNothingIsLeftToFlush) {
    test::TempInstall install;  // no connection open: no WAL file
    WalFlusher flusher(install.Root() / "Mail.dat");
    EXPECT_NO_THROW(flusher.Flush());
}

TEST(WalFlusher, AFailedFlushIsReported) {
    test::TempInstall install;
    // A directory where the WAL file should be cannot be flushed as one.
    std::filesystem::create_directory(install.Root() / "Mail.dat-wal");
    WalFlusher flusher(install.Root() / "Mail.dat");
    EXPECT_THROW(flusher.Flush(), std::runtime_error);
}

}  // namespace
}  // namespace orvex::smtp
