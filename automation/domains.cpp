/*
 * Reads every aDomain name in sorted order through a fresh store connection and joins them with
 * ';' between names and none at the end, so no rows give an empty string.
 */
#include "automation/objects.h"
#include "store/mail_server.h"

namespace orvex::automation {

std::string Domains::GetDomains() const {
    TvkMailServer store(Root());
    auto& q = store.Db().Prepare("SELECT tDomain FROM aDomain ORDER BY tDomain");
    q.Bind({});
    std::string list;
    for (bool first = true; q.Step(); first = false) {
        if (!first) list += ';';
        list += q.Text(0);
    }
    return list;
}

}  // namespace orvex::automation
