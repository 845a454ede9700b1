// The pages of the main window by page number (0, 1, 3, 4, 5, 6, 7, 8, 10); each is
// named fm<number>. A page not built yet is a frame showing its caption.
#pragma once

#include "console/pages/console_page.h"

namespace orvex::console {

ConsolePage* CreatePage(int number, ConsoleContext& context, const QString& caption, QWidget* parent);

}  // namespace orvex::console
