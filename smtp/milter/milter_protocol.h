// The milter protocol (version 6) as the mail server speaks it to a filter: the
// packets' framing, the command and reply codes, and the negotiated flags.
//
// A packet is a 4-octet length in network order (counting the code), one code octet
// and the data. Strings inside the data end with a NUL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::smtp::milter {

inline constexpr std::uint32_t kVersion = 6;
// The largest packet taken from a filter; a longer length is a broken peer.
inline constexpr std::uint32_t kMaxPacket = 1024 * 1024;
// The largest body chunk sent in one packet.
inline constexpr std::size_t kMaxBodyChunk = 65535;

// Commands to the filter.
namespace command {
inline constexpr char kOptionNegotiation = 'O';
inline constexpr char kMacro = 'D';
inline constexpr char kConnect = 'C';
inline constexpr char kHelo = 'H';
inline constexpr char kMail = 'M';
inline constexpr char kRcpt = 'R';
inline constexpr char kData = 'T';
inline constexpr char kHeader = 'L';
inline constexpr char kEndOfHeaders = 'N';
inline constexpr char kBody = 'B';
inline constexpr char kEndOfBody = 'E';
inline constexpr char kQuit = 'Q';
}  // namespace command

// Replies of the filter.
namespace reply {
inline constexpr char kAccept = 'a';
inline constexpr char kContinue = 'c';
inline constexpr char kDiscard = 'd';
inline constexpr char kReject = 'r';
inline constexpr char kTempFail = 't';
inline constexpr char kReplyCode = 'y';
inline constexpr char kSkip = 's';
inline constexpr char kProgress = 'p';
inline constexpr char kAddHeader = 'h';
inline constexpr char kChangeHeader = 'm';
inline constexpr char kInsertHeader = 'i';
inline constexpr char kReplaceBody = 'b';
inline constexpr char kQuarantine = 'q';
inline constexpr char kOptionNegotiation = 'O';
}  // namespace reply

// Actions the server carries out for a filter.
namespace action {
inline constexpr std::uint32_t kAddHeaders = 0x01;
inline constexpr std::uint32_t kChangeBody = 0x02;
inline constexpr std::uint32_t kChangeHeaders = 0x10;
inline constexpr std::uint32_t kQuarantine = 0x20;
inline constexpr std::uint32_t kOffered = kAddHeaders | kChangeBody | kChangeHeaders | kQuarantine;
}  // namespace action

// Protocol steps a filter may leave out (kNo...) or take without replying (kNoReply...).
namespace step {
inline constexpr std::uint32_t kNoConnect = 0x01;
inline constexpr std::uint32_t kNoHelo = 0x02;
inline constexpr std::uint32_t kNoMail = 0x04;
inline constexpr std::uint32_t kNoRcpt = 0x08;
inline constexpr std::uint32_t kNoBody = 0x10;
inline constexpr std::uint32_t kNoHeaders = 0x20;
inline constexpr std::uint32_t kNoEndOfHeaders = 0x40;
inline constexpr std::uint32_t kNoReplyHeader = 0x80;
inline constexpr std::uint32_t kNoUnknown = 0x100;
inline constexpr std::uint32_t kNoData = 0x200;
inline constexpr std::uint32_t kSkip = 0x400;
inline constexpr std::uint32_t kNoReplyConnect = 0x1000;
inline constexpr std::uint32_t kNoReplyHelo = 0x2000;
inline constexpr std::uint32_t kNoReplyMail = 0x4000;
inline constexpr std::uint32_t kNoReplyRcpt = 0x8000;
inline constexpr std::uint32_t kNoReplyData = 0x10000;
inline constexpr std::uint32_t kNoReplyUnknown = 0x20000;
inline constexpr std::uint32_t kNoReplyEndOfHeaders = 0x40000;
inline constexpr std::uint32_t kNoReplyBody = 0x80000;
inline constexpr std::uint32_t kOffered = 0x000FF7FF;  // all of the above
}  // namespace step

struct Packet {
    char code = 0;
    std::string data;
};

// The framed packet.
std::string Frame(char code, std::string_view data);
// The data of a packet: NUL-terminated strings, appended.
void AppendString(std::string& data, std::string_view text);
void AppendUint32(std::string& data, std::uint32_t value);
std::uint32_t ReadUint32(std::string_view data);  // the first four octets; 0 when fewer

// Reads NUL-terminated strings off the front of a packet's data.
class StringReader {
public:
    explicit StringReader(std::string_view data) : rest_(data) {}
    // The next string; an unterminated tail counts as the last string.
    std::string_view Next();

private:
    std::string_view rest_;
};

}  // namespace orvex::smtp::milter
