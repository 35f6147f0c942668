// Settings of the whole process, not of the run-time alone, made once at start.
#pragma once

namespace ui {

// Called before the application object exists, whose creation reads them. For the whole process:
// QT_NO_GLIB=1 in the environment (unless set already), so that Qt uses its own event dispatcher rather
// than GLib's, whose locking made every event processing cost several driver calls; menu bars kept in
// their windows (Qt::AA_DontUseNativeMenuBar); and a timer slack of 1 µs for the calling thread (the
// user-interface thread) and the threads it starts later, so that its waits end when asked rather than
// up to 50 µs late.
void set_process_wide_options();

} // namespace ui
