// Choices made once at start that keep the run-time's own cost per step small.
#pragma once

namespace ui {

// Before the application object exists: Qt's own event dispatcher rather than GLib's, whose locking
// made every event processing cost several driver calls; waits on the user-interface thread that end
// when asked rather than up to 50 µs late.
void lean_start();

} // namespace ui
