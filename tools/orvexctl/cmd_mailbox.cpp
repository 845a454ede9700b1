// orvexctl mailbox: local mailboxes (aLocalBox), every field of the mailbox dialog.
#include <iostream>

#include "store/directory_admin.h"
#include "store/text_util.h"
#include "tools/orvexctl/address_args.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {
namespace {

constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] mailbox list\n"
    "       orvexctl [--root DIR] mailbox show ADDRESS\n"
    "       orvexctl [--root DIR] mailbox add ADDRESS [OPTIONS]   (password on standard input)\n"
    "       orvexctl [--root DIR] mailbox set ADDRESS OPTIONS\n"
    "       orvexctl [--root DIR] mailbox passwd ADDRESS          (password on standard input)\n"
    "       orvexctl [--root DIR] mailbox del ADDRESS\n\n"
    "ADDRESS is name@domain, its domain one of 'orvexctl domain list'. The password is the\n"
    "first line of standard input (asked twice, without echo, on a terminal); it never\n"
    "goes on the command line. A new mailbox has size 2, may relay, is backed up, not\n"
    "locked and no administrator's. Deleting a mailbox also deletes the internet\n"
    "mailboxes collected into it and takes it out of every group and the backup list;\n"
    "its stored mail stays.\n\n"
    "options:\n"
    "  --size MB                      size limit, 1 to 200 megabytes\n"
    "  --relay | --no-relay           may send mail to outside addresses\n"
    "  --backup | --dont-backup       mail of this mailbox gets backup copies or not\n"
    "  --locked | --unlocked          a locked mailbox gets no mail and no POP3 login\n"
    "  --admin | --no-admin           an administrator's mailbox\n"
    "  --male | --female\n"
    "  --name TEXT  --tel TEXT  --mobile TEXT  --depart TEXT  --duty TEXT\n";

// Applies the options (from args[first]) to the record.
void ApplyOptions(const std::vector<std::string>& args, size_t first, orvex::MailBoxRecord& box) {
    // Pairs two options with one bool field through a pointer-to-member: the "on" option stores
    // true and the "off" option stores false.
    struct Flag {
        const char* on;
        const char* off;
        bool orvex::MailBoxRecord::*field;
    };
    // --dont-backup is the "on" option for dontBackup, so --backup stores false into that field.
    static const Flag kFlags[] = {
        {"--relay", "--no-relay", &orvex::MailBoxRecord::sendOut},
        {"--dont-backup", "--backup", &orvex::MailBoxRecord::dontBackup},
        {"--locked", "--unlocked", &orvex::MailBoxRecord::locked},
        {"--admin", "--no-admin", &orvex::MailBoxRecord::admin},
        {"--male", "--female", &orvex::MailBoxRecord::male},
    };
    // Text options copy their value into the string field exactly as given, without trimming.
    struct Text {
        const char* option;
        std::string orvex::MailBoxRecord::*field;
    };
    static const Text kTexts[] = {
        {"--name", &orvex::MailBoxRecord::name},     {"--tel", &orvex::MailBoxRecord::tel},
        {"--mobile", &orvex::MailBoxRecord::mobil},  {"--depart", &orvex::MailBoxRecord::depart},
        {"--duty", &orvex::MailBoxRecord::position},
    };
    // Options apply in order, so a later one overrides an earlier one: "--relay --no-relay" leaves
    // relaying off.
    for (size_t i = first; i < args.size(); ++i) {
        // Both "--name Ann" and "--name=Ann" work. Text after the first '=' becomes the value, and
        // the option name is cut off at that '='.
        std::string option = args[i], value;
        bool inlineValue = false;
        if (auto eq = option.find('='); eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
            inlineValue = true;
        }
        // Uses the inline value if there is one. Otherwise it takes the next argument and advances
        // i, so the loop skips that word. An option that ends the list has no value and is
        // refused.
        auto takeValue = [&] {
            if (inlineValue) return;
            if (i + 1 == args.size()) throw UsageError(option + " needs a value");
            value = args[++i];
        };
        bool known = false;
        for (const auto& f : kFlags) {
            if (option != f.on && option != f.off) continue;
            // Flags take no "=value", so "--locked=yes" is refused rather than read.
            if (inlineValue) throw UsageError(option + " takes no value");
            box.*f.field = option == f.on;
            known = true;
        }
        for (const auto& t : kTexts) {
            if (option != t.option) continue;
            takeValue();
            box.*t.field = value;
            known = true;
        }
        if (option == "--size") {
            takeValue();
            auto size = orvex::StrictToInt(orvex::Trim(value));
            // The value is trimmed before parsing, so "--size= 20" gives 20. "0", "250" or "2.5"
            // fail against the kMinBoxSize..kMaxBoxSize range.
            if (!size || *size < orvex::DirectoryAdmin::kMinBoxSize || *size > orvex::DirectoryAdmin::kMaxBoxSize)
                throw UsageError("--size must be a whole number of megabytes from 1 to 200, not '" + value + "'");
            box.size = *size;
            known = true;
        }
        // No table matched. The message quotes args[i] as typed, "=value" included, because no
        // value was taken for an unknown option.
        if (!known) throw UsageError("unknown option '" + args[i] + "'; see 'orvexctl mailbox --help'");
    }
}

