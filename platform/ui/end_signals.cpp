// SIGTERM, SIGHUP and SIGINT end the program in order: the handler only writes the signal's number into
// a pipe, and the event processing hands it to the program's callback, which ends as a quit does.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>

#include <cerrno>

#include "platform/ui/ui_extra.h"

namespace {

int pipe_fds[2] = {-1, -1};
volatile sig_atomic_t received = 0;
void (*callback)(int) = nullptr;

extern "C" void on_signal(int number) {
    int saved = errno;
    received = number;
    unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], &byte, 1);
    errno = saved;
}

// A message box or file dialog waits for an answer nobody will give: it is closed unanswered, as a
// box closed by the window's button is.
void close_dialogs() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog != nullptr && dialog->isVisible())
            dialog->reject();
}

} // namespace

int SetEndSignalCallback(void (*cb)(int signal)) {
    if (QCoreApplication::instance() == nullptr)
        return UIE_NO_RUNTIME;
    callback = cb;
    if (pipe_fds[0] >= 0)
        return 0;
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return UIE_FILE;
    auto* notifier = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char byte = 0;
        while (::read(pipe_fds[0], &byte, 1) == 1) {
        }
        close_dialogs();
        if (callback != nullptr && received != 0)
            callback(received);
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // A second signal while the program ends ends it at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int number : {SIGTERM, SIGHUP, SIGINT})
        sigaction(number, &action, nullptr);
    return 0;
}

int EndSignalReceived(void) {
    return received;
}

void EndAsSignalled(void) {
    int number = received;
    if (number == 0)
        return;
    signal(number, SIG_DFL);
    raise(number);
}
