#include "smtp/mail_path.h"

#include "store/text_util.h"

namespace orvex::smtp {

namespace {
// A control character (a lone CR above all) would travel into the stored rows, the
// replies that echo the address and the commands sent to the next server.
bool HasControl(std::string_view address) {
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}
}  // namespace

std::optional<std::string> ParseMailPath(std::string_view text) {
    text = Trim(text);
    std::string_view address;
    if (auto open = text.find('<'); open != std::string_view::npos) {
        auto close = text.find('>', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        address = Trim(text.substr(open + 1, close - open - 1));
    } else {
        address = text.substr(0, text.find_first_of(" \t"));
    }
    if (HasControl(address)) return std::nullopt;
    return std::string(address);
}

}  // namespace orvex::smtp
