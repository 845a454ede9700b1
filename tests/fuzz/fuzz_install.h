// What the fuzz targets that drive a store share: one install directory for the whole
// process (a fresh Mail.dat costs far more than a run), and the input read as lines the
// way the services' connections read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "store/mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex::fuzz {

// The process's install directory, made at the first call. It lives under /dev/shm
// when TMPDIR is not set and that exists, so that the message files' fsyncs cost nothing.
orvex::test::TempInstall& Install();

// Deletes every stored and queued message with its file.
void RemoveAllMessages(TvkMailServer& store);

// Stops the process with a message when a property of the code under test fails; libFuzzer
// keeps the input as a crash.
void Require(bool condition, std::string_view what, std::string_view detail);

// Reads the input as a connection does: lines end with LF, a CR right before it is
// dropped, and a line longer than kMaxLine is reported as too long. Text after the last
// LF is an unfinished line: the peer closed, so it is never read.
class LineReader {
public:
    explicit LineReader(std::span<const std::uint8_t> input)
        : rest_(reinterpret_cast<const char*>(input.data()), input.size()) {}

    struct Line {
        std::string_view text;
        bool tooLong = false;
    };
    std::optional<Line> NextLine();

    // Message data: a line in pieces of at most kMaxLine octets, never splitting a CR LF.
    struct Piece {
        std::string_view text;
        bool lineEnd = false;
    };
    std::optional<Piece> NextPiece();

private:
    std::string_view rest_;
};

}  // namespace orvex::fuzz
