#include "platform/ui/modal.h"

#include <QDialog>

#include "platform/ui/coalesce.h"
#include "platform/ui/ui_extra.h"

namespace ui {

void before_modal() {
    flush_screen();
}

int exec_modal(QDialog& dialog) {
    // The program is ending by a signal: nobody is there to answer, and a modal would hold the end.
    if (EndSignalReceived() != 0)
        return QDialog::Rejected;
    before_modal();
    return dialog.exec();
}

} // namespace ui
