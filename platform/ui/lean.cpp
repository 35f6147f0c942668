#include "platform/ui/lean.h"

#include <sys/prctl.h>

#include <QByteArray>
#include <QtGlobal>

namespace ui {

void lean_start() {
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    prctl(PR_SET_TIMERSLACK, 1000UL); // ns; the abort key's latency is two slices plus this, twice
}

} // namespace ui
