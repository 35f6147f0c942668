// A GPIB library with linux-gpib's C interface over a "++" adapter (USB serial or TCP), chosen by
// KV_GPIB_ADAPTER. Same status words and counts as the bundled simulator for the same cases.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/gpib/adapter/protocol.h"
#include "platform/gpib/backend.h"
#include "platform/printable.h"

namespace {

using adapter::Adapter;
using adapter::Clock;
using adapter::Link;

using namespace gpib; // status bits and error numbers
using namespace gpib::backend;
constexpr auto kRetryHoldOff = std::chrono::seconds(5);
constexpr int kProbeMs = 20; // adapter's time-out per address when sweeping for listeners

struct Device {
    bool used = false;
    int pad = 0;
    int sad = 0;
    int tmo = T10s;
    int eot = 1;
    int eos = 0;
    std::string pending; // reply bytes not yet read
    bool pending_end = false;
};

struct State {
    std::unique_ptr<Adapter> adapter;
    std::string said;             // the last failure put on standard error
    std::string open_failed;      // why the last open failed, the cause while calls wait to try again
    Clock::time_point retry_at{}; // after a failed open, calls fail at once until then
    bool lost = false;            // a connection was lost and has not been made again
    std::vector<Device> devices;
    std::set<int> listeners; // addresses that answered once
    std::map<int, bool> remote;
};

std::recursive_mutex mtx;

State& state() {
    static State s;
    return s;
}

// Settings are written as they are, with control characters escaped: the message stays one line.
void say_once(const std::string& text) {
    State& s = state();
    if (text == s.said)
        return;
    s.said = text;
    std::fprintf(stderr, "kv-adapter-gpib: %s\n", platform::printable(text).c_str());
}

// A failure's cause: on standard error (once) and for the program's report.
void failed_because(const std::string& text) {
    set_cause(platform::printable(text));
    say_once(text);
}

std::string setting() {
    const char* env = std::getenv("KV_GPIB_ADAPTER");
    return env ? env : "";
}

// The rates the adapters' serial lines run at: native USB adapters ignore the rate, boards behind a
// USB-serial chip run at the one their firmware was built for, 115200 on most. Slower rates make the
// wait for ++ver and the set-up take minutes; the serial layer goes no higher than 230400.
constexpr long kBaudRates[] = {9600, 19200, 38400, 57600, 115200, 230400};

// KV_GPIB_ADAPTER_BAUD as it stands: only digits, no blanks on either side.
bool configured_baud(long& baud, std::string& error) {
    const char* b = std::getenv("KV_GPIB_ADAPTER_BAUD");
    baud = 115200;
    if (b == nullptr)
        return true;
    std::string text = b;
    for (long rate : kBaudRates)
        if (text == std::to_string(rate)) {
            baud = rate;
            return true;
        }
    std::string rates = std::to_string(kBaudRates[0]);
    for (std::size_t i = 1; i < std::size(kBaudRates); ++i)
        rates += (i + 1 == std::size(kBaudRates) ? " or " : ", ") + std::to_string(kBaudRates[i]);
    error = "KV_GPIB_ADAPTER_BAUD=\"" + text + "\" is " +
            (text.empty() ? "set but empty" : "no rate an adapter uses") + ": name one of " + rates +
            " (default 115200); every GPIB call fails";
    return false;
}

// A kernel name such as /dev/ttyUSB0 goes to whichever adapter comes first, a by-path name to the
// port; the by-id name stays with the adapter.
bool stable_name(const std::string& where) {
    return where.rfind("tcp:", 0) == 0 || where.rfind("/dev/serial/by-id/", 0) == 0;
}

// The adapter, connected on first use and again after a lost connection; nullptr when it cannot be.
Adapter* connected() {
    State& s = state();
    if (s.adapter)
        return s.adapter.get();
    if (Clock::now() < s.retry_at) {
        set_cause(platform::printable(s.open_failed));
        return nullptr; // one wait for a silent adapter, not one per call
    }
    std::string where = setting();
    if (where.empty()) {
        failed_because(
            std::string("KV_GPIB_ADAPTER is ") +
            (std::getenv("KV_GPIB_ADAPTER") ? "set but empty" : "not set") +
            ": name the adapter's serial device (/dev/serial/by-id/...) or tcp:HOST[:PORT]; every GPIB call "
            "fails");
        return nullptr;
    }
    long baud = 0;
    if (std::string error; !configured_baud(baud, error)) {
        failed_because(error);
        return nullptr;
    }
    std::string error;
    s.adapter = Adapter::open(where, baud, error);
    if (!s.adapter) {
        s.retry_at = Clock::now() + kRetryHoldOff;
        if (!s.lost) {
            s.open_failed = "KV_GPIB_ADAPTER=" + error + "; every GPIB call fails";
            failed_because(s.open_failed);
            return nullptr;
        }
        // The error names the path tried: after a replug the adapter may be under another name.
        s.open_failed = "KV_GPIB_ADAPTER=" + where + ": connecting again after the lost connection failed (" +
                        error + "); the library tries again every " + std::to_string(kRetryHoldOff.count()) +
                        " s" +
                        (stable_name(where) ? std::string()
                                            : "; a USB adapter plugged in again can come back under another "
                                              "name: name it by its /dev/serial/by-id/ path");
        failed_because(s.open_failed);
        return nullptr;
    }
    if (s.lost)
        say_once("KV_GPIB_ADAPTER=" + where + ": connected again");
    s.lost = false;
    s.said.clear();
    s.listeners.clear();
    return s.adapter.get();
}

// A link failure: the connection is dropped, the next call connects again.
int link_failed(int e) {
    State& s = state();
    if (e == Link::kClosed || e == Link::kFailed) {
        failed_because("KV_GPIB_ADAPTER=" + setting() +
                       ": connection to the adapter lost; the next call connects again");
        s.adapter.reset();
        s.lost = true;
        return set_status(ERR, EDVR, 0);
    }
    return set_status(ERR | TIMO | CIC, EABO, 0);
}

Device* device(int ud) {
    return find_device(state().devices, ud);
}

// The status byte of pad/sad by serial poll: 0 to 255, or a Link result.
int serial_poll(Adapter& a, int pad, int sad, int tmo_ms) {
    if (int e = a.set_read_timeout_ms(tmo_ms); e != Link::kOk)
        return e;
    a.discard_input();
    std::string cmd = "spoll ";
    cmd += std::to_string(pad);
    if (sad > 0)
        cmd.append(" ").append(std::to_string(sad));
    if (int e = a.command(cmd); e != Link::kOk)
        return e;
    std::string line;
    // A short poll (the sweep) gets a short margin too, or thirty silent addresses take seconds.
    auto base = tmo_ms <= kProbeMs ? std::chrono::milliseconds(40) : std::chrono::milliseconds(100);
    auto deadline = Clock::now() + std::chrono::milliseconds(std::min(tmo_ms, a.max_read_timeout_ms())) +
                    a.margin(8, base);
    for (;;) {
        int e = a.read_line(line, deadline);
        if (e != Link::kOk)
            return e;
        char* end = nullptr;
        long v = std::strtol(line.c_str(), &end, 10);
        if (!line.empty() && *end == '\0' && v >= 0 && v <= 255)
            return static_cast<int>(v);
        // anything else is an error text of the adapter: wait on for the answer
    }
}

// Whether a listener answers at pad (once seen, taken as there until the connection is made anew).
int listener_present(Adapter& a, int pad, int sad) {
    State& s = state();
    if (s.listeners.count(pad))
        return 1;
    int r = serial_poll(a, pad, sad, kProbeMs);
    if (r >= 0) {
        s.listeners.insert(pad);
        return 1;
    }
    return r == Link::kTimeout ? 0 : r;
}

template <typename F> int on_device(int ud, F f) {
    Device* d = device(ud);
    if (d == nullptr)
        return set_status(ERR, EDVR, 0);
    Adapter* a = connected();
    if (a == nullptr)
        return set_status(ERR, EDVR, 0);
    return f(*a, *d);
}

// The adapter behind board 0 for a bus-level call, or nullptr with the status set: there is no
// other board.
Adapter* board_adapter(int board) {
    if (board != 0) {
        set_status(ERR, ENEB, 0);
        return nullptr;
    }
    Adapter* a = connected();
    if (a == nullptr)
        set_status(ERR, EDVR, 0);
    return a;
}

// Hands out pending reply bytes: up to cnt, stopping after the end-of-string byte when asked to.
int serve(Device& d, void* buf, long cnt) {
    bool eos_seen = false;
    long n = hand_out(d.pending, d.eos, buf, cnt, eos_seen);
    bool end = (d.pending.empty() && d.pending_end) || eos_seen;
    return set_status(OK | (end ? END : 0) | (state().remote[d.pad] ? REM : 0), 0, n);
}

} // namespace

