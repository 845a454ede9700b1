/*
 * Shows a modal critical message box titled with the application's display name, with one OK
 * button.
 */
#include "console/mainwindow/error_box.h"

#include <QApplication>
#include <QMessageBox>

namespace orvex::console {

void ShowErrorBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace orvex::console
