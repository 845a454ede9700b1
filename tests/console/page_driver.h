// Driving the console's pages as a user would: navigating through the tree, the lists'
// items, clicks, and in-place edits of a caption.
#pragma once

#include <QCoreApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "console/mainwindow/main_window.h"

namespace orvex::console::test {

template <class T>
T* Child(QObject* parent, const char* name) {
    T* child = parent->findChild<T*>(QLatin1String(name));
    if (!child) qFatal("no component %s", name);
    return child;
}

// Brings the page forward through its tree node, as a click on the node would.
inline ConsolePage* Navigate(TfrmMain& main, int number) {
    for (QTreeWidgetItemIterator it(main.Tree()); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == number && (*it)->childCount() == 0) {
            main.Tree()->setCurrentItem(nullptr);
            main.Tree()->setCurrentItem(*it);
        }
    return main.Page(number);
}

inline QStringList ItemCaptions(const QTableWidget* list) {
    QStringList out;
    for (int row = 0; row < list->rowCount(); ++row) out << list->item(row, 0)->text();
    return out;
}

inline void SelectItem(QTableWidget* list, const QString& caption) {
    auto found = list->findItems(caption, Qt::MatchExactly);
    if (found.size() != 1) qFatal("no single item %s", qPrintable(caption));
    list->setCurrentItem(found[0]);
}

// Selects the item and clicks it with the mouse.
inline void ClickItem(QTableWidget* list, const QString& caption) {
    SelectItem(list, caption);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->currentItem()).center());
}

// A double-click: the view acts on it only after a press on the same item.
inline void DoubleClickItem(QTableWidget* list, const QString& caption) {
    SelectItem(list, caption);
    QPoint at = list->visualItemRect(list->currentItem()).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

// Types text into the list's open in-place editor and accepts it (Return) or cancels
// the edit (Escape).
inline void FinishEdit(QTableWidget* list, const QString& text, bool accept = true) {
    // Editors of finished edits linger hidden until deleted.
    QLineEdit* editor = nullptr;
    for (QLineEdit* e : list->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) editor = e;
    if (!editor) qFatal("no caption is being edited in %s", qPrintable(list->objectName()));
    editor->setText(text);
    QTest::keyClick(editor, accept ? Qt::Key_Return : Qt::Key_Escape);
    QCoreApplication::processEvents();
}

}  // namespace orvex::console::test
