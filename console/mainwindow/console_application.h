// The console's application object: an error that escapes an event handler is shown in
// the error box instead of ending the program.
#pragma once

#include <QApplication>

namespace orvex::console {

class ConsoleApplication : public QApplication {
public:
    ConsoleApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace orvex::console
