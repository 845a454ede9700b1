#include "smtp/collect/service_dial_line.h"

#include "store/ini_file.h"
#include "store/system_snm.h"
#include "store/dial/dial_pppd.h"
#include "store/dial/dial_scripted.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex {

ServiceDialLine::ServiceDialLine(std::filesystem::path root, std::shared_ptr<DialBackend> backend, Settings settings,
                                 const TvkMailServer::DialSchedule& schedule)
    : root_(std::move(root)),
      settings_(std::move(settings)),
      dial_(std::move(backend)),
      gate_(settings_.useDial, schedule, [this] { return State(); }) {
    dial_.Blocked = true;
    dial_.OnConnected = [this] {
        if (OnConnected) OnConnected();
    };
    // The status texts name entries, states and errors, never the password.
    dial_.OnDialInfo = [this](const std::string& text) {
        TvkMailServer(root_).WriteEvent("", "", kEventDial, false, text);
    };
}

bool ServiceDialLine::DialFirst() {
    if (gate_.LineExists()) return true;
    dial_.DialServer = settings_.entry;
    dial_.UserName = settings_.user;
    dial_.Password = settings_.password;
    dial_.Dial();
    if (State() != kLineConnected) {
        dial_.HangUp();
        return false;
    }
    return true;
}

void ServiceDialLine::Tick(std::time_t now, const std::function<void()>& work) {
    if (!gate_.Open(now)) return;
    if (gate_.LineExists())
        work();
    else
        DialFirst();
}

std::shared_ptr<DialBackend> ServiceDialBackend(const std::filesystem::path& root) {
    std::string script(Trim(IniFile::Load(root / kSystemSnm).Value("Dial", "Script").value_or("")));
    if (!script.empty()) return ScriptedDialBackend::FromFile(script);
    return std::make_shared<PppdDialBackend>();
}

}  // namespace orvex
