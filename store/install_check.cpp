/*
 * Runs a series of checks over one install and gathers one line per finding, each marked ok,
 * warning or problem. CheckInstall opens the store and runs the quick check and schema check
 * first. A StoreError there ends the run with what has been found so far. The parameter and
 * message-directory checks follow under one catch, so an exception in either is recorded and the
 * settings-file checks still run. A single Findings collector is passed by reference to every
 * check, and its list is moved out once at the end.
 */
#include "store/install_check.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "store/ini_file.h"
#include "store/mail_server.h"
#include "store/parameter_catalogue.h"
#include "store/schema.h"
#include "store/system_snm.h"
#include "store/text_util.h"

namespace orvex {

namespace {

namespace fs = std::filesystem;

// Keeps findings in the order they are reported; the three adders differ only in the level they
// attach.
class Findings {
public:
    void Ok(std::string text) { list_.push_back({CheckFinding::kOk, std::move(text)}); }
    void Warn(std::string text) { list_.push_back({CheckFinding::kWarning, std::move(text)}); }
    void Problem(std::string text) { list_.push_back({CheckFinding::kProblem, std::move(text)}); }
    // Moves the list out; CheckInstall calls it once, either on the early return or at the end.
    std::vector<CheckFinding> Take() { return std::move(list_); }

private:
    std::vector<CheckFinding> list_;
};

void CheckSchema(Database& file, Findings& out) {
    auto missing = MissingSchemaParts(file);
    // Each missing table or column becomes its own problem line, and the single ok line appears
    // only when none is missing.
    for (const auto& part : missing) out.Problem("Mail.dat: " + part + " is missing");
    if (missing.empty()) out.Ok("Mail.dat: every table and column is there");
}

// Whether user (or this process, when empty) may create and remove files in dir.
std::string WriteProblem(const fs::path& dir, const std::string& user) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return "does not exist";
    if (!S_ISDIR(st.st_mode)) return "is not a directory";
    // With no user named, access() answers for this process's real uid. Both write and search
    // permission are needed to create and remove entries.
    if (user.empty()) return ::access(dir.c_str(), W_OK | X_OK) == 0 ? "" : "is not writable";
    const passwd* pw = ::getpwnam(user.c_str());
    if (!pw) return "cannot be checked: no user " + user;
    // Root passes whatever the mode bits say.
    if (pw->pw_uid == 0) return "";
    bool ok;
    // When the user owns the directory, only the owner bits decide, even if the group or other
    // bits would allow more.
    if (st.st_uid == pw->pw_uid) {
        ok = (st.st_mode & S_IWUSR) && (st.st_mode & S_IXUSR);
    } else {
        // There is room for 64 groups. A failing getgrouplist leaves the list empty, so only the
        // other bits decide.
        int count = 64;
        std::vector<gid_t> groups(static_cast<size_t>(count));
        if (::getgrouplist(user.c_str(), pw->pw_gid, groups.data(), &count) < 0) groups.resize(0);
        else groups.resize(static_cast<size_t>(count));
        bool member = std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
        // A member of the directory's group is judged by the group bits, anyone else by the other
        // bits. For example, with mode 0775 and someone else's ownership, a member passes and a
        // non-member fails for lack of the other write bit.
        ok = member ? (st.st_mode & S_IWGRP) && (st.st_mode & S_IXGRP) : (st.st_mode & S_IWOTH) && (st.st_mode & S_IXOTH);
    }
    return ok ? "" : "is not writable by " + user;
}

void CheckMessages(TvkMailServer& store, const InstallCheckOptions& options, Findings& out) {
    fs::path dir = store.MsgDir();
    if (auto problem = WriteProblem(dir, options.serviceUser); !problem.empty()) {
        out.Problem("message directory " + dir.string() + " " + problem);
        // A directory that exists but is not writable still gets the row and file checks; only a
        // missing path or a non-directory stops here.
        if (!fs::is_directory(dir)) return;
    } else {
        out.Ok("message directory " + dir.string() + " is writable" +
               (options.serviceUser.empty() ? "" : " by " + options.serviceUser));
    }
    // The set merges duplicate identifiers and serves as the lookup for the orphan scan below.
    std::set<std::string> ids;
    for (auto& id : store.AllMessageIds()) ids.insert(std::move(id));
    int missing = 0;
    for (const auto& id : ids)
        if (!fs::exists(dir / id)) {
            out.Problem("message " + id + " has a row but no file");
            ++missing;
        }
    // The count is of distinct identifiers.
    if (!missing) out.Ok(std::to_string(ids.size()) + " message rows, each with its file");

    // Message files end in ".orvex"; hidden ones are writes in progress. --repair moves
    // the orphans aside the way the SMTP service does at start.
    auto now = fs::file_time_type::clock::now();
    if (options.repair) {
        // SweepMsgDir takes the place of the read-only scan and uses the same cutoff: files
        // written before now minus orphanAge.
        auto swept = store.SweepMsgDir(now - options.orphanAge);
        for (const auto& name : swept.quarantined)
            out.Warn("orphan " + name + " moved to " + (swept.quarantineDir / name).string());
        if (swept.quarantined.empty()) out.Ok("every message file has a row");
        return;
    }
    int orphans = 0;
    // An error opening the directory yields the end iterator, so the loop body never runs and no
    // orphan is reported.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        // Skips non-files, hidden names (writes in progress), other extensions and names that have
        // a row. A row's identifier is compared with the file's full name, as the exists check
        // above uses it.
        if (!entry.is_regular_file() || name.front() == '.' || !name.ends_with(".orvex") || ids.count(name)) continue;
        // A file modified within orphanAge may still be getting its row. With the default 600
        // seconds, a file written 5 minutes ago is skipped and one written 11 minutes ago is
        // reported.
        if (now - entry.last_write_time() < options.orphanAge) continue;
        ++orphans;
        out.Problem("message file " + name + " has no row (orphan; --repair moves it to quarantine/)");
    }
    if (!orphans) out.Ok("every message file has a row");
}

