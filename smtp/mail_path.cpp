#include "smtp/mail_path.h"

#include "store/text_util.h"

namespace orvex::smtp {

std::optional<std::string> ParseMailPath(std::string_view text) {
    text = Trim(text);
    if (auto open = text.find('<'); open != std::string_view::npos) {
        auto close = text.find('>', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(Trim(text.substr(open + 1, close - open - 1)));
    }
    return std::string(text.substr(0, text.find_first_of(" \t")));
}

}  // namespace orvex::smtp
