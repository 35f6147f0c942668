// decade-sim: one simulated decade on a pseudo-terminal, for trying the serial link without hardware.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "sim/pty_server.h"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) {
    stop_requested = 1;
}

bool parse(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high)
        return false;
    out = static_cast<int>(v);
    return true;
}

int usage(const char* why) {
    std::fprintf(
        stderr, "decade-sim: %s\nusage: decade-sim [--decades 1-6] [--group 0-15] [--unit 0-15] [--no-bcc]\n",
        why);
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    int decades = 6, group = 1, unit = 2;
    bool bcc = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--no-bcc")
            bcc = false;
        else if (a == "--decades" && has_value) {
            if (!parse(argv[++i], 1, 6, decades))
                return usage("--decades takes 1 to 6");
        } else if (a == "--group" && has_value) {
            if (!parse(argv[++i], 0, 15, group))
                return usage("--group takes 0 to 15");
        } else if (a == "--unit" && has_value) {
            if (!parse(argv[++i], 0, 15, unit))
                return usage("--unit takes 0 to 15");
        } else
            return usage(("unknown argument " + a).c_str());
    }
    sim::Decade decade(decades);
    sim::X328Face face(decade, group, unit, bcc);
    sim::PtyServer server(face);
    if (!server.ok()) {
        std::fprintf(stderr, "decade-sim: %s\n", server.error().c_str());
        return 1;
    }
    // Blocked until sigsuspend, so a signal cannot slip in between the test and the wait.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &old);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("%s\n", server.slave_path().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "decade-sim: %d decades, group %d, unit %d, block check %s; Ctrl+C ends\n", decades,
                 group, unit, bcc ? "on" : "off");
    server.start();
    while (!stop_requested)
        sigsuspend(&old);
    server.stop();
    std::fprintf(stderr, "decade-sim: setting at the end %s\n", decade.setting().c_str());
    return 0;
}
