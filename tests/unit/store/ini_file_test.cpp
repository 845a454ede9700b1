// The one key=value reader: comments, sections, IPv6 keys and the lines it cannot read.
#include <gtest/gtest.h>

#include "store/ini_file.h"
#include "store/install_root.h"
#include "tests/support/temp_install.h"

#include <fstream>

namespace orvex {
namespace {

TEST(IniFile, CommentsAfterABlankEndTheValue) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    } cases[] = {
        {"HostServers=N ; leave the host's servers out", "HostServers", "N"},
        {"SmtpPort=2525\t# test port", "SmtpPort", "2525"},
        {"Script=/opt/a;b/dial", "Script", "/opt/a;b/dial"},  // no blank before ';': part of the value
        {"Host=h#1", "Host", "h#1"},
        {"[::1]:5353=1          ; IPv6 with port", "[::1]:5353", "1"},
        {"[2001:db8::53]:53=1", "[2001:db8::53]:53", "1"},
        {"Empty= ; nothing", "Empty", ""},
    };
    for (const auto& c : cases) {
        IniFile ini = IniFile::Parse(std::string("[S]\n") + c.line + "\n");
        EXPECT_TRUE(ini.Problems().empty()) << c.line;
        EXPECT_EQ(ini.Keys("S"), std::vector<std::string>{c.key}) << c.line;
        EXPECT_EQ(ini.Value("S", c.key).value_or("(none)"), c.value) << c.line;
    }
}

TEST(IniFile, UnreadableLinesAreReportedWithTheirNumbers) {
    IniFile ini = IniFile::Parse("# header\nRoot=/srv/orvex\n[DNS Server]\n192.0.2.1\n =x\n; fine\n[Resolver] ; c\n"
                                 "HostServers=N\n");
    ASSERT_EQ(ini.Problems().size(), 2u);
    EXPECT_EQ(ini.Problems()[0].line, 4);
    EXPECT_NE(ini.Problems()[0].text.find("192.0.2.1"), std::string::npos);
    EXPECT_EQ(ini.Problems()[1].line, 5);
    // Keys before the first section live in the unnamed one; the rest is read as usual.
    EXPECT_EQ(ini.Value("", "root").value_or(""), "/srv/orvex");
    EXPECT_TRUE(ini.Keys("DNS Server").empty());
    EXPECT_EQ(ini.Value("resolver", "HostServers").value_or(""), "N");
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"", "DNS Server", "Resolver"}));
}

TEST(IniFile, WrittenOutEveryKeyStaysInItsSection) {
    // "[]" names the unnamed section, whose keys have no header: written after another
    // section they would have read back as that section's.
    struct Case {
        const char* text;
        const char* section;
        const char* key;
    } cases[] = {
        {"[a]\r\nx=1\r\n[]\r\ny=2\r\n", "", "y"},
        {"[a]\r\nx=1\r\n[]\r\ny=2\r\n", "a", "x"},
        {"y=2\r\n[a]\r\nx=1\r\n", "", "y"},
    };
    for (const auto& c : cases) {
        IniFile again = IniFile::Parse(IniFile::Parse(c.text).Text());
        EXPECT_EQ(again.Keys(c.section), std::vector<std::string>{c.key}) << c.text;
    }
    // An unnamed section without keys leaves nothing behind, so the text is stable.
    std::string text = IniFile::Parse("[rDate]\r\nk=v\r\n[]\r\n").Text();
    EXPECT_EQ(IniFile::Parse(text).Text(), text);
}

TEST(IniFile, ConfigValueOfASectionlessFile) {
    test::TempInstall install;
    auto conf = install.Root() / "orvex.conf";
    std::ofstream(conf) << "# the install directory\nRoot=/srv/orvex   # moved in May\n";
    EXPECT_EQ(ReadConfigValue(conf, "root").value_or(""), "/srv/orvex");
    EXPECT_FALSE(ReadConfigValue(conf, "Other"));
    EXPECT_FALSE(ReadConfigValue(install.Root() / "missing.conf", "Root"));
}

}  // namespace
}  // namespace orvex
