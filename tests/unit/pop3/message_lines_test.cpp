#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pop3/message_lines.h"

namespace orvex::pop3 {
namespace {

// n lines "l1".."ln" joined with CR LF, with the given lines replaced.
std::string Numbered(int n, const std::vector<std::pair<int, std::string>>& replaced = {}) {
    std::string out;
    for (int i = 1; i <= n; ++i) {
        std::string line = "l" + std::to_string(i);
        for (const auto& [at, text] : replaced)
            if (at == i) line = text;
        out += line + "\r\n";
    }
    return out;
}

TEST(MessageLines, StuffingAndLineEnds) {
    struct Case {
        std::string text, wire;
    };
    const std::vector<Case> cases = {
        {"a\r\n..\r\n.\r\n.x\r\nx.\r\n", "a\r\n...\r\n..\r\n..x\r\nx.\r\n"},
        {"bare\nlf\rcr\r\nlast", "bare\r\nlf\r\ncr\r\nlast\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StuffedLines(c.text), c.wire) << c.text;
}

TEST(MessageLines, TopHeadRule) {
    struct Case {
        const char* name;
        std::string text;
        int lines;  // head lines sent, before the added empty line
    };
    const std::vector<Case> cases = {
        {"blank before line ten does not end the head", Numbered(14, {{3, ""}, {12, ""}}), 12},
        {"blank on line ten ends it", Numbered(14, {{10, ""}}), 10},
        {"a line of blanks counts as blank", Numbered(14, {{11, "   "}}), 11},
        {"no blank line from line ten on: everything", Numbered(14, {{2, ""}}), 14},
        {"short message: everything", Numbered(4, {{2, ""}}), 4},
    };
    for (const auto& c : cases) {
        std::string expected;
        std::string text = c.text;
        for (int i = 0; i < c.lines; ++i) {
            auto end = text.find("\r\n");
            expected += text.substr(0, end + 2);
            text.erase(0, end + 2);
        }
        EXPECT_EQ(TopLines(c.text), expected + "\r\n") << c.name;
    }
    EXPECT_EQ(TopLines(".a\r\nb\r\n"), "..a\r\nb\r\n\r\n");
}

}  // namespace
}  // namespace orvex::pop3

namespace orvex::pop3 {
namespace {

// A message read from its file in pieces gives the same lines wherever the pieces
// split it: inside a CR LF, right before a period, inside the head's blank line.
TEST(MessageLines, PiecesSplitAnywhereGiveTheSameLines) {
    const std::string text = Numbered(12, {{2, ".dot"}, {3, ""}, {11, "  "}}) + "cr\rlf\nlast";
    for (auto mode : {LineStuffer::Mode::kWhole, LineStuffer::Mode::kHead}) {
        std::string whole = mode == LineStuffer::Mode::kWhole ? StuffedLines(text) : TopLines(text);
        for (std::size_t size = 1; size <= 7; ++size) {
            LineStuffer stuffer(mode);
            std::string out;
            for (std::size_t at = 0; at < text.size() && stuffer.Add(std::string_view(text).substr(at, size), out);)
                at += size;
            stuffer.Finish(out);
            EXPECT_EQ(out, whole) << "pieces of " << size;
        }
    }
}

}  // namespace
}  // namespace orvex::pop3