// What the adapter setting names, for a program that shows which bus it is on.
KV_EXPORT const char* kvadapter_name(void) {
    static std::string name;
    std::lock_guard lock(mtx);
    name = platform::printable(setting()); // a window title shows it
    return name.c_str();
}

KV_EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    Entry call(mtx);
    State& s = state();
    if (!ibdev_arguments_valid(board, pad, sad, tmo))
        return -1;
    int ud = connected() == nullptr ? -1 : free_descriptor(s.devices);
    if (ud < 0) {
        set_status(ERR, EDVR, 0);
        return -1;
    }
    s.devices[static_cast<std::size_t>(ud)] =
        Device{true, pad, sad ? sad - 0x60 : 0, tmo, eot, eos, {}, false};
    set_status(OK, 0, 0);
    return ud;
}

KV_EXPORT int ibonl(int ud, int online) {
    Entry call(mtx);
    return take_online(device(ud), online);
}

KV_EXPORT int ibpad(int ud, int pad) {
    Entry call(mtx);
    return set_pad(device(ud), pad);
}

KV_EXPORT int ibeos(int ud, int eos) {
    Entry call(mtx);
    return set_eos(device(ud), eos);
}

KV_EXPORT int ibconfig(int ud, int, int) {
    Entry call(mtx);
    return configure(device(ud));
}

