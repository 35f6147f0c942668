// SIGTERM, SIGHUP and SIGINT end the program in order: the handler only writes the signal's number into
// a pipe, and the event processing hands it to the program's callback, which ends as a quit does.
// Whatever then still runs (a loop that does not end, a thread, a file that takes nothing) cannot
// keep the process: the handler also wakes a watchdog thread that ends it by the signal a bounded
// time after the program has recorded its end, or after the signal if that never comes.
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/ui/ui_extra.h"

namespace {

int pipe_fds[2] = {-1, -1};
volatile sig_atomic_t received = 0;
void (*callback)(int) = nullptr;

// Posted by the handler at the first signal; trivially destructible, so a watchdog still waiting
// when the process ends normally touches nothing that has been torn down.
sem_t armed;
sem_t recorded;
volatile sig_atomic_t watching = 0;

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
static_assert(EndSignalGrace == 2 && EndSignalLatest == 12, "the watchdog's last words name these times");

extern "C" void on_signal(int number) {
    int saved = errno;
    if (received == 0 && watching)
        sem_post(&armed); // async-signal-safe
    received = number;
    unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], &byte, 1);
    errno = saved;
}

timespec from_now(int seconds) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += seconds;
    return t;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void say(const char* text) {
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

// Ends the process by the signal, as EndAsSignalled does; _exit with its status should that not
// happen.
[[noreturn]] void end_now(int number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    _exit(128 + number);
}

void watch() {
    while (sem_wait(&armed) != 0 && errno == EINTR) {
    }
    timespec end = from_now(EndSignalLatest);
    bool done = false;
    for (;;) {
        if (sem_clockwait(&recorded, CLOCK_MONOTONIC, &end) == 0) {
            done = true;
            break;
        }
        if (errno != EINTR)
            break; // the time is up
    }
    if (done) {
        timespec grace = from_now(EndSignalGrace);
        if (before(grace, end))
            end = grace;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
    say(done ? "ui: the program was still running 2 s after recording its end by a signal: ended now\n"
             : "ui: the program was still running 12 s after an end signal: ended now\n");
    end_now(received != 0 ? static_cast<int>(received) : SIGTERM);
}

// The watchdog waits from the start, with the end signals blocked: they go to the program's threads.
void start_watchdog() {
    if (sem_init(&armed, 0, 0) != 0 || sem_init(&recorded, 0, 0) != 0)
        return;
    sigset_t ends, before_mask;
    sigemptyset(&ends);
    for (int number : kSignals)
        sigaddset(&ends, number);
    pthread_sigmask(SIG_BLOCK, &ends, &before_mask);
    try {
        std::thread(watch).detach();
        watching = 1;
    } catch (const std::system_error&) {
        // No thread: the end is not bounded, but it comes as before.
    }
    pthread_sigmask(SIG_SETMASK, &before_mask, nullptr);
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
    start_watchdog();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // A second signal while the program ends ends it at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int number : kSignals)
        sigaction(number, &action, nullptr);
    return 0;
}

int EndSignalReceived(void) {
    return received;
}

void EndSignalRecorded(void) {
    if (received != 0 && watching)
        sem_post(&recorded);
}

void EndAsSignalled(void) {
    int number = received;
    if (number == 0)
        return;
    signal(number, SIG_DFL);
    raise(number);
}
