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

// Every call looks its control function up in the library loaded now: fixtures reload the library
// between tests, and a pointer kept from before would dangle.
class SimBus {
  public:
    bool configure(const std::string& decades) {
        return fn<int(const char*)>("kvsim_configure")(decades.c_str()) == 0;
    }
    bool configure_from_setting() { return fn<int(const char*)>("kvsim_configure")(nullptr) == 0; }
    std::string last_error() { return fn<const char*()>("kvsim_last_error")(); }
    void board_missing(bool m) { fn<void(int)>("kvsim_board_missing")(m ? 1 : 0); }
    void fail_next(const char* call, int times = 1) {
        fn<void(const char*, int)>("kvsim_fail_next")(call, times);
    }
    void read_timeouts(int pad, int times) { fn<void(int, int)>("kvsim_read_timeouts")(pad, times); }
    void short_writes(int pad, int times) { fn<void(int, int)>("kvsim_short_writes")(pad, times); }
    void stick(int pad, int decade) { fn<void(int, int, int)>("kvsim_stick")(pad, decade, 1); }
    void stick_position(int pad, int decade, char position, bool stuck = true) {
        fn<void(int, int, char, int)>("kvsim_stick_position")(pad, decade, position, stuck ? 1 : 0);
    }
    void settle_time(int pad, double s) { fn<void(int, double)>("kvsim_settle_time")(pad, s); }
    void transfer_time(double s) { fn<void(double)>("kvsim_transfer_time")(s); }
    void call_time(const char* call, double s) { fn<void(const char*, double)>("kvsim_call_time")(call, s); }
    void preset(int pad, const std::string& s) { fn<void(int, const char*)>("kvsim_preset")(pad, s.c_str()); }
    std::string setting(int pad) {
        char buf[32];
        return fn<int(int, char*, int)>("kvsim_setting")(pad, buf, sizeof buf) < 0 ? "<none>" : buf;
    }
    bool remote(int pad) { return fn<int(int)>("kvsim_remote")(pad) != 0; }
    bool output(int pad) { return fn<int(int)>("kvsim_output")(pad) != 0; }
    // Messages the decade received, beyond what its history keeps.
    long long received_total(int pad) { return fn<long long(int)>("kvsim_received_total")(pad); }
    std::vector<std::string> history(int pad) {
        auto count = fn<int(int)>("kvsim_history_count");
        auto entry = fn<int(int, int, char*, int)>("kvsim_history_entry");
        std::vector<std::string> out;
        char buf[256];
        for (int i = 0, n = count(pad); i < n; ++i) {
            entry(pad, i, buf, sizeof buf);
            out.emplace_back(buf);
        }
        return out;
    }
    std::vector<std::string> log() {
        auto count = fn<int()>("kvsim_log_count");
        auto entry = fn<int(int, char*, int)>("kvsim_log_entry");
        std::vector<std::string> out;
        char buf[600];
        for (int i = 0, n = count(); i < n; ++i) {
            entry(i, buf, sizeof buf);
            out.emplace_back(buf);
        }
        return out;
    }
    void clear_log() { fn<void()>("kvsim_log_clear")(); }
    // Every transfer since the last clear_log or configure.
    std::vector<Transfer> transfers() {
        auto count = fn<int()>("kvsim_transfer_count");
        auto entry = fn<int(int, int*, int*, char*, int)>("kvsim_transfer_entry");
        std::vector<Transfer> out;
        char buf[512];
        for (int i = 0, n = count(); i < n; ++i) {
            int pad = 0, write = 0;
            int len = entry(i, &pad, &write, buf, sizeof buf);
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
    template <typename Sig> static Sig* fn(const char* name) {
        auto* f = reinterpret_cast<Sig*>(gpib::library_symbol(name));
        if (f == nullptr)
            throw std::runtime_error(std::string("simulator lacks ") + name + " (" + gpib::library_path() +
                                     ")");
        return f;
    }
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
