// orvexctl domain: the local mail domains (aDomain).
#include <iostream>

#include "store/directory_admin.h"
#include "store/text_util.h"
#include "tools/orvexctl/address_args.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {
namespace {

constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] domain list\n"
    "       orvexctl [--root DIR] domain add NAME\n"
    "       orvexctl [--root DIR] domain rename OLD NEW\n"
    "       orvexctl [--root DIR] domain del NAME\n\n"
    "The SMTP service keeps mail for the listed domains. Names match without regard to\n"
    "case. Renaming or deleting a domain leaves its mailboxes as they are.\n";

// Scans ListDomains comparing without regard to case, so "Office.Example" counts as listed when
// "office.example" is stored. Each call reads the list again.
bool Listed(orvex::DirectoryAdmin& admin, std::string_view name) {
    for (const auto& d : admin.ListDomains())
        if (orvex::EqualsNoCase(d, name)) return true;
    return false;
}

int RunDomain(const Context& ctx) {
    const auto& a = ctx.args;
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    if (a.empty()) throw UsageError("missing subcommand (list, add, rename or del)");
    orvex::TvkMailServer store(ctx.Root());
    orvex::DirectoryAdmin admin(store);
    if (a[0] == "list" && a.size() == 1) {
        for (const auto& d : admin.ListDomains()) std::cout << d << '\n';
        return 0;
    }
    if (a[0] == "add" && a.size() == 2) {
        std::string name = CheckedDomain(a[1]);
        // The duplicate test ignores case, just as the lookup in Listed does.
        if (Listed(admin, name)) throw UsageError("the domain '" + name + "' exists already");
        // add passes an empty second argument to SaveDomain, while rename below passes the old
        // name in that place.
        admin.SaveDomain(name, "");
        return 0;
    }
    if (a[0] == "rename" && a.size() == 3) {
        std::string_view oldName = orvex::Trim(a[1]);
        std::string newName = CheckedDomain(a[2]);
        // A missing old name is raised as a StoreError, not a UsageError.
        if (!Listed(admin, oldName))
            throw orvex::StoreError("The domain \"" + std::string(oldName) + "\" doesn't exist.");
        // When the new name differs only in case (office.example to Office.Example), the clash
        // test is skipped, because the domain being renamed would match itself.
        if (!orvex::EqualsNoCase(oldName, newName) && Listed(admin, newName))
            throw UsageError("the domain '" + newName + "' exists already");
        admin.SaveDomain(newName, oldName);
        return 0;
    }
    if (a[0] == "del" && a.size() == 2) {
        // del checks nothing here; what happens to an unlisted name is left to DeleteDomain.
        admin.DeleteDomain(orvex::Trim(a[1]));
        return 0;
    }
    throw UsageError("bad arguments; see 'orvexctl domain --help'");
}

const Registration reg{{"domain", "list, add, rename and delete local domains", &RunDomain}};

}  // namespace
}  // namespace orvexctl
