// The test behind a cheap event processing: whether Qt's dispatcher has anything at all to do.
#pragma once

namespace ui {

// True only when no other thread or the window system woke the dispatcher, no timer is due, no
// window-system event waits and no socket is watched; posted events are the caller's to send.
// False whenever it cannot tell (another dispatcher, or a build without Qt's private headers).
bool nothing_pending();

} // namespace ui
