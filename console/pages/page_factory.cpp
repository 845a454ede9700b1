#include "console/pages/page_factory.h"

namespace orvex::console {

ConsolePage* CreatePage(int number, ConsoleContext& context, const QString& caption, QWidget* parent) {
    return new ConsolePage(context, QStringLiteral("fm%1").arg(number), caption, parent);
}

}  // namespace orvex::console
