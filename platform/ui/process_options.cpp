#include "platform/ui/process_options.h"

#include <sys/prctl.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

namespace ui {

void set_process_wide_options() {
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // The menu bar stays in its window: asking the desktop for a global menu would start a D-Bus
    // session first, which took longer than the rest of the start.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    prctl(PR_SET_TIMERSLACK, 1000UL); // ns; the abort key's latency is two slices plus this, twice
}

} // namespace ui
