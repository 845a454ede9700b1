/*
 * Holds one static table of every server parameter with its kind, range and meaning. FindParameter
 * looks a name up in that table. KindText turns an entry's kind into the short form an
 * administrator reads. ParameterValueProblem trims a value, tests it against the entry's kind and,
 * when it fails, returns a sentence naming the parameter. The table is built once on first use,
 * and pointers into it stay valid for the program's lifetime.
 */
#include "store/parameter_catalogue.h"

#include <filesystem>

#include "store/text_util.h"

namespace orvex {

namespace {
using K = ParameterKind;
// Range limits are in minutes: a week is 10,080, and a year of 366 days is 527,040, so a leap
// year's span still fits.
constexpr std::int64_t kWeekMinutes = 7 * 24 * 60;
constexpr std::int64_t kYearMinutes = 366 * 24 * 60;
constexpr std::int64_t kInt32Max = 2147483647;

// Accepts only upper-case hex whose length is a multiple of 16. '0123456789ABCDEF' passes, while
// the same digits in lower case, or 15 digits, fail. The empty text also passes, having length
// zero.
bool IsEncipheredText(std::string_view text) {
    if (text.size() % 16 != 0) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}
}  // namespace

const std::vector<ParameterDefinition>& ParameterCatalogue() {
    // For entries other than kNumber the 0, 0 range is unused; kPort ranges are fixed in
    // ParameterValueProblem.
    static const std::vector<ParameterDefinition> catalogue = {
        {"AdminCheck", K::kFlag, 0, 0, false, "the console asks for the administrator's login"},
        {"Administrator", K::kText, 0, 0, false, "the administrator's user name for the console"},
        {"Pass", K::kPassword, 0, 0, false, "the administrator's password for the console"},
        {"Auth", K::kFlag, 0, 0, false,
         "SMTP: outside recipients (and, with InFilter, local ones) need AUTH LOGIN"},
        {"SenderFiltered", K::kFlag, 0, 0, false,
         "SMTP: relay only for senders that are local mailboxes allowed to send out"},
        {"InFilter", K::kFlag, 0, 0, false, "SMTP: local mailboxes take mail only from authenticated senders"},
        {"SmtpMailLimit", K::kNumber, 1, kInt32Max, false, "SMTP: the largest message accepted, in bytes"},
        {"SmtpRcptCount", K::kNumber, 1, 100000, false, "SMTP: the most recipients of one message"},
        {"SmtpCount", K::kNumber, 0, 100000, false, "no effect; kept for the console"},
        {"SmtpPort", K::kPort, 0, 0, false, "port of the SMTP listener"},
        {"Pop3Port", K::kPort, 0, 0, false, "port of the POP3 listener"},
        {"SubmissionPort", K::kNumber, 0, 65535, true,
         "port of the SMTP submission listener (clients log in over STARTTLS); 0 or empty: none"},
        {"ImapPort", K::kPort, 0, 0, true, "port of the IMAP listener; 143 when empty"},
        {"ImapMaxConnections", K::kNumber, 1, 100000, true,
         "IMAP: the most connections served at once (2000 when empty)"},
        {"ImapMaxConnectionsPerClient", K::kNumber, 1, 100000, true,
         "IMAP: the most connections at once from one client address or IPv6 /64 (100 when empty)"},
        {"SmtpMaxConnections", K::kNumber, 1, 100000, true,
         "SMTP: the most connections served at once (1000 when empty)"},
        {"SmtpMaxConnectionsPerClient", K::kNumber, 1, 100000, true,
         "SMTP: the most connections at once from one client address or IPv6 /64 (50 when empty)"},
        {"Pop3MaxConnections", K::kNumber, 1, 100000, true,
         "POP3: the most connections served at once (500 when empty)"},
        {"Pop3MaxConnectionsPerClient", K::kNumber, 1, 100000, true,
         "POP3: the most connections at once from one client address or IPv6 /64 (50 when empty)"},
        {"WebPort", K::kPort, 0, 0, false, "port of the web service, sent with domain direct updates"},
        {"MailDir", K::kDirectory, 0, 0, false, "message directory; the install directory's Data/ when empty"},
        {"ExternalBackOnly", K::kFlag, 0, 0, false, "backup copies only for mail with a party outside"},
        {"MailManage", K::kText, 0, 0, false, "the administrator's mailbox: sender of non-delivery reports"},
        {"FirstTry", K::kNumber, 0, kWeekMinutes, false,
         "minutes between retry passes over the outbound queue (0: none)"},
        {"SecondTry", K::kNumber, 0, kWeekMinutes, true, "no effect; kept for the console"},
        {"ThirdTry", K::kNumber, 0, kWeekMinutes, true, "no effect; kept for the console"},
        {"OtherTry", K::kNumber, 0, kWeekMinutes, true, "no effect; kept for the console"},
        {"Expired", K::kNumber, 1, kYearMinutes, true,
         "minutes after which a queued message is dropped (5760 when empty)"},
        {"ReceiveInterval", K::kNumber, 0, kWeekMinutes, false,
         "minutes between collections from the internet mailboxes (0: none)"},
        {"UseDial", K::kFlag, 0, 0, false, "the server goes online by dial-up"},
        {"DialName", K::kText, 0, 0, false, "the dial-up entry (a peer of /etc/ppp/peers)"},
        {"DialUser", K::kText, 0, 0, false, "the dial-up user name"},
        {"DialPass", K::kPassword, 0, 0, false, "the dial-up password"},
        {"HangDial", K::kFlag, 0, 0, false, "hang up when the work is done (kept for the console)"},
        {"UseDD", K::kFlag, 0, 0, false, "register the dial-up address with domain direct"},
        {"DDUser", K::kText, 0, 0, false, "the domain direct account"},
        {"DDPass", K::kPassword, 0, 0, false, "the domain direct password"},
        {"MTAUseSmtp", K::kFlag, 0, 0, false, "send all outside mail through the relay server"},
        {"MTASmtp", K::kText, 0, 0, false, "the relay server's host name"},
        {"MTAUser", K::kText, 0, 0, false, "login name at the relay server"},
        {"MTAPass", K::kPassword, 0, 0, false, "login password at the relay server"},
        {"BootStartService", K::kFlag, 0, 0, false, "no effect; kept for the console"},
        {"DayCount", K::kText, 0, 0, false, "no effect"},
        {"SendThreadCount", K::kText, 0, 0, false, "no effect"},
        {"WebCode", K::kText, 0, 0, false, "no effect"},
    };
    return catalogue;
}

const ParameterDefinition* FindParameter(std::string_view name) {
    // The name is trimmed and compared without regard to case, so ' smtpport ' finds SmtpPort; the
    // first match in table order wins.
    for (const auto& parameter : ParameterCatalogue())
        if (EqualsNoCase(parameter.name, Trim(name))) return &parameter;
    return nullptr;
}

std::string KindText(const ParameterDefinition& parameter) {
    switch (parameter.kind) {
        case K::kNumber:
            // SmtpRcptCount reads 'number 1..100000' and SubmissionPort reads 'number 0..65535 or
            // empty'.
            return "number " + std::to_string(parameter.min) + ".." + std::to_string(parameter.max) +
                   (parameter.blankAllowed ? " or empty" : "");
        case K::kFlag: return "Y/N";
        case K::kText: return "text";
        case K::kPassword: return "password";
        case K::kPort: return "port";
        case K::kDirectory: return "directory";
    }
    // Reached only for a kind value outside the enumerators.
    return "text";
}

std::optional<std::string> ParameterValueProblem(const ParameterDefinition& parameter, std::string_view raw) {
    std::string_view value = Trim(raw);
    // The name is copied into a std::string so the messages below can be built with +.
    const std::string name = parameter.name;
    switch (parameter.kind) {
        case K::kNumber:
        case K::kPort: {
            // An empty value is accepted only where blankAllowed is set; otherwise it goes to
            // StrictToInt like any other text.
            if (value.empty() && parameter.blankAllowed) return std::nullopt;
            // A port ignores the entry's min and max and always takes 1..65535. SmtpPort '0' is
            // refused, while SubmissionPort, a kNumber of 0..65535, accepts '0'.
            std::int64_t min = parameter.kind == K::kPort ? 1 : parameter.min, max = parameter.kind == K::kPort ? 65535 : parameter.max;
            auto number = StrictToInt(value);
            if (!number || *number < min || *number > max)
                return name + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                       ", not '" + std::string(value) + "'";
            return std::nullopt;
        }
        case K::kFlag:
            // The match is exact after trimming, so 'y' or 'Yes' is refused.
            if (value == "Y" || value == "N") return std::nullopt;
            return name + " is a switch: Y or N, not '" + std::string(value) + "'";
        case K::kPassword:
            // A plain password typed in as the value is refused, because the stored text must
            // already be enciphered.
            if (value.empty() || IsEncipheredText(value)) return std::nullopt;
            return name + " holds an enciphered password; set it with 'orvexctl para set-password " + name + "'";
        case K::kDirectory: {
            std::error_code ec;
            // The error_code form never throws, so a path that cannot be examined counts as no
            // directory. The test runs against the file system of the process doing the check.
            if (value.empty() || std::filesystem::is_directory(std::string(value), ec)) return std::nullopt;
            return name + " must name an existing directory, not '" + std::string(value) + "'";
        }
        case K::kText:
            // Any text is accepted, the empty text included.
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace orvex