// A section name that stands for every section (a file the programs write themselves).
constexpr std::string_view kAnySection = "*";

// Sections and their keys; the same shape serves every key=value file of the install.
using KnownKeys = SystemSnmSection;

// A missing file is accepted because defaults apply. A present one is checked for parse problems,
// unknown sections and keys, and then a few values whose form is fixed.
void CheckKeyValueFile(const fs::path& file, const std::vector<KnownKeys>& known, Findings& out) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        out.Ok(file.string() + ": none (defaults apply)");
        return;
    }
    IniFile ini = IniFile::Load(file);
    int problems = 0;
    for (const auto& p : ini.Problems()) {
        out.Problem(file.string() + ":" + std::to_string(p.line) + ": " + p.text);
        ++problems;
    }
    for (const auto& section : ini.Sections()) {
        // Section names match case-insensitively, an entry named "*" matches any section, and the
        // first match in the order of known wins.
        auto knownSection = std::find_if(known.begin(), known.end(), [&](const KnownKeys& k) {
            return EqualsNoCase(k.name, section) || std::string_view(k.name) == kAnySection;
        });
        if (knownSection == known.end()) {
            out.Problem(file.string() + ": unknown section [" + section + "]");
            ++problems;
            continue;
        }
        // An empty key list accepts every key of the section, which is how MailServer.snm's lone
        // "*" entry admits anything.
        if (knownSection->keys.empty()) continue;
        for (const auto& key : ini.Keys(section))
            if (std::none_of(knownSection->keys.begin(), knownSection->keys.end(), [&](const char* k) { return EqualsNoCase(k, key); })) {
                out.Problem(file.string() + ": unknown key " + key + (section.empty() ? "" : " in [" + section + "]"));
                ++problems;
            }
    }
    // These value checks run whatever known lists, so they apply to every file passed in; a file
    // without these sections passes them.
    if (auto port = ini.Value("Delivery", "SmtpPort")) {
        // A value StrictToInt cannot read, or one outside 1..65535, is reported; for example "0"
        // and "70000" both fail.
        if (auto n = StrictToInt(*port); !n || *n < 1 || *n > 65535) {
            out.Problem(file.string() + ": [Delivery] SmtpPort is no port: '" + *port + "'");
            ++problems;
        }
    }
    // Only an exact uppercase Y or N passes, so "y" is reported.
    if (auto host = ini.Value("Resolver", "HostServers"); host && *host != "Y" && *host != "N") {
        out.Problem(file.string() + ": [Resolver] HostServers is Y or N, not '" + *host + "'");
        ++problems;
    }
    // Each key of the milter section names one filter. ParseMilterLine puts the reason into
    // problem when the line does not parse.
    for (const auto& name : ini.Keys(kMilterSection)) {
        std::string problem;
        if (ParseMilterLine(name, ini.Value(kMilterSection, name).value_or(""), problem)) continue;
        out.Problem(file.string() + ": [" + kMilterSection + "] " + problem);
        ++problems;
    }
    if (!problems) out.Ok(file.string() + ": readable, every key known");
}

