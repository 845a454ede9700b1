// orvexctl group: mail groups (aMailGroup), an address that stands for its members.
#include <iostream>

#include "store/directory_admin.h"
#include "store/text_util.h"
#include "tools/orvexctl/address_args.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {
namespace {

constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] group list [GROUP]\n"
    "       orvexctl [--root DIR] group add GROUP\n"
    "       orvexctl [--root DIR] group rename OLD NEW\n"
    "       orvexctl [--root DIR] group del GROUP\n"
    "       orvexctl [--root DIR] group member-add GROUP ADDRESS\n"
    "       orvexctl [--root DIR] group member-del GROUP ADDRESS\n\n"
    "A group is an address (name@domain); mail to it is stored for each member. 'list'\n"
    "names the groups, or with GROUP its members. Members are local mailboxes. Deleting a\n"
    "group also deletes the internet mailboxes collected into it.\n";

// A new group address: well formed, and neither a group nor a mailbox yet.
std::string NewGroupAddress(orvex::TvkMailServer& store, std::string_view text) {
    // CheckedAddress validates the text, and Full() gives the name@domain form that both later
    // tests and the caller use.
    std::string group = CheckedAddress(text).Full();
    if (store.IsMailGroup(group)) throw UsageError("the mail group '" + group + "' exists already");
    // A group may not take an address that a mailbox already uses; mailbox add makes the mirror
    // check against groups.
    if (store.MailBoxExists(group)) throw UsageError("'" + group + "' is a mailbox");
    return group;
}

void RequireGroup(orvex::TvkMailServer& store, std::string_view group) {
    // Raised as a StoreError with the name as given (trimmed by the callers), not as a usage
    // error.
    if (!store.IsMailGroup(group)) throw orvex::StoreError("The MailGroup \"" + std::string(group) + "\" doesn't exist.");
}

int RunGroup(const Context& ctx) {
    const auto& a = ctx.args;
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    if (a.empty()) throw UsageError("missing subcommand (list, add, rename, del, member-add or member-del)");
    orvex::TvkMailServer store(ctx.Root());
    orvex::DirectoryAdmin admin(store);
    const std::string& sub = a[0];
    // list with no argument names every group; with one argument (the next branch) it prints that
    // group's members instead.
    if (sub == "list" && a.size() == 1) {
        for (const auto& g : admin.ListGroups()) std::cout << g << '\n';
        return 0;
    }
    if (sub == "list" && a.size() == 2) {
        std::string_view group = orvex::Trim(a[1]);
        RequireGroup(store, group);
        for (const auto& m : store.GroupMembers(group)) std::cout << m << '\n';
        return 0;
    }
    if (sub == "add" && a.size() == 2) {
        admin.SaveGroup(NewGroupAddress(store, a[1]), "");
        return 0;
    }
    if (sub == "rename" && a.size() == 3) {
        std::string_view oldName = orvex::Trim(a[1]);
        RequireGroup(store, oldName);
        // If the new name equals the old one apart from case, only its form is checked, because
        // NewGroupAddress would find the group itself and refuse. Any other new name must be free
        // of both groups and mailboxes.
        std::string newName = orvex::EqualsNoCase(oldName, orvex::Trim(a[2])) ? CheckedAddress(a[2]).Full()
                                                                             : NewGroupAddress(store, a[2]);
        // Passing the old name as the second argument turns SaveGroup into a rename; add passes ""
        // in that place.
        admin.SaveGroup(newName, oldName);
        return 0;
    }
    if (sub == "del" && a.size() == 2) {
        // del checks nothing here; what happens to an unknown group is left to DeleteGroup.
        admin.DeleteGroup(orvex::Trim(a[1]));
        return 0;
    }
    if (sub == "member-add" && a.size() == 3) {
        std::string_view group = orvex::Trim(a[1]), member = orvex::Trim(a[2]);
        RequireGroup(store, group);
        // Membership is limited to addresses that MailBoxExists finds. Anything else is refused
        // before the group is touched.
        if (!store.MailBoxExists(member)) throw UsageError("'" + std::string(member) + "' is not a local mailbox");
        // A false result is reported as "already a member": a note goes to standard error, and the
        // exit status stays 0.
        if (!admin.AddGroupMember(group, member))
            std::cerr << "'" << member << "' is a member of " << group << " already\n";
        return 0;
    }
    if (sub == "member-del" && a.size() == 3) {
        // Removal does no existence checks of its own; both names are only trimmed.
        admin.RemoveGroupMember(orvex::Trim(a[1]), orvex::Trim(a[2]));
        return 0;
    }
    throw UsageError("bad arguments; see 'orvexctl group --help'");
}

const Registration reg{{"group", "list, add, rename and delete mail groups and their members", &RunGroup}};

}  // namespace
}  // namespace orvexctl
