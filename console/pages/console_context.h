// What every page reaches through the main window: the store component maMain, the
// language component la (message texts by key), the status bar's first panel and the
// help component hlpMain.
#pragma once

#include <QString>
#include <functional>

namespace orvex {
class TvkMailServer;
}

namespace orvex::console {

class TvkLang;
class TvkHelp;

struct ConsoleContext {
    TvkMailServer& maMain;
    TvkLang& la;
    TvkHelp& hlpMain;
    std::function<void(const QString&)> setStatus;
};

}  // namespace orvex::console