// Unknown names are only warnings and do not hold back the ok line; bad values and missing
// required numbers are problems.
void CheckParameters(TvkMailServer& store, Findings& out) {
    auto rows = store.AllParameters();
    int problems = 0;
    for (const auto& [name, value] : rows) {
        const ParameterDefinition* parameter = FindParameter(name);
        if (!parameter) {
            out.Warn("parameter " + name + " is unknown to every program");
            continue;
        }
        if (auto problem = ParameterValueProblem(*parameter, value)) {
            out.Problem("parameter " + *problem);
            ++problems;
        }
    }
    // A number the services cannot do without, missing altogether.
    for (const auto& parameter : ParameterCatalogue()) {
        // Only number parameters that may not be blank must have a row; text parameters and
        // blank-allowed numbers may be absent.
        if (parameter.kind != ParameterKind::kNumber || parameter.blankAllowed) continue;
        // Names are compared without regard to case, so a row named "smtpport" satisfies
        // "SmtpPort".
        if (std::none_of(rows.begin(), rows.end(), [&](const auto& row) { return EqualsNoCase(row.first, parameter.name); })) {
            out.Problem(std::string("parameter ") + parameter.name + " is missing (" + KindText(parameter) + ")");
            ++problems;
        }
    }
    // The count covers every row, unknown ones included.
    if (!problems) out.Ok(std::to_string(rows.size()) + " parameters, each a value of its kind");
}

}  // namespace

std::vector<CheckFinding> CheckInstall(const fs::path& root, const InstallCheckOptions& options) {
    Findings out;
    TvkMailServer store(root);
    try {
        auto& q = store.Db().Prepare("PRAGMA quick_check");
        q.Bind({});
        // A sound file's first row reads "ok"; any other text is reported as it stands, and
        // getting no row reads as "no answer".
        std::string verdict = q.Step() ? q.Text(0) : "no answer";
        q.Reset();
        if (verdict == "ok") out.Ok("Mail.dat opens and passes its quick check");
        else out.Problem("Mail.dat: quick check: " + verdict);
        // The schema check runs even after the quick check reports damage, under the same catch.
        CheckSchema(store.Db(), out);
    } catch (const StoreError& e) {
        out.Problem(std::string("Mail.dat: ") + e.what());
        // A database that cannot be opened or read ends the check here, so the settings files are
        // not looked at.
        return out.Take();
    }
    try {
        CheckParameters(store, out);
        CheckMessages(store, options, out);
    } catch (const std::exception& e) {
        out.Problem(e.what());
    }
    // System.snm is checked against its known sections. MailServer.snm accepts any section and
    // key, so only parsing and the shared value checks apply. The config file may hold only Root,
    // outside any section.
    CheckKeyValueFile(root / kSystemSnm, SystemSnmSections(), out);
    CheckKeyValueFile(root / "MailServer.snm", {{"*", {}}}, out);
    if (!options.configFile.empty()) CheckKeyValueFile(options.configFile, {{"", {"Root"}}}, out);
    return out.Take();
}

}  // namespace orvex
