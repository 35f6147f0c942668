#include "view/view.h"

#include <QPointer>

#include "view/fault_picture_window.h"

namespace view {

namespace {
// Not owned by a static: one destroyed at the process's exit would go after Qt's platform and free its
// backing store twice. The program closes it (close_fault_picture); a process that ends without doing so
// leaves it to the operating system.
QPointer<FaultPictureWindow> window;
} // namespace

FaultPicture& fault_picture() {
    static FaultPicture picture;
    return picture;
}

void show_fault_picture(int decades) {
    fault_picture().show_decades(decades);
    if (!window)
        window = new FaultPictureWindow(fault_picture());
    window->show();
    window->raise();
    window->activateWindow();
}

FaultPictureWindow* fault_picture_window() {
    return window.data();
}

void close_fault_picture() {
    delete window.data();
}

} // namespace view
