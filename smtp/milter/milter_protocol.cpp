/*
 * Builds and reads milter packets: a 4-octet big-endian length that counts the code octet, then
 * the code and the data, whose strings end with a NUL.
 */
#include "smtp/milter/milter_protocol.h"

namespace orvex::smtp::milter {

void AppendUint32(std::string& data, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t ReadUint32(std::string_view data) {
    if (data.size() < 4) return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
    return value;
}

std::string Frame(char code, std::string_view data) {
    std::string frame;
    frame.reserve(data.size() + 5);
    // The length counts the code octet as well, so 3 data octets give a length of 4.
    AppendUint32(frame, static_cast<std::uint32_t>(data.size() + 1));
    frame += code;
    frame.append(data);
    return frame;
}

void AppendString(std::string& data, std::string_view text) {
    // The text is cut at its first NUL, so the string ends where StringReader::Next would stop.
    data.append(text.substr(0, text.find('\0')));
    data += '\0';
}

std::string_view StringReader::Next() {
    auto end = rest_.find('\0');
    std::string_view text = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    return text;
}

}  // namespace orvex::smtp::milter
