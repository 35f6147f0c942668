// The window of an activity that takes a while: a text and a cancel button, up beside the work.
// The work blocks between its steps, so the window is drawn when it comes up and when its text
// changes, not only at the next event processing.
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <map>

#include "platform/ui/modal.h"
#include "platform/ui/runtime_internal.h"
#include "platform/ui/ui_extra.h"

namespace {

class ProgressWindow : public QDialog {
  public:
    ProgressWindow(const char* title, const char* text, const char* cancel) {
        setObjectName("progress_popup");
        setWindowTitle(QString::fromUtf8(title));
        setWindowModality(Qt::ApplicationModal);
        auto* layout = new QVBoxLayout(this);
        label_ = new QLabel(QString::fromUtf8(text), this);
        label_->setObjectName("text");
        label_->setMinimumWidth(260); // a longer text later must not make the window jump
        layout->addWidget(label_);
        button_ = new QPushButton(ui::no_mnemonic(QString::fromUtf8(cancel)), this);
        button_->setObjectName("cancel");
        button_->setAutoDefault(false); // Return must not cancel by accident: only a click, Space or Esc
        layout->addWidget(button_, 0, Qt::AlignRight);
        connect(button_, &QPushButton::clicked, this, &ProgressWindow::reject);
    }
    bool cancelled() const { return cancelled_; }
    void set_text(const char* text) {
        label_->setText(QString::fromUtf8(text));
        if (isVisible())
            label_->repaint(); // the next step blocks
    }
    void show_at_once() {
        show();
        raise();
        activateWindow();
        button_->setFocus(Qt::OtherFocusReason);
        // Until the window system has mapped the window nothing can be drawn; keys and clicks wait
        // for the program's own event processing.
        QElapsedTimer waited;
        waited.start();
        while (windowHandle() != nullptr && !windowHandle()->isExposed() && waited.elapsed() < 500) {
            QTimer wake;
            wake.setSingleShot(true);
            wake.start(10);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                            QEventLoop::WaitForMoreEvents);
        }
        repaint();
    }

    // Esc, the button, the window's close button, or a signal that closes every dialog: the window
    // stays until the program has ended its work and discards it.
    void reject() override { cancelled_ = true; }

  private:
    QLabel* label_ = nullptr;
    QPushButton* button_ = nullptr;
    bool cancelled_ = false;
};

std::map<int, QPointer<ProgressWindow>> windows;
int next_handle = 1;

ProgressWindow* find(int handle) {
    auto it = windows.find(handle);
    return it == windows.end() ? nullptr : it->second.data();
}

} // namespace

int ProgressPopup(const char* title, const char* text, const char* cancel_label) {
    if (QCoreApplication::instance() == nullptr)
        return UIE_NO_RUNTIME;
    if (title == nullptr || text == nullptr || cancel_label == nullptr || *cancel_label == '\0')
        return UIE_POPUP;
    ui::before_modal();
    auto* w = new ProgressWindow(title, text, cancel_label);
    int handle = next_handle++;
    windows[handle] = w;
    w->show_at_once();
    return handle;
}

int SetProgressPopupText(int handle, const char* text) {
    ProgressWindow* w = find(handle);
    if (w == nullptr)
        return UIE_BAD_PANEL;
    w->set_text(text != nullptr ? text : "");
    return 0;
}

int ProgressPopupCancelled(int handle) {
    ProgressWindow* w = find(handle);
    if (w == nullptr)
        return UIE_BAD_PANEL;
    return w->cancelled() ? 1 : 0;
}

int DiscardProgressPopup(int handle) {
    auto it = windows.find(handle);
    if (it == windows.end())
        return UIE_BAD_PANEL;
    if (ProgressWindow* w = it->second.data()) {
        w->hide();
        w->deleteLater(); // the call may come from a callback of its own button
    }
    windows.erase(it);
    return 0;
}
