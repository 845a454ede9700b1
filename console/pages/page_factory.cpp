/*
 * Maps a main-window page number to the page object that fills it. Numbers 0, 1, 3 to 8 and 10 get
 * their dedicated pages. Any other number, such as 2 or 9, gets a plain ConsolePage named fm plus
 * the number, for example "fm2".
 */
#include "console/pages/page_factory.h"

#include "console/pages/backup_page.h"
#include "console/pages/connection/connect_page.h"
#include "console/pages/domain_page.h"
#include "console/pages/events/event_page.h"
#include "console/pages/group_page.h"
#include "console/pages/mail/mail_page.h"
#include "console/pages/inetbox/inetbox_page.h"
#include "console/pages/mailbox_page.h"
#include "console/pages/setup/setup_page.h"

namespace orvex::console {

ConsolePage* CreatePage(int number, ConsoleContext& context, const QString& caption, QWidget* parent) {
    switch (number) {
        case 0: return new TfraDomain(context, caption, parent);
        case 1: return new TfraConnect(context, caption, parent);
        case 3: return new TfraLocalbox(context, caption, parent);
        case 4: return new TfraInetBox(context, caption, parent);
        case 5: return new TfraBoxManage(context, caption, parent);
        case 6: return new TfraMailGroup(context, caption, parent);
        case 7: return new TfraMail(context, caption, parent);
        case 10: return new TfraEvent(context, caption, parent);
        case 8: return new TfraServerSetup(context, caption, parent);
        // Each page is created with the given parent, which deletes it along with itself under
        // Qt's object ownership.
        default: return new ConsolePage(context, QStringLiteral("fm%1").arg(number), caption, parent);
    }
}

}  // namespace orvex::console