KV_EXPORT int ibtmo(int ud, int code) {
    Entry call(mtx);
    return set_timeout(device(ud), code);
}

KV_EXPORT int ibloc(int ud) {
    Entry call(mtx);
    return on_device(ud, [](Adapter& a, Device& d) {
        int e = a.set_address(d.pad, d.sad);
        if (e == Link::kOk)
            e = a.command("loc");
        if (e != Link::kOk)
            return link_failed(e);
        state().remote[d.pad] = false;
        return set_status(OK, 0, 0);
    });
}

KV_EXPORT int ibrsp(int ud, char* spr) {
    Entry call(mtx);
    return on_device(ud, [&](Adapter& a, Device& d) {
        int r = serial_poll(a, d.pad, d.sad, static_cast<int>(timeout_ms(d.tmo)));
        if (r < 0)
            return link_failed(r);
        state().listeners.insert(d.pad);
        *spr = static_cast<char>(r);
        return set_status(OK, 0, 1);
    });
}

KV_EXPORT int ibwrt(int ud, const void* buf, long cnt) {
    Entry call(mtx);
    return on_device(ud, [&](Adapter& a, Device& d) {
        if (unusable_buffer(buf, cnt))
            return set_status(ERR, EARG, 0);
        d.pending.clear();
        int present = listener_present(a, d.pad, d.sad);
        if (present < 0)
            return link_failed(present);
        if (present == 0)
            return set_status(ERR | CIC, ENOL, 0);
        int e = a.set_address(d.pad, d.sad);
        if (e == Link::kOk)
            e = a.set_eoi(d.eot != 0);
        if (e == Link::kOk) {
            a.discard_input(); // a late reply must not be taken for the answer to this message
            e = a.send_data(std::string_view(static_cast<const char*>(buf), static_cast<std::size_t>(cnt)));
        }
        if (e != Link::kOk)
            return link_failed(e);
        state().remote[d.pad] = true;
        return set_status(OK | REM, 0, cnt);
    });
}

