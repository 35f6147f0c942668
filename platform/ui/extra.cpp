// Run-time calls beyond the basic set; see ui_extra.h.
#include "platform/ui/ui_extra.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include "platform/ui/runtime_internal.h"

int ProcessSystemEventsWait(int max_ms) {
    if (QCoreApplication::instance() == nullptr)
        return UIE_NO_RUNTIME;
    // The timer wakes the dispatcher at the latest; any event before it ends the wait at once.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(std::clamp(max_ms, 0, 1000));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return 0;
}

int SetActiveCtrl(int panel, int control) {
    return ui::with_control(panel, control, [](ui::Control& c) {
        if (!c.widget)
            return static_cast<int>(UIE_TYPE);
        // A popup shown again is activated by a queued event that may restore an older focus; set it
        // again once that has happened.
        QPointer<QWidget> w = c.widget;
        w->setFocus(Qt::OtherFocusReason);
        QTimer::singleShot(0, w, [w] {
            if (w && w->isVisible()) {
                // A platform that still counts the window as focused sends no new activation.
                if (QApplication::activeWindow() != w->window())
                    QApplication::setActiveWindow(w->window());
                w->setFocus(Qt::OtherFocusReason);
            }
        });
        return 0;
    });
}
