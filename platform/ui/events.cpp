#include "platform/ui/events.h"

#ifdef KV_QT_PRIVATE
#include <QtCore/private/qeventdispatcher_unix_p.h>
#include <QtCore/private/qobject_p.h>
#include <QtGui/qpa/qwindowsysteminterface.h>

#include <ctime>
#endif

namespace ui {

#ifdef KV_QT_PRIVATE
// Asking the dispatcher costs a system call (its poll) even when nothing is pending, as much as a
// read from the decade. Everything that can be pending is visible without one: another thread or
// the window system's reader sets the wake-up flag before it writes the dispatcher's wake-up file.
bool nothing_pending() {
    static auto* unix = dynamic_cast<QEventDispatcherUNIX*>(QAbstractEventDispatcher::instance());
    if (unix == nullptr)
        return false;
    auto* d = static_cast<QEventDispatcherUNIXPrivate*>(QObjectPrivate::get(unix));
    if (d->threadPipe.wakeUps.loadAcquire() != 0 || !d->socketNotifiers.isEmpty() ||
        QWindowSystemInterface::windowSystemEventsQueued() != 0)
        return false;
    timespec wait{};
    return !(d->timerList.timerWait(wait) && wait.tv_sec == 0 && wait.tv_nsec == 0);
}
#else
bool nothing_pending() {
    return false;
}
#endif

} // namespace ui
