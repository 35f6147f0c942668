#include "view/view.h"

#include <memory>

#include "view/fault_picture_window.h"

namespace view {

namespace {
std::unique_ptr<FaultPictureWindow> window;
} // namespace

FaultPicture& fault_picture() {
    static FaultPicture picture;
    return picture;
}

void show_fault_picture(int decades) {
    fault_picture().show_decades(decades);
    if (!window)
        window = std::make_unique<FaultPictureWindow>(fault_picture());
    window->show();
    window->raise();
    window->activateWindow();
}

FaultPictureWindow* fault_picture_window() {
    return window.get();
}

void close_fault_picture() {
    window.reset();
}

} // namespace view
