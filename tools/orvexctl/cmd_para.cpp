// orvexctl para: read and write server parameters (aPara), checked against the
// parameter catalogue so that a mistyped name or value never reaches the services.
#include <algorithm>
#include <iostream>

#include "store/cipher.h"
#include "store/mail_server.h"
#include "store/parameter_catalogue.h"
#include "store/text_util.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {
namespace {

// Splits --force and --describe out of the words wherever they stand, then runs get, set,
// set-password or list on a TvkMailServer opened at the install root. Set and SetPassword look the
// name up in the parameter catalogue first, and both store the value under the catalogue's
// spelling. List prints the stored rows with non-empty passwords masked. With --describe it also
// prints the catalogue entries that have no stored row.
constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] para get NAME\n"
    "       orvexctl [--root DIR] para set NAME VALUE [--force]\n"
    "       orvexctl [--root DIR] para set-password NAME\n"
    "       orvexctl [--root DIR] para list [--describe]\n\n"
    "Names match without regard to case; set trims the name and the value.\n"
    "set refuses a value that is not of the parameter's kind (a number within its range,\n"
    "Y or N, a port, an existing directory) and a name no program knows; --force stores\n"
    "either anyway. A missing parameter reads as the empty text.\n"
    "set-password reads the password of Pass, DialPass, DDPass or MTAPass from standard\n"
    "input (asked twice on a terminal) and stores it enciphered with the settings key.\n"
    "list --describe shows each known parameter's kind and what it does.\n";

// Without a catalogue entry, only --force lets the value through, and it is then stored under the
// name exactly as typed, since there is no catalogue spelling to use.
void Set(orvex::TvkMailServer& store, const std::string& name, const std::string& value, bool force) {
    const orvex::ParameterDefinition* parameter = orvex::FindParameter(name);
    if (!parameter) {
        if (!force)
            throw UsageError("unknown parameter '" + name +
                             "' (see 'orvexctl para list --describe'; --force stores it anyway)");
        store.SetPara(name, value);
        return;
    }
    // ParameterValueProblem yields a text when the value does not fit the parameter's kind. With
    // --force that text is ignored and the value is stored as given.
    if (auto problem = orvex::ParameterValueProblem(*parameter, value); problem && !force)
        throw UsageError(*problem + " (--force stores it anyway)");
    // The catalogue's spelling, so an existing row of another case is updated, not doubled.
    store.SetPara(parameter->name, value);
}

void SetPassword(orvex::TvkMailServer& store, const std::string& name) {
    const orvex::ParameterDefinition* parameter = orvex::FindParameter(name);
    // Only catalogue parameters of kind kPassword are accepted, so an unknown name is refused here
    // even though set with --force would store it.
    if (!parameter || parameter->kind != orvex::ParameterKind::kPassword)
        throw UsageError("'" + name + "' is no password parameter (Pass, DialPass, DDPass, MTAPass)");
    std::string password = ReadNewPassword();
    // The password is trimmed before it is enciphered, matching ReadNewPassword's trimmed checks.
    // An input of '  pw ' is stored as the cipher of 'pw'.
    store.SetPara(parameter->name, orvex::EncryptText(orvex::Trim(password), orvex::kSettingsKey));
}

void List(orvex::TvkMailServer& store, bool describe) {
    auto rows = store.AllParameters();
    // Each row is taken by value, so the password mask below changes only the printed copy and not
    // rows, which the describe pass still searches.
    for (auto [name, value] : rows) {
        const orvex::ParameterDefinition* parameter = orvex::FindParameter(name);
        // An empty password prints as empty, so the output shows whether one is set without
        // showing it.
        if (parameter && parameter->kind == orvex::ParameterKind::kPassword && !value.empty()) value = "(set)";
        std::cout << name << '=' << value << '\n';
        if (describe)
            std::cout << "    " << (parameter ? orvex::KindText(*parameter) + ": " + parameter->description : "unknown to every program")
                      << '\n';
    }
    if (!describe) return;
    // Known parameters without a row read as the empty text.
    for (const auto& parameter : orvex::ParameterCatalogue()) {
        // The match ignores case, so a row stored as 'pass' counts as Pass and is not listed a
        // second time as missing.
        bool stored = std::any_of(rows.begin(), rows.end(),
                                  [&parameter](const auto& row) { return orvex::EqualsNoCase(row.first, parameter.name); });
        if (!stored)
            std::cout << parameter.name << " (no row)\n    " << orvex::KindText(parameter) << ": " << parameter.description << '\n';
    }
}

int RunPara(const Context& ctx) {
    std::vector<std::string> a;
    bool force = false, describe = false;
    for (const auto& word : ctx.args) {
        if (word == "--force") force = true;
        else if (word == "--describe") describe = true;
        else a.push_back(word);
    }
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    if (a.empty()) throw UsageError("missing subcommand (get, set, set-password or list)");
    orvex::TvkMailServer store(ctx.Root());
    // Each subcommand requires its exact word count and refuses flags it has no use for. For
    // example, 'get Name --force' falls through to the bad-arguments error.
    if (a[0] == "get" && a.size() == 2 && !force && !describe) {
        std::cout << store.GetPara(a[1]) << '\n';
        return 0;
    }
    if (a[0] == "set" && a.size() == 3 && !describe) {
        Set(store, a[1], a[2], force);
        return 0;
    }
    if (a[0] == "set-password" && a.size() == 2 && !force && !describe) {
        SetPassword(store, a[1]);
        return 0;
    }
    if (a[0] == "list" && a.size() == 1 && !force) {
        List(store, describe);
        return 0;
    }
    throw UsageError("bad arguments; see 'orvexctl para --help'");
}

const Registration reg{{"para", "read and write server parameters", &RunPara}};

}  // namespace
}  // namespace orvexctl
