// Fuzzes the readers of the key=value files beside the programs: the INI reader of
// MailServer.snm (with its [rDate] stamps) and System.snm (through ReadSystemSnm too),
// the Root= reader of /etc/orvex/orvex.conf and the nameserver lines of resolv.conf, all
// given the input as their file. What the INI reader makes of a file, written out, must
// read back the same; a stamp that reads as a date is written back as the same date.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "store/ini_file.h"
#include "smtp/outbound/mx_resolver.h"
#include "store/system_snm.h"
#include "store/install_root.h"
#include "tests/fuzz/fuzz_install.h"
#include "tests/fuzz/require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    std::string_view input(reinterpret_cast<const char*>(data), size);

    IniFile ini = IniFile::Parse(input);
    std::string text = ini.Text();
    fuzz::Require(IniFile::Parse(text).Text() == text, "an INI file written out reads back the same", input);
    for (const auto& domain : ini.Keys("rDate")) {
        auto value = ini.Value("rDate", domain);
        fuzz::Require(value.has_value(), "every key listed has a value", input);
        if (auto day = ParseCacheDate(*value))
            fuzz::Require(ParseCacheDate(FormatCacheDate(*day)) == day, "a cache date reads back the same", *value);
    }

    const auto root = fuzz::Install().Root();
    const auto file = root / kSystemSnm;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << input;
    ReadSystemSnm(root);
    ReadConfigValue(file, "Root");
    DnsServerList(SystemSnm{}, file);
    return 0;
}
