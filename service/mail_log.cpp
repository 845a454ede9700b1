/*
 * Writes one line to the service log for each mail event: an accepted message, a delivery attempt,
 * a mail collection, a milter note or a failed login. Every value that comes from outside goes
 * through Clean first. Joined and the copies loop build the list parts of a line. Each function
 * then chooses LogInfo or LogWarning from its outcome or error argument.
 */
#include "service/mail_log.h"

#include "service/log.h"

namespace orvex::service {

namespace {

std::string Clean(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    // {"a@x", "b@y"} gives "<a@x>,<b@y>"; an empty vector gives an empty string.
    for (const auto& item : items) out += (out.empty() ? "<" : ",<") + Clean(item) + ">";
    return out;
}

}  // namespace

void MailLogAccepted(std::string_view client, std::string_view sender, const std::vector<std::string>& recipients,
                     std::int64_t size, const std::vector<std::pair<std::string, std::string>>& copies) {
    std::string ids;
    // {("a@x", "7"), ("b@y", "8")} gives "7=<a@x> 8=<b@y>", the identifier first and then its
    // recipient.
    for (const auto& [rcpt, id] : copies) ids += (ids.empty() ? "" : " ") + Clean(id) + "=<" + Clean(rcpt) + ">";
    LogInfo("accepted client=" + Clean(client) + " from=<" + Clean(sender) + "> to=" + Joined(recipients) +
            " size=" + std::to_string(size) + " ids: " + ids);
}

void MailLogDelivery(std::string_view msgId, std::string_view recipient, std::string_view host,
                     std::string_view reply, std::string_view outcome) {
    // An empty host is shown as "-". The outcome is appended as given, without Clean.
    std::string line = "delivery id=" + Clean(msgId) + " to=<" + Clean(recipient) + "> host=" +
                       (host.empty() ? std::string("-") : Clean(host)) + " " + std::string(outcome);
    if (!reply.empty()) line += ": " + Clean(reply);
    // Only "delivered" goes to the info level; "kept", "given up" or any other outcome is logged
    // as a warning.
    if (outcome == "delivered") LogInfo(line);
    else LogWarning(line);
}

void MailLogCollection(std::string_view caption, std::string_view server, std::string_view localBox, int stored,
                       std::string_view error) {
    std::string line = "collection \"" + Clean(caption) + "\" server=" + Clean(server) + " into=<" + Clean(localBox) +
                       "> stored=" + std::to_string(stored);
    // An empty error means success and logs "done"; otherwise the cleaned error follows "failed:"
    // at the warning level.
    if (error.empty()) LogInfo(line + " done");
    else LogWarning(line + " failed: " + Clean(error));
}

void MailLogMilter(std::string_view client, std::string_view sender, std::string_view note) {
    LogInfo(Clean(client) + ": milter: <" + Clean(sender) + ">: " + Clean(note));
}

void MailLogLoginFailed(std::string_view client, std::string_view user) {
    LogWarning(Clean(client) + ": login failed: " + Clean(user));
}

}  // namespace orvex::service
