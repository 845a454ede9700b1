// Whether Caps Lock and Num Lock are on, where the windowing system tells (X11);
// elsewhere (Wayland, offscreen) both read as off.
#pragma once

namespace orvex::console {

struct LockKeys {
    bool caps = false;
    bool num = false;
};

LockKeys CurrentLockKeys();

}  // namespace orvex::console
