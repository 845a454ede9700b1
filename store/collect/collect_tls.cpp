/*
 * Reads one internet mailbox's collection TLS settings from System.snm in the install directory:
 * the shared CA file and the mailbox's mode. Mode words match in any case.
 */
#include "store/collect/collect_tls.h"

#include "store/ini_file.h"
#include "store/system_snm.h"
#include "store/text_util.h"

namespace orvex {

std::optional<PopTls> ParsePopTls(std::string_view text) {
    text = Trim(text);
    if (EqualsNoCase(text, "Auto")) return PopTls::Auto;
    if (EqualsNoCase(text, "STLS")) return PopTls::Stls;
    if (EqualsNoCase(text, "TLS")) return PopTls::Implicit;
    return std::nullopt;
}

CollectTls ReadCollectTls(const std::filesystem::path& root, std::string_view caption) {
    IniFile ini = IniFile::Load(root / kSystemSnm);
    CollectTls settings;
    settings.caFile = std::string(Trim(ini.Value(kCollectSection, "CaFile").value_or("")));
    // When the mailbox has no entry, the mode stays Auto. An entry that is present but unparseable
    // throws instead of falling back to Auto.
    if (auto mode = ini.Value(kCollectTlsSection, caption)) {
        auto parsed = ParsePopTls(*mode);
        if (!parsed)
            throw PopMailError("System.snm: [Collect TLS] " + std::string(caption) + "=" + *mode +
                               " is not Auto, STLS or TLS");
        settings.mode = *parsed;
    }
    return settings;
}

}  // namespace orvex
