#include "platform/ui/modal.h"

#include <QDialog>

#include "platform/ui/coalesce.h"

namespace ui {

void before_modal() {
    flush_screen();
}

int exec_modal(QDialog& dialog) {
    before_modal();
    return dialog.exec();
}

} // namespace ui
