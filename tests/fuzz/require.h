// The fuzz targets' check of a property of the code under test.
#pragma once

#include <string_view>

namespace orvex::fuzz {

// Stops the process with a message when the property fails; libFuzzer keeps the input
// as a crash. detail: the text that shows it (a reply, the input).
void Require(bool condition, std::string_view what, std::string_view detail);

}  // namespace orvex::fuzz
