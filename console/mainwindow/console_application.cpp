/*
 * Overrides QApplication::notify: a std::exception thrown while an event is delivered is caught
 * and shown in the error box over the active window, and the event is reported as unhandled.
 */
#include "console/mainwindow/console_application.h"

#include <exception>

#include "console/mainwindow/error_box.h"

namespace orvex::console {

ConsoleApplication::ConsoleApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool ConsoleApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowErrorBox(activeWindow(), QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace orvex::console
