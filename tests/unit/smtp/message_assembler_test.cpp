#include "smtp/message_assembler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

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
    EXPECT_EQ(data.data.View(), ".a\r\n.b\r\nlong ..c.\r\n.\r\n");
    EXPECT_EQ(data.size, data.data.Size());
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
        EXPECT_EQ(m.Take().data.View().substr(0, 4), pieces.size() == 1 ? "a\r.\r" : "a\r\n.");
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

// A large message waits in a temporary file without a name: the session holds no more
// than the buffer in memory, the data reads back whole, and no file stays behind.
TEST(MessageAssembler, ALargeMessageHoldsOnlyASmallBufferInMemory) {
    auto dir = std::filesystem::temp_directory_path() / ("orvex-spool-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string expected;
    std::size_t mostHeld = 0;
    {
        MessageAssembler m(100'000'000, dir);
        for (int i = 0; i < 4000; ++i) {
            std::string line = std::to_string(i) + std::string(1000, static_cast<char>('a' + i % 26));
            EXPECT_FALSE(m.Add({line, true}));
            expected += line + "\r\n";
            mostHeld = std::max(mostHeld, m.MemoryHeld());
        }
        EXPECT_TRUE(m.Add({".", true}));
        ReceivedData data = m.Take();
        EXPECT_TRUE(data.kept);
        EXPECT_EQ(data.size, static_cast<std::int64_t>(expected.size()));
        EXPECT_TRUE(data.data.View() == expected);
        EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
    EXPECT_LE(mostHeld, service::SpooledData::kMemoryBytes);
    std::filesystem::remove_all(dir);
}

// A spool that cannot take the data (here a file size limit, as a full disk would) ends
// nothing early: the data is read to its "." line, then refused with the reason, and the
// next message is read as if nothing had happened.
TEST(MessageAssembler, ASpoolThatFailsRefusesTheMessageButReadsItToItsEnd) {
    auto dir = std::filesystem::temp_directory_path() / ("orvex-spool-full-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 16 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);

    MessageAssembler m(100'000'000, dir);
    std::string line(1000, 'x');
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) ended = m.Add({line, true});
    EXPECT_FALSE(ended);
    EXPECT_TRUE(m.Add({".", true}));
    ReceivedData data = m.Take();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_FALSE(data.kept);
    EXPECT_EQ(data.size, 200 * 1002);
    EXPECT_NE(data.lostReason.find("large"), std::string::npos) << data.lostReason;  // EFBIG's text
    EXPECT_LE(m.MemoryHeld(), service::SpooledData::kMemoryBytes);

    MessageAssembler next(100'000'000, dir);
    EXPECT_FALSE(next.Add({"Subject: after", true}));
    EXPECT_TRUE(next.Add({".", true}));
    EXPECT_TRUE(next.Take().data.View() == "Subject: after\r\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvex::smtp
