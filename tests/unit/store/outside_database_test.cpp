// Outside database files: the bound on the work of a connection's statements, and the
// refusal of files whose schema runs code.
#include <gtest/gtest.h>

#include "store/outside_database.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

// A recursive count of 1000 rows finishes under a cap of ten million, while one with no stop
// condition is cut off with StoreError and leaves Exceeded true.
TEST(WorkBound, EndsAnEndlessQueryAndLetsSmallOnesRun) {
    Database db(":memory:", true);
    WorkBound bound(db.Handle(), 10'000'000);
    auto& small = db.Prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                             "SELECT COUNT(*) FROM n");
    ASSERT_TRUE(small.Step());
    EXPECT_EQ(small.Int(0), 1000);
    small.Reset();
    EXPECT_FALSE(bound.Exceeded());
    auto& endless = db.Prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n");
    EXPECT_THROW(endless.Step(), StoreError);
    EXPECT_TRUE(bound.Exceeded());
}

TEST(OutsideDatabase, OpensReadOnlyAndRefusesCode) {
    test::TempInstall install;
    auto file = install.Root() / "outside.db";
    // Creates the file with a single table aDomain holding one row; each script here ends by
    // switching the journal to DELETE mode.
    Database(file.string(), true)
        .ExecScript("CREATE TABLE aDomain (tDomain TEXT); INSERT INTO aDomain VALUES ('a.example');"
                    "PRAGMA journal_mode=DELETE");
    {
        OutsideDatabase outside(file, {"aDomain"});
        // Read-only and defensive: no write and no schema change reaches the file.
        for (const char* sql : {"INSERT INTO aDomain VALUES ('b.example')", "PRAGMA writable_schema=ON; "
                                                                              "UPDATE sqlite_master SET sql = ''"})
            EXPECT_NE(sqlite3_exec(outside.Handle(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    // plant is the schema object added to the file, reason the text the refusal must contain.
    struct Case {
        const char* plant;
        const char* reason;
    } cases[] = {
        {"CREATE VIEW v AS SELECT 1", "view (v)"},
        {"CREATE TRIGGER t AFTER INSERT ON aDomain BEGIN SELECT 1; END", "trigger (t)"},
        {"CREATE TABLE other (x)", "unknown table (other)"},
    };
    for (const auto& c : cases) {
        // With the extra view, trigger or table in place, opening with aDomain as the only allowed
        // table must throw.
        Database(file.string(), false).ExecScript(std::string(c.plant) + "; PRAGMA journal_mode=DELETE");
        try {
            OutsideDatabase outside(file, {"aDomain"});
            ADD_FAILURE() << c.plant << ": opened";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // The planted object is dropped again so the next case starts from the single-table file.
        Database(file.string(), false)
            .ExecScript("DROP VIEW IF EXISTS v; DROP TRIGGER IF EXISTS t; DROP TABLE IF EXISTS other; "
                        "PRAGMA journal_mode=DELETE");
    }
}

}  // namespace
}  // namespace orvex
