// The text properties the language files set, carried to Qt widgets: "Caption" is a
// window's title, a button's or label's text, a group box's or menu's title, an
// action's text, a tab page's tab text; "Hint" is the tool tip (an action's status tip);
// "DisplayLabel" is a dynamic property of that name. A component without the property
// has no such text.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace orvex::console {

std::optional<QString> ComponentText(const QObject* component, const char* property);
void SetComponentText(QObject* component, const char* property, const QString& text);

}  // namespace orvex::console