KV_EXPORT int ibrd(int ud, void* buf, long cnt) {
    Entry call(mtx);
    return on_device(ud, [&](Adapter& a, Device& d) {
        if (unusable_buffer(buf, cnt))
            return set_status(ERR, EARG, 0);
        if (!d.pending.empty())
            return serve(d, buf, cnt);
        int e = a.set_address(d.pad, d.sad);
        if (e == Link::kOk)
            e = a.set_read_timeout_ms(static_cast<int>(timeout_ms(d.tmo)));
        if (e == Link::kOk) {
            a.discard_input();
            e = a.command("read eoi");
        }
        if (e != Link::kOk)
            return link_failed(e);
        auto deadline = Clock::now() + timeout_of(d.tmo) + a.margin(static_cast<std::size_t>(cnt));
        std::string reply;
        e = a.read_reply(reply, deadline);
        if (e == Link::kTimeout) {
            long n = std::min<long>(cnt, static_cast<long>(reply.size()));
            std::memcpy(buf, reply.data(), static_cast<std::size_t>(n));
            return set_status(ERR | TIMO | CIC, EABO, n);
        }
        if (e != Link::kOk)
            return link_failed(e);
        d.pending = std::move(reply);
        d.pending_end = true;
        return serve(d, buf, cnt);
    });
}

KV_EXPORT void SendIFC(int board) {
    Entry call(mtx);
    Adapter* a = board_adapter(board);
    if (a == nullptr)
        return;
    if (int e = a->command("ifc"); e != Link::kOk) {
        link_failed(e);
        return;
    }
    set_status(OK | ATN, 0, 0);
}

namespace {

// Listeners by the open firmware's ++fndl ("3,5:1,11"), or -1 when the answer was no such list.
int find_by_command(Adapter& a, std::vector<int>& found) {
    a.discard_input();
    if (int e = a.command("fndl"); e != Link::kOk)
        return e;
    std::string line;
    if (int e = a.read_line(line, Clock::now() + std::chrono::seconds(5)); e != Link::kOk)
        return e;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t stop = line.find(',', i);
        std::string item = line.substr(i, stop == std::string::npos ? std::string::npos : stop - i);
        char* end = nullptr;
        long pad = std::strtol(item.c_str(), &end, 10);
        if (end == item.c_str() || pad < 0 || pad > 30 || (*end != '\0' && *end != ':'))
            return Link::kFailed;
        found.push_back(static_cast<int>(pad));
        i = stop == std::string::npos ? line.size() : stop + 1;
    }
    return Link::kOk;
}

} // namespace

KV_EXPORT void FindLstn(int board, const gpib::Addr4882_t* pads, gpib::Addr4882_t* results, int limit) {
    Entry call(mtx);
    Adapter* a = board_adapter(board);
    if (a == nullptr)
        return;
    std::vector<int> listed;
    if (a->family() == adapter::Family::kOpen) {
        int e = find_by_command(*a, listed);
        if (e == Link::kClosed) {
            link_failed(e);
            return;
        }
        if (e != Link::kOk) {
            set_status(ERR | CIC, EDVR, 0);
            return;
        }
    }
    State& s = state();
    int found = 0, sta = OK;
    for (int i = 0; pads[i] != NOADDR; ++i) {
        int pad = pads[i] & 0xFF, sad = pads[i] >> 8;
        bool here = false;
        if (a->family() == adapter::Family::kOpen) {
            here = std::find(listed.begin(), listed.end(), pad) != listed.end();
        } else {
            int r = serial_poll(*a, pad, sad ? sad - 0x60 : 0, kProbeMs);
            if (r == Link::kClosed || r == Link::kFailed) {
                link_failed(r);
                return;
            }
            here = r >= 0;
        }
        if (!here)
            continue;
        s.listeners.insert(pad);
        if (found == limit) {
            sta = ERR | CIC;
            break;
        }
        results[found++] = pads[i];
    }
    set_status(sta, (sta & ERR) ? ETAB : 0, found);
}

KV_EXPORT void ResetSys(int board, const gpib::Addr4882_t* list) {
    Entry call(mtx);
    Adapter* a = board_adapter(board);
    if (a == nullptr)
        return;
    // Interface clear, then a device clear to each listed listener; no data reaches the devices.
    int e = a->command("ifc");
    for (int i = 0; e == Link::kOk && i < 31 && list[i] != NOADDR; ++i) {
        e = a->set_address(list[i] & 0xFF, (list[i] >> 8) ? (list[i] >> 8) - 0x60 : 0);
        if (e == Link::kOk)
            e = a->command("clr");
        if (e == Link::kOk)
            state().remote[list[i] & 0xFF] = true;
    }
    if (e != Link::kOk) {
        link_failed(e);
        return;
    }
    set_status(OK, 0, 0);
}
