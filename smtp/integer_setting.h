// Number parameters read where the service needs an integer.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvex::smtp {

// The strict integer value of a number parameter. Throws std::runtime_error
// "'TEXT' is not a valid integer value" when the text is not one (an empty text too).
std::int64_t IntegerSetting(std::string_view text);

}  // namespace orvex::smtp
