// orvexctl obj: the web pages' automation objects for shell and CGI scripts. Every
// call prints one JSON object; passwords come from standard input only.
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>

#include "automation/objects.h"
#include "automation/orvexobj.h"
#include "automation/tvq_mail_server.h"
#include "store/text_util.h"
#include "tools/orvexctl/command.h"
#include "tools/orvexctl/json_output.h"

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
    "  {\"MailBoxID\":\"ann@office.example\",\"ExecResult\":0}\n\n"
    "change-pass reads three lines from standard input, taken exactly as typed: the old\n"
    "password, the new one and its repetition. Its ExecResult: 0 changed, 1 saving failed,\n"
    "2 wrong old password, 3 the repetition differs, -2 no such mailbox. size gives the\n"
    "mailbox's limit in bytes (ExecResult 0, or 2 for an unknown mailbox). With PORT, a\n"
    "server port is stored first (1 to 65535; the services use it from their next start).\n\n"
    "A failure prints {\"Error\": {\"Code\": -2147418113, \"Description\": ..., \"Source\": ...}}\n"
    "(with the ExecResult it left, for mailbox calls) and exits with status 1.\n";

// ExecResult holds a code; anything else (a text written by a page) stays a string.
Json JsonCode(std::string_view execResult) {
    // For example, "0" becomes 0 and "-2" becomes -2, while "done" stays the string "done".
    if (auto code = orvex::StrictToInt(execResult)) return *code;
    return std::string(execResult);
}

std::int32_t ParsePort(const std::string& word) {
    // Only whole numbers that fit in 32 bits pass here; 0 or 70000 are not refused at this point.
    auto port = orvex::StrictToInt(word);
    if (!port || *port < INT32_MIN || *port > INT32_MAX) throw UsageError("PORT must be a whole number");
    return static_cast<std::int32_t>(*port);
}

// Runs one member and prints the JSON text it returns; on failure prints the error
// object (after the fields onFailure adds) and returns 1.
template <class Body>
int Call(const char* progId, Body&& body, const std::function<void(Json&)>& onFailure = {}) {
    try {
        // body() runs inside the try, so exceptions thrown while it builds or uses the objects end
        // up in the JSON error object.
        std::cout << JsonText(body()) << '\n';
        return 0;
    } catch (const UsageError&) {
        // Usage errors are rethrown to the caller's usage handling instead of being printed as a
        // JSON error.
        throw;
    } catch (const std::exception& e) {
        Json out = Json::object();
        // onFailure fills its fields first, so a mailbox call that throws still reports its
        // MailBoxID and ExecResult next to Error.
        if (onFailure) onFailure(out);
        out["Error"] = {{"Code", ORVEXOBJ_E_UNEXPECTED}, {"Description", e.what()}, {"Source", progId}};
        std::cout << JsonText(out) << '\n';
        // The JSON object goes to standard output for scripts; the same message also goes to
        // standard error.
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
    // A callback, so ctx.Root() is evaluated only when an object asks for it. It holds ctx by
    // reference, which is valid for the whole of this function.
    orvex::automation::RootLocator root = [&ctx] { return ctx.Root(); };
    using namespace orvex::automation;

    if (a.size() == 1 && a[0] == "domains") {
        return Call(Domains::kProgId, [&] {
            return Json{{"Domains", Domains(root).GetDomains()}};
        });
    }
    if (a.size() >= 2 && a[0] == "mailbox") {
        MailBox box(root);
        // Adds MailBoxID only when one is set (pub-mails sets none) and ExecResult through
        // JsonCode. The same lambda serves the success output and, via Call, the failure output.
        auto withCode = [&box](Json& o) {
            if (!box.GetMailBoxID().empty()) o["MailBoxID"] = box.GetMailBoxID();
            o["ExecResult"] = JsonCode(box.GetExecResult());
        };
        if (a.size() == 2 && a[1] == "pub-mails") {
            return Call(MailBox::kProgId, [&] {
                Json o{{"PubMails", box.GetPubMails()}};
                withCode(o);
                return o;
            }, withCode);
        }
        if (a.size() == 3 && a[1] == "size") {
            box.SetMailBoxID(a[2]);
            return Call(MailBox::kProgId, [&] {
                Json o = Json::object();
                auto size = box.GetSize();
                // GetSize runs before withCode, so the ExecResult printed is the one that call
                // left.
                withCode(o);
                o["Size"] = size;
                return o;
            }, withCode);
        }
        if (a.size() == 3 && a[1] == "change-pass") {
            box.SetMailBoxID(a[2]);
            // All three lines are read before Call, so ChangePass receives them together, and the
            // prompts are not inside the try.
            std::string oldPass = ReadSecretLine("Old password: ");
            std::string newPass = ReadSecretLine("New password: ");
            std::string reNewPass = ReadSecretLine("Repeat the new password: ");
            return Call(MailBox::kProgId, [&] {
                box.ChangePass(oldPass, newPass, reNewPass);
                Json o = Json::object();
                withCode(o);
                return o;
            }, withCode);
        }
    }
    if ((a.size() == 2 || a.size() == 3) && a[0] == "server") {
        std::optional<std::int32_t> port;
        // PORT is parsed before any object is built, so a non-number is a usage error with no JSON
        // output.
        if (a.size() == 3) port = ParsePort(a[2]);
        Server server(root);
        if (a[1] == "smtp-port" || a[1] == "pop3-port") {
            bool smtp = a[1] == "smtp-port";
            return Call(Server::kProgId, [&] {
                // With a port, the setter runs first and the value printed is read back
                // afterwards.
                if (port) smtp ? server.SetSmtpPort(*port) : server.SetPop3Port(*port);
                auto value = smtp ? server.GetSmtpPort() : server.GetPop3Port();
                return Json{{smtp ? "SmtpPort" : "Pop3Port", value}};
            });
        }
        if (a[1] == "web-port") {
            // web-port goes through a TvqMailServer built on ctx.Root() rather than through the
            // Server object, and its errors name "TvqMailServer" as the Source.
            return Call("TvqMailServer", [&] {
                TvqMailServer tvq(ctx.Root());
                if (port) tvq.SetWebPort(*port);
                return Json{{"WebPort", tvq.GetWebPort()}};
            });
        }
    }
    // Any other shape ends here, including a mailbox or server call with an unknown or wrongly
    // counted subcommand.
    throw UsageError("bad arguments; see 'orvexctl obj --help'");
}

const Registration reg{{"obj", "the web pages' automation objects, as JSON", &RunObj}};

}  // namespace
}  // namespace orvexctl
