/*
 * Converts folder names between UTF-8 and modified UTF-7, with GLib doing the UTF-16 work.
 * Encoding keeps printable ASCII, writes "&" as "&-", and writes each other run as big-endian
 * UTF-16 in base64. Decoding undoes those steps and returns nullopt at the first non-printable
 * octet, an unterminated or badly spelled run, or an odd octet count.
 */
#include "imap/mailbox_name.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "store/base64.h"

namespace orvex::imap {

namespace {

// Only octets 0x20 to 0x7e go as themselves; every control character and every octet of a
// multi-byte character is encoded.
bool Printable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

}  // namespace

std::optional<std::string> Utf8ToModifiedUtf7(std::string_view utf8) {
    // Validating first means the runs below split only between whole characters, because a
    // printable ASCII octet never appears inside a UTF-8 multi-byte sequence.
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (Printable(c)) {
            out += c == '&' ? "&-" : std::string(1, static_cast<char>(c));
            ++i;
            continue;
        }
        // A run of characters beyond printable ASCII: UTF-16 big-endian in base64 with ','
        // for '/' and no padding.
        std::size_t end = i;
        while (end < utf8.size() && !Printable(static_cast<unsigned char>(utf8[end]))) ++end;
        glong units = 0;
        // GLib allocates the UTF-16 buffer, and GFree releases it with g_free on every return
        // path.
        std::unique_ptr<gunichar2, GFree> utf16(
            g_utf8_to_utf16(utf8.data() + i, static_cast<glong>(end - i), nullptr, &units, nullptr));
        if (!utf16) return std::nullopt;
        std::string bytes;
        for (glong k = 0; k < units; ++k) {
            bytes += static_cast<char>(utf16.get()[k] >> 8);
            bytes += static_cast<char>(utf16.get()[k] & 0xff);
        }
        std::string run = Base64Encode(bytes);
        // Example: "é" (U+00E9) gives the octets 00 E9, which are "AOk=" in base64. Without the
        // padding that becomes "AOk", so the name is written "&AOk-".
        run.erase(std::remove(run.begin(), run.end(), '='), run.end());
        std::replace(run.begin(), run.end(), '/', ',');
        out += "&" + run + "-";
        i = end;
    }
    return out;
}

std::optional<std::string> ModifiedUtf7ToUtf8(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        auto c = static_cast<unsigned char>(name[i]);
        if (!Printable(c)) return std::nullopt;
        if (c != '&') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t end = name.find('-', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        // An empty run, "&-", stands for a literal ampersand.
        if (end == i + 1) {
            out += '&';
            i = end + 1;
            continue;
        }
        std::string run(name.substr(i + 1, end - i - 1));
        // Only base64 letters and digits, "+" and "," may appear. An "=" is refused, because the
        // encoder never writes padding.
        if (run.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,") != std::string::npos)
            return std::nullopt;
        std::replace(run.begin(), run.end(), ',', '/');
        auto bytes = Base64Decode(run);
        // Each UTF-16 unit takes two octets, so an empty or odd-length decode cannot be a valid
        // run.
        if (!bytes || bytes->empty() || bytes->size() % 2 != 0) return std::nullopt;
        std::basic_string<gunichar2> units;
        for (std::size_t k = 0; k < bytes->size(); k += 2)
            units += static_cast<gunichar2>((static_cast<unsigned char>((*bytes)[k]) << 8) |
                                            static_cast<unsigned char>((*bytes)[k + 1]));
        std::unique_ptr<gchar, GFree> utf8(
            g_utf16_to_utf8(units.data(), static_cast<glong>(units.size()), nullptr, nullptr, nullptr));
        if (!utf8) return std::nullopt;
        out += utf8.get();
        i = end + 1;
    }
    return out;
}

}  // namespace orvex::imap
