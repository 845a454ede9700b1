// The pages' Yes/No question before a deletion.
#pragma once

#include <QString>

class QWidget;

namespace orvex::console {

// True when the user answers Yes.
bool ConfirmYesNo(QWidget* parent, const QString& caption, const QString& text);

}  // namespace orvex::console
