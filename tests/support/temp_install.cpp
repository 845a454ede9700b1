/*
 * Builds and removes the scratch install most tests run against, and offers two read helpers for
 * their checks. The constructor makes a unique directory under the system temp path, adds a Data
 * subdirectory and creates Mail.dat with the schema and its first seed rows. The destructor
 * deletes the whole tree.
 */
#include "tests/support/temp_install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "store/schema.h"
#include "store/sqlite_db.h"

namespace orvex::test {

TempInstall::TempInstall() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so afterwards pattern holds the path of the directory
    // it created.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(root_ / "Data");
    Database db((root_ / "Mail.dat").string(), /*create=*/true);
    CreateSchema(db);
    SeedNewDatabase(db);
}

TempInstall::~TempInstall() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(root_, ignored);
}

std::int64_t QueryInt(TvkMailServer& store, std::string_view sql) {
    auto& q = store.Db().Prepare(sql);
    q.Bind({});
    EXPECT_TRUE(q.Step()) << sql;
    std::int64_t value = q.Int(0);
    q.Reset();
    return value;
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    // Streaming rdbuf copies every byte. A file that cannot be opened inserts nothing, so the
    // result is the empty string.
    out << in.rdbuf();
    return out.str();
}

}  // namespace orvex::test
