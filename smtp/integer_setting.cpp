/*
 * Turns a parameter's text into an integer, throwing with the text quoted when StrictToInt rejects
 * it.
 */
#include "smtp/integer_setting.h"

#include <stdexcept>
#include <string>

#include "store/text_util.h"

namespace orvex::smtp {

std::int64_t IntegerSetting(std::string_view text) {
    if (auto value = StrictToInt(text)) return *value;
    throw std::runtime_error("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace orvex::smtp
