// orvexctl obj: the web pages' automation objects for shell and CGI scripts. Every
// call prints one JSON object; passwords come from standard input only.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>

#include "automation/objects.h"
#include "automation/orvexobj.h"
#include "automation/tvq_mail_server.h"
#include "store/text_util.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {
namespace {

constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] obj domains\n"
    "       orvexctl [--root DIR] obj mailbox size ADDRESS\n"
    "       orvexctl [--root DIR] obj mailbox pub-mails\n"
    "       orvexctl [--root DIR] obj mailbox change-pass ADDRESS\n"
    "       orvexctl [--root DIR] obj server smtp-port|pop3-port|web-port [PORT]\n\n"
    "The members of the Domains, MailBox and Server objects (and the web service's port\n"
    "in Web/conf/httpd.conf), each printing one JSON object on standard output, e.g.\n"
    "  {\"MailBoxID\": \"ann@office.example\", \"ExecResult\": 0}\n\n"
    "change-pass reads three lines from standard input, taken exactly as typed: the old\n"
    "password, the new one and its repetition. Its ExecResult: 0 changed, 1 saving failed,\n"
    "2 wrong old password, 3 the repetition differs, -2 no such mailbox. size gives the\n"
    "mailbox's limit in bytes (ExecResult 0, or 2 for an unknown mailbox). With PORT, a\n"
    "server port is stored first (1 to 65535; the services use it from their next start).\n\n"
    "A failure prints {\"Error\": {\"Code\": -2147418113, \"Description\": ..., \"Source\": ...}}\n"
    "(with the ExecResult it left, for mailbox calls) and exits with status 1.\n";

std::string Json(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// ExecResult holds a code; anything else (a text written by a page) stays a string.
std::string JsonCode(std::string_view execResult) {
    return orvex::StrictToInt(execResult) ? std::string(execResult) : Json(execResult);
}

// The fields printed so far, closed into one object.
class JsonObject {
public:
    JsonObject& Field(std::string_view name, const std::string& jsonValue) {
        out_ << (first_ ? "{" : ", ") << Json(name) << ": " << jsonValue;
        first_ = false;
        return *this;
    }
    std::string Close() const { return first_ ? "{}" : out_.str() + "}"; }

private:
    std::ostringstream out_;
    bool first_ = true;
};

std::int32_t ParsePort(const std::string& word) {
    auto port = orvex::StrictToInt(word);
    if (!port || *port < INT32_MIN || *port > INT32_MAX) throw UsageError("PORT must be a whole number");
    return static_cast<std::int32_t>(*port);
}

// Runs one member and prints the JSON text it returns; on failure prints the error
// object (after the fields onFailure adds) and returns 1.
template <class Body>
int Call(const char* progId, Body&& body, const std::function<void(JsonObject&)>& onFailure = {}) {
    try {
        std::cout << body() << '\n';
        return 0;
    } catch (const UsageError&) {
        throw;
    } catch (const std::exception& e) {
        JsonObject error;
        error.Field("Code", std::to_string(ORVEXOBJ_E_UNEXPECTED))
            .Field("Description", Json(e.what()))
            .Field("Source", Json(progId));
        JsonObject out;
        if (onFailure) onFailure(out);
        out.Field("Error", error.Close());
        std::cout << out.Close() << '\n';
        std::cerr << "orvexctl obj: " << e.what() << '\n';
        return 1;
    }
}

int RunObj(const Context& ctx) {
    const auto& a = ctx.args;
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    orvex::automation::RootLocator root = [&ctx] { return ctx.Root(); };
    using namespace orvex::automation;

    if (a.size() == 1 && a[0] == "domains") {
        return Call(Domains::kProgId, [&] {
            return JsonObject().Field("Domains", Json(Domains(root).GetDomains())).Close();
        });
    }
    if (a.size() >= 2 && a[0] == "mailbox") {
        MailBox box(root);
        auto withCode = [&box](JsonObject& o) {
            if (!box.GetMailBoxID().empty()) o.Field("MailBoxID", Json(box.GetMailBoxID()));
            o.Field("ExecResult", JsonCode(box.GetExecResult()));
        };
        if (a.size() == 2 && a[1] == "pub-mails") {
            return Call(MailBox::kProgId, [&] {
                JsonObject o;
                o.Field("PubMails", Json(box.GetPubMails()));
                withCode(o);
                return o.Close();
            }, withCode);
        }
        if (a.size() == 3 && a[1] == "size") {
            box.SetMailBoxID(a[2]);
            return Call(MailBox::kProgId, [&] {
                JsonObject o;
                auto size = box.GetSize();
                withCode(o);
                o.Field("Size", std::to_string(size));
                return o.Close();
            }, withCode);
        }
        if (a.size() == 3 && a[1] == "change-pass") {
            box.SetMailBoxID(a[2]);
            std::string oldPass = ReadSecretLine("Old password: ");
            std::string newPass = ReadSecretLine("New password: ");
            std::string reNewPass = ReadSecretLine("Repeat the new password: ");
            return Call(MailBox::kProgId, [&] {
                box.ChangePass(oldPass, newPass, reNewPass);
                JsonObject o;
                withCode(o);
                return o.Close();
            }, withCode);
        }
    }
    if ((a.size() == 2 || a.size() == 3) && a[0] == "server") {
        std::optional<std::int32_t> port;
        if (a.size() == 3) port = ParsePort(a[2]);
        Server server(root);
        if (a[1] == "smtp-port" || a[1] == "pop3-port") {
            bool smtp = a[1] == "smtp-port";
            return Call(Server::kProgId, [&] {
                if (port) smtp ? server.SetSmtpPort(*port) : server.SetPop3Port(*port);
                auto value = smtp ? server.GetSmtpPort() : server.GetPop3Port();
                return JsonObject().Field(smtp ? "SmtpPort" : "Pop3Port", std::to_string(value)).Close();
            });
        }
        if (a[1] == "web-port") {
            return Call("TvqMailServer", [&] {
                TvqMailServer tvq(ctx.Root());
                if (port) tvq.SetWebPort(*port);
                return JsonObject().Field("WebPort", std::to_string(tvq.GetWebPort())).Close();
            });
        }
    }
    throw UsageError("bad arguments; see 'orvexctl obj --help'");
}

const Registration reg{{"obj", "the web pages' automation objects, as JSON", &RunObj}};

}  // namespace
}  // namespace orvexctl
