// What the application sees of its extra windows: the program's one fault picture, fed by the
// running tests, and its window.
#pragma once

#include "view/fault_picture.h"

namespace view {

class FaultPictureWindow;

FaultPicture& fault_picture();
// Shows the window "Fehlerbild" (made on first use), raised; `decades` rows while nothing is counted.
void show_fault_picture(int decades);
// The window, or null before it was first shown.
FaultPictureWindow* fault_picture_window();
// Closes and destroys the window (at the end of the program, and between tests).
void close_fault_picture();

} // namespace view
