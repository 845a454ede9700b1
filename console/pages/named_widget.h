// Widgets made with the component name the language files find them by.
#pragma once

#include <QLabel>
#include <QString>
#include <utility>

namespace orvex::console {

template <class Widget, class... Args>
Widget* Named(const char* name, Args&&... args) {
    auto* w = new Widget(std::forward<Args>(args)...);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

inline QLabel* Caption(const char* name, const char* text) { return Named<QLabel>(name, QString::fromUtf8(text)); }

}  // namespace orvex::console
