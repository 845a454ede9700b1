// orvexctl dkim: the DKIM signing keys of the local domains.
#include <ctime>
#include <iostream>
#include <optional>

#include "store/dkim_keys.h"
#include "store/text_util.h"
#include "tools/orvexctl/command.h"
#include "tools/orvexctl/json_output.h"

namespace orvexctl {
namespace {

constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] dkim keygen DOMAIN [--selector NAME] [--algorithm rsa|ed25519]\n"
    "       orvexctl [--root DIR] dkim list [--json]\n\n"
    "keygen makes a signing key for DOMAIN (RSA 2048-bit unless --algorithm ed25519) and\n"
    "writes it to dkim/DOMAIN/SELECTOR.ALGORITHM.key in the install directory (mode 0600;\n"
    "run as root, the file goes to the install directory's owner). The selector is\n"
    "ALGORITHM and the date (rsa-20261213) unless given. It prints the TXT record to\n"
    "publish. The SMTP service signs with the newest key of each algorithm from its next\n"
    "start: publish the record first. A domain with keys of both algorithms gets both\n"
    "signatures. list shows every key; 'in use' marks those the service signs with.\n";

int Keygen(const Context& ctx) {
    const auto& a = ctx.args;
    if (a.size() < 2) throw UsageError("missing domain; see 'orvexctl dkim --help'");
    // The domain is trimmed and lowercased before any check, so "Example.COM " is stored as
    // "example.com".
    std::string domain = orvex::ToLower(orvex::Trim(a[1]));
    std::optional<std::string> selector;
    orvex::DkimAlgorithm algorithm = orvex::DkimAlgorithm::Rsa;
    // Options start after the domain; a repeated option keeps its last value, and an option
    // without a following word is a bad argument.
    for (size_t i = 2; i < a.size(); ++i) {
        if (a[i] == "--selector" && i + 1 < a.size()) {
            selector = a[++i];
        } else if (a[i] == "--algorithm" && i + 1 < a.size()) {
            auto parsed = orvex::ParseDkimAlgorithm(a[++i]);
            if (!parsed) throw UsageError("unknown algorithm '" + a[i] + "' (rsa or ed25519)");
            algorithm = *parsed;
        } else {
            throw UsageError("bad argument '" + a[i] + "'; see 'orvexctl dkim --help'");
        }
    }
    // The domain is checked after the options, so a bad option is reported before a bad domain.
    if (!orvex::IsDkimDomainName(domain)) throw UsageError("not a domain name: '" + a[1] + "'");
    // value_or evaluates its argument, so the dated default is built even when --selector was
    // given; a given selector is still checked below.
    std::string chosen = selector.value_or(orvex::DefaultDkimSelector(algorithm, std::time(nullptr)));
    if (!orvex::IsDkimSelector(chosen)) throw UsageError("not a selector (letters, digits and hyphens): '" + chosen + "'");
    orvex::DkimKeyFile file = orvex::GenerateDkimKey(ctx.Root(), domain, chosen, algorithm);
    // The record is built from the key loaded back from the written file, not from memory.
    std::string record = orvex::DkimKeyRecord(orvex::LoadDkimKey(file), algorithm);
    std::cout << "wrote " << file.path.string() << "\npublish this TXT record:\n"
              << orvex::DkimZoneLine(file, record) << '\n';
    return 0;
}

int List(const Context& ctx) {
    bool json = false;
    // Every word after "list" must be --json; repeating it is allowed.
    for (size_t i = 1; i < ctx.args.size(); ++i) {
        if (ctx.args[i] != "--json") throw UsageError("bad argument '" + ctx.args[i] + "'");
        json = true;
    }
    std::filesystem::path root = ctx.Root();
    auto inUse = orvex::DkimKeysInUse(root);
    // A key counts as in use when DkimKeysInUse returns an entry with the same path.
    auto used = [&inUse](const orvex::DkimKeyFile& key) {
        for (const auto& u : inUse)
            if (u.path == key.path) return true;
        return false;
    };
    Json out = Json::array();
    for (const auto& key : orvex::ListDkimKeys(root)) {
        std::string record;
        // A key that fails to load or render does not stop the listing: its record becomes
        // "unreadable: " plus the error, which only the JSON output shows.
        try {
            record = orvex::DkimKeyRecord(orvex::LoadDkimKey(key), key.algorithm);
        } catch (const std::exception& e) {
            record = std::string("unreadable: ") + e.what();
        }
        if (json) {
            out.push_back({{"domain", key.domain}, {"selector", key.selector},
                           {"algorithm", std::string(orvex::DkimAlgorithmName(key.algorithm))},
                           {"in_use", used(key)}, {"file", key.path.string()},
                           {"name", orvex::DkimRecordName(key)}, {"record", record}});
        } else {
            std::cout << key.domain << '\t' << key.selector << '\t' << orvex::DkimAlgorithmName(key.algorithm) << '\t'
                      << (used(key) ? "in use" : "not used") << '\t' << orvex::DkimRecordName(key) << '\n';
        }
    }
    // JSON goes out once after the loop as a single array, "[]" in the JSON text when there are no
    // keys.
    if (json) std::cout << JsonText(out) << '\n';
    return 0;
}

int RunDkim(const Context& ctx) {
    const auto& a = ctx.args;
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    // Only keygen and list dispatch; any other first word is a usage error.
    if (a.empty()) throw UsageError("missing subcommand (keygen or list)");
    if (a[0] == "keygen") return Keygen(ctx);
    if (a[0] == "list") return List(ctx);
    throw UsageError("bad arguments; see 'orvexctl dkim --help'");
}

// Registers RunDkim under the name "dkim".
const Registration reg{{"dkim", "make and list the DKIM signing keys of local domains", &RunDkim}};

}  // namespace
}  // namespace orvexctl
