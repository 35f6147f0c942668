// Start-up: from fork to the first window mapped on the X server, seen as the server's own MapNotify
// event on the root window (no polling), for the program and for a minimal Qt Widgets program,
// started in turns in the same run.
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ratio.h"

namespace {

Display* dpy = nullptr;

// Seconds until the first MapNotify after the start, or a negative value on a time-out.
double start_and_wait(const std::string& path, const char* arg = nullptr) {
    XSync(dpy, True); // nothing old in the queue
    auto t0 = bench::Clock::now();
    pid_t child = fork();
    if (child == 0) {
        execl(path.c_str(), path.c_str(), arg, static_cast<char*>(nullptr));
        std::perror(path.c_str());
        _exit(127);
    }
    double took = -1;
    while (bench::seconds_since(t0) < 10.0) {
        if (XPending(dpy) == 0) {
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 100);
            if (XPending(dpy) == 0)
                continue;
        }
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == MapNotify) {
            took = bench::seconds_since(t0);
            break;
        }
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    usleep(100000); // the server tears the windows down
    XSync(dpy, True);
    return took;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench PROGRAM MINIMAL_QT [ROUNDS]\n");
        return 1;
    }
    int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
    dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "startup_bench: no X display (DISPLAY=%s)\n", display ? display : "");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1); // both on the X server
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    std::vector<double> program, minimal, empty;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            int which = (k + r) % 3; // each goes first in turn
            double t = which == 0   ? start_and_wait(argv[1])
                       : which == 1 ? start_and_wait(argv[2])
                                    : start_and_wait(argv[2], "--empty");
            if (t < 0) {
                std::fprintf(stderr, "startup_bench: %s mapped no window within 10 s\n",
                             which ? argv[2] : argv[1]);
                return 1;
            }
            (which == 0 ? program : which == 1 ? minimal : empty).push_back(t);
        }
    }
    XCloseDisplay(dpy);
    std::printf("start-up to the first mapped window, %d starts each:\n", rounds);
    std::printf("  program:    min %.1f ms, median %.1f ms\n", bench::minimum(program) * 1e3,
                bench::median(program) * 1e3);
    std::printf("  minimal Qt, a line of text: min %.1f ms, median %.1f ms\n", bench::minimum(minimal) * 1e3,
                bench::median(minimal) * 1e3);
    std::printf("  minimal Qt, empty window:   min %.1f ms, median %.1f ms (program / empty: median %.2f)\n",
                bench::minimum(empty) * 1e3, bench::median(empty) * 1e3,
                bench::median(program) / bench::median(empty));
    bool ok = bench::ratio("startup_median", bench::median(program) / bench::median(minimal), "<=", 1.5);
    ok &= bench::ratio("startup_min", bench::minimum(program) / bench::minimum(minimal), "<=", 1.5);
    return ok ? 0 : 3;
}
