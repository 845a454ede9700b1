// System.snm's [Milter] lines: what each reads as, and the lines refused with a reason.
#include <gtest/gtest.h>

#include <fstream>

#include "store/system_snm.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

TEST(SystemSnmMilter, LinesReadAsTheirFilters) {
    // A case gives one line's value and, when good, the address, connect, command and body seconds
    // and down behaviour it must read as; bad cases leave the rest zero.
    struct Case {
        const char* value;
        bool good;
        std::string address;
        int connect, command, body;
        bool acceptWhenDown;
    } cases[] = {
        {"inet:127.0.0.1:11332", true, "inet:127.0.0.1:11332", 5, 10, 30, false},
        {"  unix:/run/filter.sock   down=accept ", true, "unix:/run/filter.sock", 5, 10, 30, true},
        {"inet:[::1]:8891 connect=1 command=2 body=3600 down=tempfail", true, "inet:[::1]:8891", 1, 2, 3600, false},
        {"127.0.0.1:11332", false, "", 0, 0, 0, false},
        {"", false, "", 0, 0, 0, false},
        {"inet:127.0.0.1:11332 body=0", false, "", 0, 0, 0, false},
        {"inet:127.0.0.1:11332 body=3601", false, "", 0, 0, 0, false},
        {"inet:127.0.0.1:11332 down=maybe", false, "", 0, 0, 0, false},
        {"inet:127.0.0.1:11332 speed=9", false, "", 0, 0, 0, false},
    };
    // With no keys a filter gets 5, 10 and 30 seconds and does not accept when down; body=0 and
    // body=3601 are refused, so body seconds run 1 to 3600 here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string problem;
        // The name comes in with blanks around it and must come back trimmed, and each refusal
        // must name it as "milter rspamd: ".
        auto filter = ParseMilterLine(" rspamd ", c.value, problem);
        ASSERT_EQ(filter.has_value(), c.good) << problem;
        if (!c.good) {
            EXPECT_NE(problem.find("milter rspamd: "), std::string::npos) << problem;
            continue;
        }
        EXPECT_EQ(filter->name, "rspamd");
        EXPECT_EQ(filter->address, c.address);
        EXPECT_EQ(filter->connectSeconds, c.connect);
        EXPECT_EQ(filter->commandSeconds, c.command);
        EXPECT_EQ(filter->bodySeconds, c.body);
        EXPECT_EQ(filter->acceptWhenDown, c.acceptWhenDown);
    }
}

TEST(SystemSnmMilter, ReaderKeepsFileOrderAndSaysWhatItLeftOut) {
    test::TempInstall install;
    // broken=tcp:x is refused because its address is neither inet: nor unix:, and reading goes on
    // past it.
    std::ofstream(install.Root() / kSystemSnm) << "[Milter]\nspam=inet:127.0.0.1:11332\nbroken=tcp:x\n"
                                                  "virus=unix:/run/clamav-milter.sock down=accept\n";
    SystemSnm snm = ReadSystemSnm(install.Root());
    // Two of three lines are kept, in the order the file gives them, and the refused one leaves
    // exactly one problem text.
    ASSERT_EQ(snm.milters.size(), 2u);
    EXPECT_EQ(snm.milters[0].name, "spam");
    EXPECT_EQ(snm.milters[1].name, "virus");
    EXPECT_EQ(snm.milterProblems,
              std::vector<std::string>{"milter broken: the address is inet:HOST:PORT or unix:PATH"});
}

}  // namespace
}  // namespace orvex
