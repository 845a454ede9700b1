// Writing a file the administrator asked for (an exported message or event list).
#pragma once

#include <string>

namespace orvex::console {

// Writes the bytes to the file, replacing it; throws "cannot write <file>: <reason>".
void WriteTextFile(const std::string& file, const std::string& text);

}  // namespace orvex::console
