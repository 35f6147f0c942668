#include "bench/xtest_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>

namespace bench {

bool XTestKeyboard::open() {
    Display* d = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (d == nullptr || !XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "no X server with the XTest extension\n");
        if (d != nullptr)
            XCloseDisplay(d);
        return false;
    }
    display_ = d;
    escape_ = XKeysymToKeycode(d, XK_Escape);
    return true;
}

XTestKeyboard::~XTestKeyboard() {
    if (display_ != nullptr)
        XCloseDisplay(static_cast<Display*>(display_));
}

void XTestKeyboard::focus(unsigned long window) {
    auto* d = static_cast<Display*>(display_);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
}

void XTestKeyboard::press_escape() {
    auto* d = static_cast<Display*>(display_);
    XTestFakeKeyEvent(d, escape_, True, 0);
    XSync(d, False); // the server's reply comes after it took the key
}

void XTestKeyboard::release_escape() {
    auto* d = static_cast<Display*>(display_);
    XTestFakeKeyEvent(d, escape_, False, 0);
    XFlush(d);
}

} // namespace bench
