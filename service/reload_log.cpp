/*
 * Compares two parameter row lists by name, ignoring case, and logs each parameter that was added,
 * removed or changed exactly once. It returns the names it logged. FindParameter marks which
 * parameters are passwords, and their values are never written out.
 */
#include "service/reload_log.h"

#include "service/log.h"
#include "store/parameter_catalogue.h"
#include "store/text_util.h"

namespace orvex::service {

namespace {

// Takes the first row whose name matches without regard to case. Null means absent, which is
// distinct from a present but empty value.
const std::string* Find(const ParameterRows& rows, const std::string& name) {
    for (const auto& [key, value] : rows)
        if (EqualsNoCase(key, name)) return &value;
    return nullptr;
}

// An absent value shows as "(none)", a password as "(empty)" or "(set)", and any other value in
// quotes.
std::string Shown(const std::string& name, const std::string* value) {
    if (!value) return "(none)";
    const ParameterDefinition* parameter = FindParameter(name);
    if (parameter && parameter->kind == ParameterKind::kPassword) return value->empty() ? "(empty)" : "(set)";
    return "'" + *value + "'";
}

}  // namespace

std::vector<std::string> LogParameterChanges(const ParameterRows& before, const ParameterRows& after) {
    std::vector<std::string> changed;
    auto note = [&](const std::string& name, const std::string* old, const std::string* now) {
        if (old && now && *old == *now) return;
        // A name already logged, in either case, is skipped; "Port" in after and "PORT" in before
        // yield one line.
        for (const auto& seen : changed)
            if (EqualsNoCase(seen, name)) return;
        changed.push_back(name);
        const ParameterDefinition* parameter = FindParameter(name);
        bool secret = parameter && parameter->kind == ParameterKind::kPassword;
        // A password present on both sides logs only "changed"; one added or removed logs, for
        // example, "(none) -> (set)".
        LogInfo("reload: " + name + ": " + (secret && old && now ? std::string("changed")
                                                                   : Shown(name, old) + " -> " + Shown(name, now)));
    };
    for (const auto& [name, value] : after) note(name, Find(before, name), &value);
    // The second pass only reports names missing from after, which are the removals.
    for (const auto& [name, value] : before)
        if (!Find(after, name)) note(name, &value, nullptr);
    return changed;
}

}  // namespace orvex::service
