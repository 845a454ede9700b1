/*
 * Maps the properties Caption and Hint onto the Qt accessor that fits each kind of object. Casts
 * are tried in a fixed order, so the first match wins. Any other property name goes to Qt's
 * dynamic properties. For Caption and Hint, ComponentText returns nullopt on objects without that
 * text, and SetComponentText changes nothing on them.
 */
#include "console/lang/component_text.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QVariant>
#include <cstring>

namespace orvex::console {

namespace {

// The indexOf check accepts only real pages. A widget whose grandparent is a tab widget but which
// is not one of its pages gets nullptr.
QTabWidget* TabOf(const QWidget* page) {
    // A tab page's parent is the tab widget's inner stack.
    QObject* stack = page->parent();
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parent()) : nullptr;
    return tabs && tabs->indexOf(const_cast<QWidget*>(page)) >= 0 ? tabs : nullptr;
}

bool IsCaption(const char* property) { return std::strcmp(property, "Caption") == 0; }
bool IsHint(const char* property) { return std::strcmp(property, "Hint") == 0; }

}  // namespace

std::optional<QString> ComponentText(const QObject* c, const char* property) {
    if (IsCaption(property)) {
        if (auto* a = qobject_cast<const QAction*>(c)) return a->text();
        if (auto* m = qobject_cast<const QMenu*>(c)) return m->title();
        // The window test comes before the button and label tests, so a top-level widget's Caption
        // is always its window title.
        if (auto* w = qobject_cast<const QWidget*>(c); w && w->isWindow()) return w->windowTitle();
        if (auto* b = qobject_cast<const QAbstractButton*>(c)) return b->text();
        if (auto* l = qobject_cast<const QLabel*>(c)) return l->text();
        if (auto* g = qobject_cast<const QGroupBox*>(c)) return g->title();
        // This is checked last, after every widget kind with its own text. For a page at index 2
        // it returns tabText(2).
        if (auto* w = qobject_cast<const QWidget*>(c); w && TabOf(w)) return TabOf(w)->tabText(TabOf(w)->indexOf(const_cast<QWidget*>(w)));
        return std::nullopt;
    }
    if (IsHint(property)) {
        // For an action Hint is the status tip, while widgets use their tool tip.
        if (auto* a = qobject_cast<const QAction*>(c)) return a->statusTip();
        if (auto* w = qobject_cast<const QWidget*>(c)) return w->toolTip();
        return std::nullopt;
    }
    // An invalid QVariant means the object has no such property, so nullopt tells callers to skip
    // it.
    QVariant v = c->property(property);
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

void SetComponentText(QObject* c, const char* property, const QString& text) {
    if (IsCaption(property)) {
        if (auto* a = qobject_cast<QAction*>(c)) return a->setText(text);
        if (auto* m = qobject_cast<QMenu*>(c)) return m->setTitle(text);
        if (auto* w = qobject_cast<QWidget*>(c); w && w->isWindow()) return w->setWindowTitle(text);
        if (auto* b = qobject_cast<QAbstractButton*>(c)) return b->setText(text);
        if (auto* l = qobject_cast<QLabel*>(c)) return l->setText(text);
        if (auto* g = qobject_cast<QGroupBox*>(c)) return g->setTitle(text);
        if (auto* w = qobject_cast<QWidget*>(c); w && TabOf(w)) return TabOf(w)->setTabText(TabOf(w)->indexOf(w), text);
        return;
    }
    if (IsHint(property)) {
        if (auto* a = qobject_cast<QAction*>(c)) {
            a->setStatusTip(text);
            // An empty hint sets the action's tool tip to its text rather than leaving the tip
            // blank.
            a->setToolTip(text.isEmpty() ? a->text() : text);
            return;
        }
        if (auto* w = qobject_cast<QWidget*>(c)) w->setToolTip(text);
        return;
    }
    // If no property of this name exists, setProperty creates a dynamic one.
    c->setProperty(property, text);
}

}  // namespace orvex::console
