/*
 * Reads the Caps Lock and Num Lock indicators from the X server through XKB, when built with X11
 * and xcb and when a display is available.
 */
#include "console/mainwindow/lock_keys.h"

#include <QGuiApplication>

#if ORVEX_HAVE_X11
#include <X11/XKBlib.h>
#endif

namespace orvex::console {

LockKeys CurrentLockKeys() {
    LockKeys keys;
#if ORVEX_HAVE_X11 && QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return keys;
    auto indicator = [display](const char* name) {
        Atom atom = XInternAtom(display, name, True);
        Bool on = False;
        // An indicator counts as on only when its atom already exists (XInternAtom's
        // only-if-exists is True), the query succeeds and the indicator reports on.
        return atom != None && XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr) && on;
    };
    keys.caps = indicator("Caps Lock");
    keys.num = indicator("Num Lock");
#endif
    return keys;
}

}  // namespace orvex::console
