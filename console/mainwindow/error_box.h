// The console's error box: an error that reaches a window is shown with its text and
// the console keeps running; the page that raised it keeps its state.
#pragma once

#include <QString>
#include <exception>

class QWidget;

namespace orvex::console {

void ShowErrorBox(QWidget* parent, const QString& text);

// Runs a command of a window; an error it raises goes to the error box.
template <class Command>
bool Guarded(QWidget* parent, Command&& command) {
    try {
        command();
        return true;
    } catch (const std::exception& e) {
        ShowErrorBox(parent, QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace orvex::console
