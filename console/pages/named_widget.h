// Widgets made with the component name the language files find them by.
#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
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

// A dialog's "&OK" (the default button, returned) and "&Cancel" (which rejects the
// dialog) in a right-aligned row.
inline QHBoxLayout* OkCancelRow(QDialog* dialog, QPushButton*& ok) {
    ok = Named<QPushButton>("btnOK", QStringLiteral("&OK"));
    auto* cancel = Named<QPushButton>("btnCancel", QStringLiteral("&Cancel"));
    ok->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

}  // namespace orvex::console
