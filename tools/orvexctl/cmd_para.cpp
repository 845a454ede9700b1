// orvexctl para: read and write server parameters (aPara).
#include <iostream>

#include "store/mail_server.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {
namespace {

constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] para get NAME\n"
    "       orvexctl [--root DIR] para set NAME VALUE\n"
    "       orvexctl [--root DIR] para list\n\n"
    "Names match without regard to case; set trims the name and the value.\n"
    "A missing parameter reads as the empty text. Password parameters (Pass, DialPass,\n"
    "DDPass, MTAPass) are stored enciphered: set them with\n"
    "'orvexctl cipher encrypt --key settings' output.\n";

int RunPara(const Context& ctx) {
    const auto& a = ctx.args;
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    if (a.empty()) throw UsageError("missing subcommand (get, set or list)");
    orvex::TvkMailServer store(ctx.Root());
    if (a[0] == "get" && a.size() == 2) {
        std::cout << store.GetPara(a[1]) << '\n';
        return 0;
    }
    if (a[0] == "set" && a.size() == 3) {
        store.SetPara(a[1], a[2]);
        return 0;
    }
    if (a[0] == "list" && a.size() == 1) {
        auto& q = store.Db().Prepare("SELECT tPara, tValue FROM aPara ORDER BY tPara");
        q.Bind({});
        while (q.Step()) std::cout << q.Text(0) << '=' << q.Text(1) << '\n';
        return 0;
    }
    throw UsageError("bad arguments; see 'orvexctl para --help'");
}

const Registration reg{{"para", "read and write server parameters", &RunPara}};

}  // namespace
}  // namespace orvexctl
