/*
 * Tests how TvqMailServer reads and rewrites the Port line of Web/conf/httpd.conf under the
 * install root, together with the NthWord splitter. The fixture writes the file's bytes exactly,
 * and GetWebPort and SetWebPort then work on that file. The cases fix which line counts, which
 * texts fail, what a rewrite keeps, and that the file's mode and directory are left as they were.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "automation/tvq_mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex::automation {
namespace {

class WebPortTest : public ::testing::Test {
protected:
    // Creates Web/conf first, because TempInstall makes only Data, then writes the bytes with no
    // newline translation.
    void Write(const std::string& content) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    orvex::test::TempInstall install;
    TvqMailServer tvq{install.Root()};
    std::filesystem::path file = install.Root() / "Web" / "conf" / "httpd.conf";
};

// Words are cut at each single blank and counted from 1. Two blanks therefore make an empty word:
// "Port  8080" has "" as word 2 and "8080" as word 3. A missing word is also "".
TEST(NthWord, CutsAtSingleBlanks) {
    EXPECT_EQ(NthWord("Port 8080", 2), "8080");
    EXPECT_EQ(NthWord("Port 8080 extra", 2), "8080");
    EXPECT_EQ(NthWord("Port  8080", 2), "");
    EXPECT_EQ(NthWord("Port  8080", 3), "8080");
    EXPECT_EQ(NthWord("Port", 2), "");
    EXPECT_EQ(NthWord("Port 8080", 1), "Port");
}

TEST_F(WebPortTest, GetWebPort) {
    struct Case {
        const char* what;
        const char* content;
        std::int32_t port;
    };
    // Only a line that starts with Port, in that exact case, is read, and only the first such
    // line. A trailing CR is dropped. A file without such a line reads as 0, not as an error.
    const Case cases[] = {
        {"Port line", "ServerName web\nPort 8080\nUser www\n", 8080},
        {"first Port line counts", "Port 81\nPort 82\n", 81},
        {"CR LF lines", "ServerName web\r\nPort 8080\r\n", 8080},
        {"no Port line", "ServerName web\nListen 80\n", 0},
        {"Port must start the line", " Port 8080\n#Port 80\n", 0},
        {"Port is case-sensitive", "port 8080\nPORT 81\n", 0},
        {"empty file", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.content);
        EXPECT_EQ(tvq.GetWebPort(), c.port);
    }
}

TEST_F(WebPortTest, PortLineWithoutANumberFails) {
    // Each of these lines starts with Port, but its second single-blank word is not a number.
    // Reading then throws instead of returning 0.
    for (const char* content : {"Port abc\n", "Port  8080\n", "Port\n", "Port\t8080\n"}) {
        SCOPED_TRACE(content);
        Write(content);
        EXPECT_THROW(tvq.GetWebPort(), std::runtime_error);
    }
    // A missing file is an error for both reading and writing, and SetWebPort does not create it.
    std::filesystem::remove(file);
    EXPECT_THROW(tvq.GetWebPort(), std::runtime_error);
    EXPECT_THROW(tvq.SetWebPort(81), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(WebPortTest, SetWebPortRewritesOnlyThePortLine) {
    struct Case {
        const char* what;
        const char* before;
        const char* after;
    };
    // SetWebPort replaces the whole first Port line, trailing comment included, with "Port <n>".
    // It keeps every other byte and each line's CR LF. With no Port line, it writes the file back
    // unchanged.
    const Case cases[] = {
        {"other lines kept", "ServerRoot \"/srv/web\"\nPort 8080\n  Indented  line \nUser www",
         "ServerRoot \"/srv/web\"\nPort 81\n  Indented  line \nUser www"},
        {"whole Port line replaced, CR LF kept", "# web\r\nPort 8080 # old\r\nUser www\r\n",
         "# web\r\nPort 81\r\nUser www\r\n"},
        {"only the first Port line", "Port 8080\nPort 9090\n", "Port 81\nPort 9090\n"},
        {"no Port line: written back unchanged", "ServerName web\nListen 80\n", "ServerName web\nListen 80\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.before);
        tvq.SetWebPort(81);
        EXPECT_EQ(orvex::test::ReadFile(file), c.after);
    }
    // The last case left the file with no Port line, so reading gives 0.
    EXPECT_EQ(tvq.GetWebPort(), 0);
    Write("Port 8080\n");
    tvq.SetWebPort(81);
    EXPECT_EQ(tvq.GetWebPort(), 81);
}

TEST_F(WebPortTest, SetWebPortKeepsTheFileModeAndRefusesBadPorts) {
    Write("Port 8080\n");
    ::chmod(file.c_str(), 0640);
    // The rewrite must keep the 0640 mode set above. The refused ports after it leave the contents
    // at 8081.
    tvq.SetWebPort(8081);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    for (std::int32_t port : {0, 65536, -80}) EXPECT_THROW(tvq.SetWebPort(port), std::invalid_argument);
    EXPECT_EQ(orvex::test::ReadFile(file), "Port 8081\n");
    // No temporary file is left beside the configuration.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace orvex::automation
