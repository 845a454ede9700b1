#include "smtp/message_assembler.h"

#include <gtest/gtest.h>

namespace orvex::smtp {
namespace {

using Piece = service::LineConnection::Piece;

TEST(MessageAssembler, PeriodsCountOnlyAtTheStartOfALine) {
    MessageAssembler m(1000);
    for (const Piece& p : std::vector<Piece>{{"..a", true}, {".b", true}, {"long ", false}, {"..c", false},
                                             {".", true}, {"..", true}})
        EXPECT_FALSE(m.Add(p));
    EXPECT_TRUE(m.Add({".", true}));
    ReceivedData data = m.Take();
    EXPECT_EQ(data.data, ".a\r\n.b\r\nlong ..c.\r\n.\r\n");
    EXPECT_EQ(data.size, static_cast<std::int64_t>(data.data.size()));
    EXPECT_TRUE(data.kept);
}

TEST(MessageAssembler, OnlyCrLfPeriodCrLfEndsTheData) {
    // {pieces of the data}: none of them ends it; the lone LF line ends are kept as CR LF.
    const std::vector<std::vector<Piece>> notAnEnd = {
        {{"a", true, true}, {".", true, true}},   // LF "." LF
        {{"a", true}, {".", true, true}},         // CR LF "." LF
        {{"a", true, true}, {".", true}},         // LF "." CR LF
        {{"a\r.", true}},                         // CR "." CR LF
    };
    for (const auto& pieces : notAnEnd) {
        MessageAssembler m(1000);
        for (const Piece& p : pieces) EXPECT_FALSE(m.Add(p));
        EXPECT_FALSE(m.Add({"end", true}));
        EXPECT_TRUE(m.Add({".", true}));
        EXPECT_EQ(m.Take().data.substr(0, 4), pieces.size() == 1 ? "a\r.\r" : "a\r\n.");
    }
}

TEST(MessageAssembler, DataPastTheLimitIsCountedNotHeld) {
    MessageAssembler m(10);
    EXPECT_FALSE(m.Add({"12345678", true}));  // 10 with CR LF: still held
    EXPECT_FALSE(m.Add({std::string(4096, 'x'), false}));
    EXPECT_FALSE(m.Add({"y", true}));
    EXPECT_TRUE(m.Add({".", true}));
    ReceivedData data = m.Take();
    EXPECT_FALSE(data.kept);
    EXPECT_TRUE(data.data.empty());
    EXPECT_EQ(data.size, 10 + 4096 + 1 + 2);
}

TEST(MessageAssembler, WithoutALimitNothingIsHeld) {
    MessageAssembler m(std::nullopt);
    EXPECT_FALSE(m.Add({"a", true}));
    EXPECT_TRUE(m.Add({".", true}));
    ReceivedData data = m.Take();
    EXPECT_FALSE(data.kept);
    EXPECT_EQ(data.size, 3);
}

}  // namespace
}  // namespace orvex::smtp
