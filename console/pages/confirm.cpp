/*
 * Asks a Yes/No question with No as the default button, so only an explicit Yes returns true.
 */
#include "console/pages/confirm.h"

#include <QMessageBox>

namespace orvex::console {

bool ConfirmYesNo(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace orvex::console