// Reads the record under the trimmed address; a missing mailbox is raised as a StoreError.
orvex::MailBoxRecord Existing(orvex::DirectoryAdmin& admin, std::string_view address) {
    auto box = admin.ReadMailBox(orvex::Trim(address));
    if (!box) throw orvex::StoreError("The LocalMailBox \"" + std::string(orvex::Trim(address)) + "\" doesn't exist.");
    return *box;
}

const char* YesNo(bool b) { return b ? "yes" : "no"; }

// Prints every record field as a "Key: value" line except the password. The male flag is shown as
// male or female.
void Show(const orvex::MailBoxRecord& box) {
    std::cout << "MailBox: " << box.mailBox << "\nLocalBox: " << box.localBox << "\nDomain: " << box.domain
              << "\nSize: " << box.size << "\nRelay: " << YesNo(box.sendOut)
              << "\nDontBackup: " << YesNo(box.dontBackup) << "\nLocked: " << YesNo(box.locked)
              << "\nAdmin: " << YesNo(box.admin) << "\nGender: " << (box.male ? "male" : "female")
              << "\nName: " << box.name << "\nTel: " << box.tel << "\nMobile: " << box.mobil
              << "\nDepart: " << box.depart << "\nDuty: " << box.position << "\nPassDate: " << box.passDate << '\n';
}

int RunMailBox(const Context& ctx) {
    const auto& a = ctx.args;
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    if (a.empty()) throw UsageError("missing subcommand (list, show, add, set, passwd or del)");
    const std::string& sub = a[0];
    // list opens its own store and needs no address.
    if (sub == "list" && a.size() == 1) {
        orvex::TvkMailServer store(ctx.Root());
        for (const auto& m : orvex::DirectoryAdmin(store).ListMailBoxes()) std::cout << m << '\n';
        return 0;
    }
    // Every other subcommand needs an address in a[1].
    if (a.size() < 2) throw UsageError("bad arguments; see 'orvexctl mailbox --help'");
    orvex::TvkMailServer store(ctx.Root());
    orvex::DirectoryAdmin admin(store);
    if (sub == "show" && a.size() == 2) {
        Show(Existing(admin, a[1]));
        return 0;
    }
    if (sub == "add") {
        Address address = CheckedAddress(a[1]);
        orvex::MailBoxRecord box;
        box.localBox = address.box;
        box.domain = address.domain;
        // Options are applied before the checks and the password prompt, so a bad option fails
        // before anything is asked.
        ApplyOptions(a, 2, box);
        if (!store.IsLocalDomain(address.domain))
            throw UsageError("the domain '" + address.domain + "' is not listed; add it with 'orvexctl domain add'");
        // The message quotes the mailbox name as the store holds it, not as typed.
        if (auto existing = admin.ReadMailBox(address.Full()))
            throw UsageError("the mailbox '" + existing->mailBox + "' exists already");
        // The mirror of the group check: an address used by a mail group cannot also become a
        // mailbox.
        if (store.IsMailGroup(address.Full())) throw UsageError("'" + address.Full() + "' is a mail group");
        // The password is read last, so no prompt appears for a mailbox that would be refused.
        box.password = ReadNewPassword();
        admin.SaveMailBox(box);
        return 0;
    }
    if (sub == "set") {
        // set with only an address is refused, so there is never a save that changes nothing.
        if (a.size() == 2) throw UsageError("nothing to set; see 'orvexctl mailbox --help'");
        // set reads the whole record, changes only the options given and saves it whole, so every
        // other field keeps its value.
        orvex::MailBoxRecord box = Existing(admin, a[1]);
        ApplyOptions(a, 2, box);
        admin.SaveMailBox(box);
        return 0;
    }
    if (sub == "passwd" && a.size() == 2) {
        orvex::MailBoxRecord box = Existing(admin, a[1]);
        // Only the password changes; every other field is saved back as it was read.
        box.password = ReadNewPassword();
        admin.SaveMailBox(box);
        return 0;
    }
    if (sub == "del" && a.size() == 2) {
        // del checks nothing here; what happens to an unknown mailbox is left to DeleteMailBox.
        admin.DeleteMailBox(orvex::Trim(a[1]));
        return 0;
    }
    throw UsageError("bad arguments; see 'orvexctl mailbox --help'");
}

const Registration reg{{"mailbox", "list, show, add, change and delete local mailboxes", &RunMailBox}};

}  // namespace
}  // namespace orvexctl
