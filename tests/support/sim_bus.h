// Steers the simulator library that the GPIB platform has loaded, through its control functions.
#pragma once

#include <dlfcn.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gpib/gpib.h"
#include "sim/kvsim_control.h"
#include "tests/support/gpib_reload.h"

namespace test {

// One transfer on the simulated bus: the address it reached, its direction and its bytes.
struct Transfer {
    int pad;
    char dir; // 'w' written to the decade, 'r' read from it
    std::string bytes;
    bool operator==(const Transfer&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Transfer& t) {
    os << t.pad << (t.dir == 'w' ? " <- \"" : " -> \"");
    for (unsigned char c : t.bytes) {
        if (c == '\r')
            os << "\\r";
        else if (c == '\n')
            os << "\\n";
        else if (c < 0x20 || c >= 0x7F)
            os << "\\x" << std::hex << int(c) << std::dec;
        else
            os << c;
    }
    return os << '"';
}

class SimBus {
  public:
    SimBus() {
        bind("kvsim_configure", configure_);
        bind("kvsim_last_error", last_error_);
        bind("kvsim_board_missing", board_missing_);
        bind("kvsim_fail_next", fail_next_);
        bind("kvsim_read_timeouts", read_timeouts_);
        bind("kvsim_stick", stick_);
        bind("kvsim_settle_time", settle_);
        bind("kvsim_preset", preset_);
        bind("kvsim_setting", setting_);
        bind("kvsim_remote", remote_);
        bind("kvsim_output", output_);
        bind("kvsim_history_count", history_count_);
        bind("kvsim_history_entry", history_entry_);
        bind("kvsim_received_total", received_total_);
        bind("kvsim_log_count", log_count_);
        bind("kvsim_log_entry", log_entry_);
        bind("kvsim_log_clear", log_clear_);
        bind("kvsim_transfer_count", transfer_count_);
        bind("kvsim_transfer_entry", transfer_entry_);
    }

    bool configure(const std::string& decades) { return configure_(decades.c_str()) == 0; }
    bool configure_from_setting() { return configure_(nullptr) == 0; }
    std::string last_error() { return last_error_(); }
    void board_missing(bool m) { board_missing_(m ? 1 : 0); }
    void fail_next(const char* call, int times = 1) { fail_next_(call, times); }
    void read_timeouts(int pad, int times) { read_timeouts_(pad, times); }
    void stick(int pad, int decade) { stick_(pad, decade, 1); }
    void settle_time(int pad, double s) { settle_(pad, s); }
    void preset(int pad, const std::string& s) { preset_(pad, s.c_str()); }
    std::string setting(int pad) {
        char buf[32];
        return setting_(pad, buf, sizeof buf) < 0 ? "<none>" : buf;
    }
    bool remote(int pad) { return remote_(pad) != 0; }
    bool output(int pad) { return output_(pad) != 0; }
    // Messages the decade received, beyond what its history keeps.
    long long received_total(int pad) { return received_total_(pad); }
    std::vector<std::string> history(int pad) {
        std::vector<std::string> out;
        char buf[256];
        for (int i = 0, n = history_count_(pad); i < n; ++i) {
            history_entry_(pad, i, buf, sizeof buf);
            out.emplace_back(buf);
        }
        return out;
    }
    std::vector<std::string> log() {
        std::vector<std::string> out;
        char buf[600];
        for (int i = 0, n = log_count_(); i < n; ++i) {
            log_entry_(i, buf, sizeof buf);
            out.emplace_back(buf);
        }
        return out;
    }
    void clear_log() { log_clear_(); }
    // Every transfer since the last clear_log or configure.
    std::vector<Transfer> transfers() {
        std::vector<Transfer> out;
        char buf[512];
        for (int i = 0, n = transfer_count_(); i < n; ++i) {
            int pad = 0, write = 0;
            int len = transfer_entry_(i, &pad, &write, buf, sizeof buf);
            len = len < 0 ? 0 : (len > static_cast<int>(sizeof buf) ? static_cast<int>(sizeof buf) : len);
            out.push_back(Transfer{pad, write ? 'w' : 'r', std::string(buf, static_cast<std::size_t>(len))});
        }
        return out;
    }
    // Only the writes.
    std::vector<Transfer> writes() {
        std::vector<Transfer> out;
        for (auto& t : transfers())
            if (t.dir == 'w')
                out.push_back(t);
        return out;
    }

  private:
    template <typename F> void bind(const char* name, F& f) {
        f = reinterpret_cast<F>(gpib::library_symbol(name));
        if (f == nullptr)
            throw std::runtime_error(std::string("simulator lacks ") + name + " (" + gpib::library_path() +
                                     ")");
    }
    int (*configure_)(const char*);
    const char* (*last_error_)();
    void (*board_missing_)(int);
    void (*fail_next_)(const char*, int);
    void (*read_timeouts_)(int, int);
    void (*stick_)(int, int, int);
    void (*settle_)(int, double);
    void (*preset_)(int, const char*);
    int (*setting_)(int, char*, int);
    int (*remote_)(int);
    int (*output_)(int);
    int (*history_count_)(int);
    long long (*received_total_)(int);
    int (*history_entry_)(int, int, char*, int);
    int (*log_count_)();
    int (*log_entry_)(int, char*, int);
    void (*log_clear_)();
    int (*transfer_count_)();
    int (*transfer_entry_)(int, int*, int*, char*, int);
};

// Lines of `log` that start with `prefix`.
inline std::vector<std::string> starting_with(const std::vector<std::string>& log,
                                              const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : log)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

} // namespace test
