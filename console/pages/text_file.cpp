/*
 * Writes the string's bytes to the file, truncating it first, and turns a failed open, write or
 * close into one runtime_error carrying the errno text.
 */
#include "console/pages/text_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace orvex::console {

void WriteTextFile(const std::string& file, const std::string& text) {
    // Cleared so that a failure which sets no errno reports EIO instead of an older error.
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file + ": " + std::strerror(errno ? errno : EIO));
}

}  // namespace orvex::console
