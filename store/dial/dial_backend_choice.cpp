/*
 * Picks the dial backend from System.snm: a non-blank [Dial] Script value yields a
 * ScriptedDialBackend read from that file, and otherwise a PppdDialBackend.
 */
#include "store/dial/dial_backend_choice.h"

#include "store/dial/dial_pppd.h"
#include "store/dial/dial_scripted.h"
#include "store/ini_file.h"
#include "store/system_snm.h"
#include "store/text_util.h"

namespace orvex {

std::shared_ptr<DialBackend> ServiceDialBackend(const std::filesystem::path& root) {
    std::string script(Trim(IniFile::Load(root / kSystemSnm).Value("Dial", "Script").value_or("")));
    if (!script.empty()) return ScriptedDialBackend::FromFile(script);
    return std::make_shared<PppdDialBackend>();
}

}  // namespace orvex
