// orvexctl watch: the backup mailboxes (aWatch), which receive a copy of passing mail.
#include <iostream>

#include "store/directory_admin.h"
#include "store/text_util.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {
namespace {

// Lists, adds and removes backup mailboxes. list reads the watch list straight from TvkMailServer,
// while add and del go through DirectoryAdmin on the same store, each with the address trimmed.
constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] watch list\n"
    "       orvexctl [--root DIR] watch add ADDRESS\n"
    "       orvexctl [--root DIR] watch del ADDRESS\n\n"
    "A backup mailbox gets a copy of the mail that passes through the server, except\n"
    "mail of mailboxes marked --dont-backup and, with the parameter ExternalBackOnly=Y,\n"
    "mail between local mailboxes only. ADDRESS is a local mailbox.\n";

int RunWatch(const Context& ctx) {
    const auto& a = ctx.args;
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    if (a.empty()) throw UsageError("missing subcommand (list, add or del)");
    orvex::TvkMailServer store(ctx.Root());
    orvex::DirectoryAdmin admin(store);
    if (a[0] == "list" && a.size() == 1) {
        for (const auto& w : store.WatchList()) std::cout << w << '\n';
        return 0;
    }
    if (a[0] == "add" && a.size() == 2) {
        std::string_view address = orvex::Trim(a[1]);
        // Adding needs an existing local mailbox. An address already on the list only prints a
        // note and still exits with status 0.
        if (!store.MailBoxExists(address)) throw UsageError("'" + std::string(address) + "' is not a local mailbox");
        if (!admin.AddWatch(address)) std::cerr << "'" << address << "' is a backup mailbox already\n";
        return 0;
    }
    if (a[0] == "del" && a.size() == 2) {
        std::string_view address = orvex::Trim(a[1]);
        // Removing an address that is not on the list is an error, whereas adding a duplicate is
        // not.
        if (!admin.RemoveWatch(address))
            throw orvex::StoreError("'" + std::string(address) + "' is not a backup mailbox");
        return 0;
    }
    throw UsageError("bad arguments; see 'orvexctl watch --help'");
}

const Registration reg{{"watch", "list, add and delete backup mailboxes", &RunWatch}};

}  // namespace
}  // namespace orvexctl
