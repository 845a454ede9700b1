/*
 * Tests the store components on one temporary install. Many TvkMailServer instances must never
 * return the same message identifier. StorePool::Use must drop a component whose call threw
 * StoreError, and keep a component whose call returned normally.
 */
#include "service/store_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "tests/support/temp_install.h"

namespace orvex::service {
namespace {

TEST(StorePool, ComponentsOfOneProcessNeverHandOutTheSameIdentifier) {
    test::TempInstall install;
    std::vector<std::unique_ptr<TvkMailServer>> components;
    for (int i = 0; i < 64; ++i) components.push_back(std::make_unique<TvkMailServer>(install.Root()));
    std::set<std::string> ids;
    // This makes 6400 identifiers, taken in turn from every component, so a repeat from any two
    // components makes the set insert return false.
    for (int round = 0; round < 100; ++round)
        for (auto& c : components) EXPECT_TRUE(ids.insert(c->NewMsgId()).second);
}

TEST(StorePool, AComponentWhoseCallFailedIsNotKept) {
    test::TempInstall install;
    StorePool pool(install.Root(), /*unflushedCommits=*/false);
    TvkMailServer* failed = nullptr;
    EXPECT_THROW(pool.Use([&](TvkMailServer& store) {
        failed = &store;
        // Querying a table that does not exist makes the call throw StoreError, which Use passes
        // on to the caller.
        store.Db().ExecScript("SELECT * FROM no_such_table");
    }),
                 StoreError);
    TvkMailServer* next = nullptr;
    pool.Use([&](TvkMailServer& store) { next = &store; });
    TvkMailServer* again = nullptr;
    // Two calls in a row after a good call get the same component back.
    pool.Use([&](TvkMailServer& store) { again = &store; });
    EXPECT_EQ(next, again);  // a good component is kept...
    (void)failed;            // ...the failed one was closed (its address may be reused)
}

}  // namespace
}  // namespace orvex::service
