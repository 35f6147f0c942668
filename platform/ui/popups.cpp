// Message popups: one OK, or up to three buttons of the program's own labels.
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/ui/modal.h"
#include "platform/ui/runtime_internal.h"

namespace {

QPushButton* add_button(QMessageBox& box, const char* label) {
    auto* b = box.addButton(ui::no_mnemonic(QString::fromUtf8(label)), QMessageBox::ActionRole);
    b->setAutoDefault(false); // or Enter presses whichever button has the focus
    return b;
}

} // namespace

int MessagePopup(const char* title, const char* message) {
    if (QCoreApplication::instance() == nullptr)
        return UIE_NO_RUNTIME;
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(title), QString::fromUtf8(message));
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* ok = add_button(box, "OK");
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    ui::exec_modal(box);
    return box.clickedButton() == nullptr ? UIE_POPUP : 0;
}

int GenericMessagePopup(const char* title, const char* message, const char* button1, const char* button2,
                        const char* button3, char* response, int max_response, int, int active, int enter,
                        int escape) {
    if (QCoreApplication::instance() == nullptr)
        return UIE_NO_RUNTIME;
    if (response != nullptr && max_response > 0)
        response[0] = '\0'; // no input field
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(title), QString::fromUtf8(message));
    box.setWindowModality(Qt::ApplicationModal);
    // A button keeps its number when one before it has no label.
    QPushButton* buttons[3] = {};
    const char* labels[3] = {button1, button2, button3};
    bool any = false;
    for (int i = 0; i < 3; ++i)
        if (labels[i] != nullptr && *labels[i] != '\0') {
            buttons[i] = add_button(box, labels[i]);
            any = true;
        }
    if (!any)
        return UIE_POPUP;
    auto pick = [&](int n) { return n >= 1 && n <= 3 ? buttons[n - 1] : nullptr; };
    if (QPushButton* b = pick(enter))
        box.setDefaultButton(b);
    if (QPushButton* b = pick(escape))
        box.setEscapeButton(b);
    if (QPushButton* b = pick(active)) {
        QTimer::singleShot(0, b, [b] { b->setFocus(Qt::OtherFocusReason); });
    }
    ui::exec_modal(box);
    for (int i = 0; i < 3; ++i)
        if (buttons[i] != nullptr && box.clickedButton() == buttons[i])
            return i + 1;
    return UIE_POPUP; // closed without an answer
}
