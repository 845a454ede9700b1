/*
 * Saves and restores a window's normal bounds and its maximised or minimised state in a QSettings
 * group per title. Save writes all five values each time. Restore reads them back in the same
 * order and applies each one as soon as it is read, so a partly stored set still moves the window
 * as far as it goes.
 */
#include "console/mainwindow/window_position.h"

#include <QSettings>
#include <QWidget>

namespace orvex::console {

namespace {
// These are the integer codes stored under State; Restore treats any value other than 1 or 2 as
// normal.
constexpr int kNormal = 0;
constexpr int kMinimised = 1;
constexpr int kMaximised = 2;
}  // namespace

void TvkFormPosition::Restore(QWidget* window, const QString& title) const {
    QSettings settings(Manufacturer, title);
    settings.beginGroup(QStringLiteral("Position"));
    auto read = [&settings](const char* key, int& out) {
        bool ok = false;
        out = settings.value(QLatin1String(key)).toInt(&ok);
        return ok;
    };
    int left, top, width, height, state;
    // A missing key makes toInt report failure, which ends the restore. Left is applied with the
    // current y kept, so a stored Left without a Top moves the window only sideways.
    if (!read("Left", left)) return;
    window->move(left, window->y());
    if (!read("Top", top)) return;
    window->move(window->x(), top);
    if (!read("Width", width)) return;
    window->resize(width, window->height());
    if (!read("Height", height)) return;
    window->resize(window->width(), height);
    if (!read("State", state)) return;
    window->setWindowState(state == kMaximised   ? Qt::WindowMaximized
                           : state == kMinimised ? Qt::WindowMinimized
                                                 : Qt::WindowNoState);
}

void TvkFormPosition::Save(QWidget* window, const QString& title) const {
    Qt::WindowStates states = window->windowState();
    int state = states & Qt::WindowMaximized ? kMaximised : states & Qt::WindowMinimized ? kMinimised : kNormal;
    // The normal bounds, also while maximised or minimised.
    QRect normal = window->isMaximized() || window->isMinimized() ? window->normalGeometry() : window->geometry();
    QSettings settings(Manufacturer, title);
    settings.beginGroup(QStringLiteral("Position"));
    settings.setValue(QStringLiteral("Left"), normal.x());
    settings.setValue(QStringLiteral("Top"), normal.y());
    settings.setValue(QStringLiteral("Width"), normal.width());
    settings.setValue(QStringLiteral("Height"), normal.height());
    settings.setValue(QStringLiteral("State"), state);
}

}  // namespace orvex::console
