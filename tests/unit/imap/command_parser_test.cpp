#include <gtest/gtest.h>

#include <vector>

#include "imap/command_parser.h"
#include "imap/sequence_set.h"

namespace orvex::imap {
namespace {

TEST(ImapCommandParser, LiteralMarks) {
    struct Case {
        const char* line;
        std::optional<std::int64_t> size;
        bool nonSync;
    };
    const Case cases[] = {
        {"a APPEND INBOX {12}", 12, false}, {"a APPEND INBOX {12+}", 12, true}, {"a LOGIN {0}", 0, false},
        {"a LOGIN {}", std::nullopt, false}, {"a LOGIN {1x}", std::nullopt, false},
        {"a LOGIN {99999999999}", std::nullopt, false}, {"a NOOP", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto mark = LiteralAtEnd(c.line);
        ASSERT_EQ(mark.has_value(), c.size.has_value()) << c.line;
        if (mark) {
            EXPECT_EQ(mark->size, *c.size) << c.line;
            EXPECT_EQ(mark->nonSync, c.nonSync) << c.line;
        }
    }
}

TEST(ImapCommandParser, Arguments) {
    CommandParser p("t1 login \"a \\\"b\\\"\" {3}\r\nx y (\\Seen $Kw) rest");
    EXPECT_EQ(p.Tag(), "t1");
    EXPECT_EQ(p.Word(), "LOGIN");
    EXPECT_EQ(p.AString(), "a \"b\"");
    EXPECT_EQ(p.AString(), "x y");
    EXPECT_EQ(p.AtomList(), (std::vector<std::string>{"\\Seen", "$Kw"}));
    EXPECT_EQ(p.Atom(), "rest");
    EXPECT_TRUE(p.AtEnd());
    // A literal longer than what follows, a quoted string without its end, a bad escape.
    for (const char* bad : {"t {9}\r\nabc", "t \"abc", "t \"a\\x\""}) {
        CommandParser q(bad);
        q.Tag();
        EXPECT_FALSE(q.AString()) << bad;
    }
}

// A spooled literal is its mark and CR LF at the very end of the command; a literal
// with its octets, a mark with anything after it, or no mark at all is none.
TEST(ImapCommandParser, SpooledLiteralOnlyAtTheEnd) {
    struct Case {
        const char* command;
        std::optional<std::int64_t> size;
    };
    const Case cases[] = {
        {"a APPEND INBOX {4000000}\r\n", 4000000}, {"a APPEND INBOX {12+}\r\n", 12},
        {"a APPEND INBOX {0}\r\n", 0},            {"a APPEND INBOX {3}\r\nabc", std::nullopt},
        {"a APPEND INBOX {3}", std::nullopt},      {"a APPEND INBOX x{3}\r\n", std::nullopt},
        {"a APPEND INBOX {3}\r\n ", std::nullopt},
    };
    for (const auto& c : cases) {
        CommandParser p(c.command);
        p.Tag();
        p.Word();
        ASSERT_TRUE(p.AString()) << c.command;
        EXPECT_EQ(p.SpooledLiteral(), c.size) << c.command;
        EXPECT_EQ(p.AtEnd(), c.size.has_value()) << c.command;
    }
}

TEST(ImapSequenceSet, RangesAndStar) {
    auto set = SequenceSet::Parse("1:3,7,10:*");
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->Contains(2, 12));
    EXPECT_FALSE(set->Contains(5, 12));
    EXPECT_TRUE(set->Contains(12, 12));
    EXPECT_TRUE(SequenceSet::Parse("5:*")->Contains(3, 3));  // n:* takes in the last when n is beyond it
    EXPECT_FALSE(SequenceSet::Parse("*")->Contains(1, 0));
    for (const char* bad : {"", "0", "1:", ",1", "1,,2", "a", "4294967296", "$"}) EXPECT_FALSE(SequenceSet::Parse(bad)) << bad;
}

TEST(ImapSequenceSet, CompactText) {
    struct Case {
        std::vector<std::int64_t> numbers;
        const char* text;
    };
    for (const auto& c : {Case{{}, ""}, Case{{5}, "5"}, Case{{1, 2, 3, 7}, "1:3,7"}, Case{{9, 1, 3, 2, 3}, "1:3,9"},
                          Case{{1, 3, 5, 6}, "1,3,5:6"}, Case{{4294967294, 4294967295}, "4294967294:4294967295"}})
        EXPECT_EQ(SequenceSet::Text(c.numbers), c.text);
    // A run of a million numbers is its two ends.
    SequenceSetWriter writer;
    for (std::int64_t n = 1; n <= 1000000; ++n) writer.Add(n);
    writer.Add(1000002);
    EXPECT_EQ(writer.Text(), "1:1000000,1000002");
}

}  // namespace
}  // namespace orvex::imap
