// The simulated GPIB bus: a library with linux-gpib's C interface whose board 0 carries simulated
// decades. Loaded by default, so the program and the tests reach it through the real loading path.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gpib/backend.h"
#include "platform/printable.h"
#include "sim/decade_model.h"
#include "sim/kvsim_control.h"
#include "sim/recent.h"
#include "sim/scpi_meter.h"

namespace {

using namespace gpib; // status bits and error numbers
using namespace gpib::backend;

// One open descriptor; its index in Bus::devices is the number callers hold. Address, time-out and
// end-of-string setting belong to the descriptor, while the remote flag and read counts sit in Bus
// by address, so two descriptors on one address share those.
struct Device {
    bool used = false;
    int pad = 0;
    int eos = 0;
    int tmo = T10s;
    int eot = 1;
    // ibrd fills this from the decade when it is empty and hands it out over as many reads as the
    // caller needs; the next ibwrt on this descriptor drops what is left. Reads from the meter
    // bypass it, since the meter holds its own reply.
    std::string pending; // reply bytes not yet read
};

// A write that reached a decade, or a reply read from one.
struct Transfer {
    int pad = 0;
    bool write = false;
    std::string bytes;
};

// The whole state of the simulated board. configure() swaps in a fresh one, which also closes
// descriptors, removes the meter and forgets injected faults and logs. The maps keyed by address
// are mostly reached with operator[], so an address not touched before counts as 0 or false.
struct Bus {
    bool configured = false;
    bool board_missing = false;
    // Why the last setting or control call was refused. A later success does not clear it; only a
    // new configuration does.
    std::string error;
    std::map<int, sim::Decade> decades;
    // How many of the coming reads at an address are to time out; each one that does takes 1 off.
    std::map<int, int> read_timeouts;
    // How many of the coming non-empty writes to an address are to lose their last byte.
    std::map<int, int> short_writes;
    std::map<int, bool> remote;
    std::map<int, long long> reads; // reads answered, per address
    // Keyed by the name a call passes to injected(), such as "ibwrt"; the value is how many more
    // times that call fails.
    std::map<std::string, int> failures;
    std::vector<Device> devices;
    sim::Recent<std::string> log;
    sim::Recent<Transfer> transfers;
    std::chrono::duration<double> transfer_time{0.0}; // what a real bus and decade take per transfer
    std::map<std::string, std::chrono::duration<double>> call_times; // bus calls behind a slow gateway
    // The multimeter, its terminals on the box of the bus's first decade (box_pad).
    int meter_pad = 0;
    int box_pad = 0;
    std::unique_ptr<sim::ScpiMeter> meter;
};

// Each exported function holds this for its whole length, simulated delays included, so a slow
// transfer on one thread holds up the others. The helpers in the anonymous namespaces do not lock
// and rely on their caller having done so.
std::recursive_mutex mtx;

Bus& bus() {
    static Bus b;
    return b;
}

// Rebuilds the bus from text such as "5/6,7/4", with null taken as empty. Returns 0, or -1 with
// the reason in the bus's error and the board marked missing.
int configure(const char* text) {
    Bus& b = bus();
    std::vector<sim::BusEntry> entries;
    std::string why;
    // The old state goes before the text is parsed, so a malformed text leaves an empty bus rather
    // than the previous one.
    b = Bus{};
    // Set even if parsing fails; otherwise ready() would configure again on the next call and
    // overwrite the error.
    b.configured = true;
    if (!sim::parse_bus(text ? text : "", entries, why)) {
        b.error = why;
        b.board_missing = true;
        return -1;
    }
    b.box_pad = entries.empty() ? 0 : entries.front().address;
    for (const auto& e : entries) {
        sim::BoxSettings box;
        box.seed = static_cast<std::uint64_t>(e.address); // each box its own, the same every run
        b.decades.emplace(e.address, sim::Decade(e.decades, box));
    }
    return 0;
}

bool place_meter(int pad);

// Unset or empty means no meter and counts as success. It must run after configure(), which would
// wipe the meter and which creates the decades the address is checked against.
int meter_from_setting() {
    const char* env = std::getenv("KV_SIM_MESSGERAET");
    if (env == nullptr || *env == '\0')
        return 0;
    char* end = nullptr;
    // The whole text has to be a number: "22" passes, while "22x" leaves end on the x and is
    // refused. Numbers too large for a long come back clamped to its limits and fail the range
    // check. 0 is refused here, although place_meter takes it as "no meter".
    long pad = std::strtol(env, &end, 10);
    if (end == env || *end != '\0' || pad < 1 || pad > 30)
        bus().error = "not an address 1 to 30";
    else if (place_meter(static_cast<int>(pad)))
        return 0;
    std::fprintf(stderr,
                 "kvsim: KV_SIM_MESSGERAET=\"%s\" is refused: %s; expected the meter's own address, such as "
                 "22. The simulated board is missing.\n",
                 platform::printable(env).c_str(), platform::printable(bus().error).c_str());
    bus().board_missing = true;
    return -1;
}

// The default "5/6" applies only when the variable is unset; a variable set to nothing is passed
// on as an empty text.
int configure_from_setting() {
    const char* env = std::getenv("KV_SIM_DECADES");
    if (configure(env ? env : "5/6") == 0)
        return meter_from_setting();
    std::fprintf(stderr,
                 "kvsim: KV_SIM_DECADES=\"%s\" is malformed: %s; expected address/decades pairs such as "
                 "5/6,7/4. The simulated board is missing.\n",
                 platform::printable(env ? env : "5/6").c_str(), platform::printable(bus().error).c_str());
    return -1;
}

// Configures from the environment on first use. The result can be ignored because a failure marks
// the board missing, and injected() then turns bus calls into ENEB errors. The caller must hold
// mtx.
Bus& ready() {
    if (!bus().configured)
        configure_from_setting();
    return bus();
}

// Call this after the status is set, since it appends the current ibsta and ibcnt to the line. The
// format attribute lets the compiler check the arguments as it does for printf.
void log_call(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_call(const char* fmt, ...) {
    char line[512 + 64]; // the call up to 511 bytes, then its status
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, or a negative number on failure.
    // A call of 700 bytes gives n = 511, so the status overwrites the text from there and has 65
    // bytes left, enough for its longest form.
    n = n < 0 ? 0 : (n < 512 ? n : 511);
    std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " -> 0x%04X cnt %d", ibsta & 0xFFFF,
                  ibcnt);
    // Runs once, at the first logged call, so later changes to KV_SIM_LOG have no effect. Line
    // buffering passes each finished line on to the file, so the log can be followed while the
    // program runs and survives a crash.
    static FILE* file = [] {
        const char* path = std::getenv("KV_SIM_LOG");
        FILE* f = path && *path ? std::fopen(path, "a") : nullptr;
        if (f)
            std::setvbuf(f, nullptr, _IOLBF, 0);
        else if (path && *path)
            std::fprintf(stderr, "kvsim: KV_SIM_LOG=%s cannot be opened; no call log is written\n",
                         platform::printable(path).c_str());
        return f;
    }();
    if (file)
        std::fprintf(file, "%s\n", line);
    bus().log.next().assign(line);
}

// A failure the tests asked for, or the missing board: the call does nothing else.
bool injected(const char* call) {
    Bus& b = bus();
    // Checked before the counters, so calls made while the board is missing do not use up injected
    // failures.
    if (b.board_missing) {
        set_status(ERR, ENEB, 0);
        return true;
    }
    auto it = b.failures.find(call);
    if (it != b.failures.end() && it->second > 0) {
        --it->second;
        set_status(ERR, EDVR, 0);
        return true;
    }
    return false;
}

Device* device(int ud) {
    return find_device(bus().devices, ud);
}

sim::Decade* decade_at(int pad) {
    auto it = bus().decades.find(pad);
    return it == bus().decades.end() ? nullptr : &it->second;
}

sim::ScpiMeter* meter_at(int pad) {
    Bus& b = bus();
    return b.meter && pad == b.meter_pad ? b.meter.get() : nullptr;
}

bool listens(int pad) {
    return decade_at(pad) != nullptr || meter_at(pad) != nullptr;
}

// The meter at `pad` (0: none); false with the reason in the bus's error.
bool place_meter(int pad) {
    Bus& b = bus();
    // The old meter goes before the new address is checked, so a refused address leaves the bus
    // without a meter.
    b.meter.reset();
    b.meter_pad = 0;
    if (pad == 0)
        return true;
    if (pad < 1 || pad > 30) {
        b.error = "the meter's address " + std::to_string(pad) + " is outside 1 to 30";
        return false;
    }
    // ibwrt, ibrd and ibrsp prefer the meter when an address has one, so a decade sharing it could
    // no longer be reached.
    if (decade_at(pad) != nullptr) {
        b.error = "address " + std::to_string(pad) + " is taken by a decade";
        return false;
    }
    b.meter_pad = pad;
    // The decade is looked up again at each measurement instead of keeping a pointer to it.
    // Without a decade at box_pad the terminals are open, hence infinite resistance.
    b.meter = std::make_unique<sim::ScpiMeter>([] {
        const sim::Decade* d = decade_at(bus().box_pad);
        return d ? d->true_ohms() : std::numeric_limits<double>::infinity();
    });
    return true;
}

// The bytes of a transfer for the call log, the first 200 of them.
std::string printable(const void* data, long n) {
    // A negative count shows nothing rather than becoming a huge size_t.
    auto shown = static_cast<std::size_t>(std::clamp(n, 0L, 200L));
    return platform::printable({static_cast<const char*>(data), shown}, platform::Escape::bytes);
}

// A transfer that reaches a decade lasts as long as the bus is set to take.
void take_the_bus_time() {
    if (bus().transfer_time.count() > 0)
        std::this_thread::sleep_for(bus().transfer_time);
}

// The delay is found by name, and SendIFC, FindLstn and ResetSys are the calls that ask for it; a
// time set for another name has no effect.
void take_call_time(const char* call) {
    auto it = bus().call_times.find(call);
    if (it != bus().call_times.end())
        std::this_thread::sleep_for(it->second);
}

void record_transfer(int pad, bool write, const char* bytes, std::size_t count) {
    // All three fields are assigned, so nothing from an earlier transfer can remain in the entry.
    Transfer& t = bus().transfers.next();
    t.pad = pad;
    t.write = write;
    t.bytes.assign(bytes, count);
}

// A read from the meter: its reply once the reading behind it is done, waiting for it within the
// device's time-out; with nothing due, a time-out (and the meter queues -420).
int read_meter(Device& d, sim::ScpiMeter& meter, void* buf, long cnt) {
    int& timeouts = bus().read_timeouts[d.pad];
    // An injected time-out comes first and leaves the meter untouched, its reply included. Both
    // cases here return at once, without sitting out the device's time-out.
    if (meter.reply().empty() || timeouts > 0) {
        if (timeouts > 0)
            --timeouts;
        else
            meter.read_with_nothing_due();
        return set_status(ERR | TIMO | CIC, EABO, 0);
    }
    auto now = sim::Clock::now();
    auto wait = meter.reply_ready() - now;
    if (wait > wait.zero()) {
        // With a time-out of 10 s and a reply due in 12 s, this read sleeps 10 s and fails; a read
        // straight afterwards waits the remaining 2 s and succeeds.
        if (wait > timeout_of(d.tmo)) {
            std::this_thread::sleep_for(timeout_of(d.tmo));
            return set_status(ERR | TIMO | CIC, EABO, 0); // the reply stays for a later read
        }
        std::this_thread::sleep_for(wait);
    }
    take_the_bus_time();
    ++bus().reads[d.pad];
    // hand_out works on a copy; consume() then takes the n bytes handed out from the meter's own
    // reply.
    std::string pending = meter.reply();
    bool eos_seen = false;
    long n = hand_out(pending, d.eos, buf, cnt, eos_seen);
    meter.consume(static_cast<std::size_t>(n));
    record_transfer(d.pad, false, static_cast<const char*>(buf), static_cast<std::size_t>(n));
    // Tested after consume(), so a reply read in pieces reports END with its last piece, or
    // earlier if the end-of-string byte ended the read.
    bool end = meter.reply().empty() || eos_seen;
    return set_status(OK | (end ? END : 0) | (bus().remote[d.pad] ? REM : 0), 0, n);
}

// The common frame of the device calls: f runs only if no failure is injected and ud names an open
// descriptor, and f must set the status itself. Injection is tested first, so a call on an unknown
// descriptor also uses up an injected failure.
template <typename F> int on_device(const char* call, int ud, F f) {
    if (injected(call))
        return ibsta;
    Device* d = device(ud);
    if (d == nullptr)
        return set_status(ERR, EDVR, 0);
    return f(*d);
}

} // namespace

KV_EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    std::lock_guard lock(mtx);
    Bus& b = ready();
    // Stays -1 on each failing path, so the caller gets no descriptor.
    int ud = -1;
    // The branch is empty because injected() has already set the status.
    if (injected("ibdev")) {
    } else if (board != 0) {
        set_status(ERR, ENEB, 0);
    } else if (pad < 0 || pad > 30 || tmo < 0 || tmo > kMaxTimeoutCode) {
        set_status(ERR, EARG, 0);
    } else {
        ud = free_descriptor(b.devices);
        if (ud < 0) {
            set_status(ERR, EDVR, 0);
        } else {
            // The slot is overwritten as a whole, so a reused descriptor starts without leftover
            // reply bytes. Whether anything listens at pad is not checked here; that shows at the
            // first transfer. sad is only logged.
            b.devices[ud] = Device{true, pad, eos, tmo, eot, {}};
            set_status(OK, 0, 0);
        }
    }
    log_call("ibdev(%d, %d, %d, %d, %d, 0x%X) = %d", board, pad, sad, tmo, eot, eos, ud);
    return ud;
}

KV_EXPORT int ibonl(int ud, int online) {
    std::lock_guard lock(mtx);
    ready();
    int s = on_device("ibonl", ud, [&](Device& d) { return take_online(&d, online); });
    log_call("ibonl(%d, %d)", ud, online);
    return s;
}

KV_EXPORT int ibpad(int ud, int pad) {
    std::lock_guard lock(mtx);
    ready();
    int s = on_device("ibpad", ud, [&](Device& d) { return set_pad(&d, pad); });
    log_call("ibpad(%d, %d)", ud, pad);
    return s;
}

KV_EXPORT int ibeos(int ud, int eos) {
    std::lock_guard lock(mtx);
    ready();
    int s = on_device("ibeos", ud, [&](Device& d) { return set_eos(&d, eos); });
    log_call("ibeos(%d, 0x%X)", ud, eos);
    return s;
}

// option and value are logged but not applied. configure(&d) picks the backend's function for a
// device, not the one above that rebuilds the bus from text.
KV_EXPORT int ibconfig(int ud, int option, int value) {
    std::lock_guard lock(mtx);
    ready();
    int s = on_device("ibconfig", ud, [&](Device& d) { return configure(&d); });
    log_call("ibconfig(%d, %d, %d)", ud, option, value);
    return s;
}

KV_EXPORT int ibtmo(int ud, int code) {
    std::lock_guard lock(mtx);
    ready();
    int s = on_device("ibtmo", ud, [&](Device& d) { return set_timeout(&d, code); });
    log_call("ibtmo(%d, %d)", ud, code);
    return s;
}

KV_EXPORT int ibloc(int ud) {
    std::lock_guard lock(mtx);
    ready();
    int s = on_device("ibloc", ud, [&](Device& d) {
        // The flag belongs to the address, so this also shows for other descriptors on the same
        // pad.
        bus().remote[d.pad] = false;
        return set_status(OK, 0, 0);
    });
    log_call("ibloc(%d)", ud);
    return s;
}

KV_EXPORT int ibrsp(int ud, char* spr) {
    std::lock_guard lock(mtx);
    ready();
    int s = on_device("ibrsp", ud, [&](Device& d) {
        if (const sim::ScpiMeter* m = meter_at(d.pad)) {
            *spr = static_cast<char>(m->status_byte());
            return set_status(OK, 0, 1);
        }
        const sim::Decade* dec = decade_at(d.pad);
        if (dec == nullptr)
            return set_status(ERR | TIMO | CIC, EABO, 0);
        // Bit 0: output switched on.
        *spr = static_cast<char>(dec->output_on() ? 0x01 : 0x00);
        return set_status(OK, 0, 1);
    });
    log_call("ibrsp(%d)", ud);
    return s;
}

KV_EXPORT int ibwrt(int ud, const void* buf, long cnt) {
    std::lock_guard lock(mtx);
    ready();
    int s = on_device("ibwrt", ud, [&](Device& d) {
        if (unusable_buffer(buf, cnt))
            return set_status(ERR, EARG, 0); // a count no buffer can have is no write
        sim::Decade* dec = decade_at(d.pad);
        sim::ScpiMeter* meter = meter_at(d.pad);
        // Nobody listening fails with ENOL before the remote flag, the bus time or the injected
        // short writes are touched.
        if (dec == nullptr && meter == nullptr)
            return set_status(ERR | CIC, ENOL, 0);
        bus().remote[d.pad] = true;
        take_the_bus_time();
        long moved = cnt;
        // The call still reports success, and only the count shows the loss: of 4 bytes, 3 arrive
        // and ibcnt is 3. An empty write has no byte to lose and leaves the counter alone.
        if (int& short_by_one = bus().short_writes[d.pad]; short_by_one > 0 && cnt > 0) {
            --short_by_one;
            --moved;
        }
        std::string text(static_cast<const char*>(buf), static_cast<std::size_t>(moved));
        record_transfer(d.pad, true, text.data(), text.size());
        bool end = d.eot != 0 && moved == cnt; // END goes with the last byte only
        if (meter)
            meter->receive(text, end);
        else
            dec->apply_bytes(text, end);
        // A new command makes the rest of an unread reply stale. Other descriptors on the same
        // address keep theirs.
        d.pending.clear();
        return set_status(OK | REM, 0, moved);
    });
    log_call("ibwrt(%d, \"%s\", %ld)", ud, printable(buf, cnt).c_str(), cnt);
    return s;
}

KV_EXPORT int ibrd(int ud, void* buf, long cnt) {
    std::lock_guard lock(mtx);
    ready();
    int s = on_device("ibrd", ud, [&](Device& d) {
        if (unusable_buffer(buf, cnt))
            return set_status(ERR, EARG, 0);
        if (sim::ScpiMeter* meter = meter_at(d.pad))
            return read_meter(d, *meter, buf, cnt);
        sim::Decade* dec = decade_at(d.pad);
        int& timeouts = bus().read_timeouts[d.pad];
        // A missing decade looks like a silent one, a time-out, and the error returns without
        // waiting. The reference shares its counter with kvsim_read_timeouts.
        if (dec == nullptr || timeouts > 0) {
            if (timeouts > 0)
                --timeouts;
            return set_status(ERR | TIMO | CIC, EABO, 0);
        }
        // A new reply is fetched only once the last one is used up. A reply of 20 bytes read 8 at
        // a time comes as 8, 8 and 4, with END on the last unless an end-of-string byte stops a
        // read sooner.
        if (d.pending.empty())
            d.pending = dec->reply();
        take_the_bus_time();
        ++bus().reads[d.pad];
        bool eos_seen = false;
        long n = hand_out(d.pending, d.eos, buf, cnt, eos_seen);
        record_transfer(d.pad, false, static_cast<const char*>(buf), static_cast<std::size_t>(n));
        bool end = d.pending.empty() || eos_seen;
        return set_status(OK | (end ? END : 0) | (bus().remote[d.pad] ? REM : 0), 0, n);
    });
    // After an error the buffer may never have been filled, so its contents are logged only on
    // success, up to the count just read.
    log_call("ibrd(%d, %ld) \"%s\"", ud, cnt, (s & ERR) ? "" : printable(buf, ibcntl).c_str());
    return s;
}

KV_EXPORT void SendIFC(int board) {
    std::lock_guard lock(mtx);
    ready();
    take_call_time("SendIFC");
    if (!injected("SendIFC")) {
        if (board != 0)
            set_status(ERR, ENEB, 0);
        else
            set_status(OK | ATN, 0, 0);
    }
    log_call("SendIFC(%d)", board);
}

KV_EXPORT void FindLstn(int board, const gpib::Addr4882_t* pads, gpib::Addr4882_t* results, int limit) {
    std::lock_guard lock(mtx);
    ready();
    int found = 0;
    if (!injected("FindLstn")) {
        if (board != 0) {
            set_status(ERR, ENEB, 0);
        } else {
            int sta = OK;
            for (int i = 0; pads[i] != NOADDR; ++i) {
                // Charged for each address probed, not once per call: 30 addresses at 0.1 s take 3
                // s.
                take_call_time("FindLstn");
                // The low byte of an address entry is its primary address; the full entry is what
                // goes into results.
                if (!listens(pads[i] & 0xFF))
                    continue;
                // Tested only when a further listener turns up, so exactly limit listeners are no
                // error. With limit 1 and two listeners, results holds the first, the count is 1
                // and the error is ETAB.
                if (found == limit) {
                    sta = ERR | CIC;
                    break;
                }
                results[found++] = pads[i];
            }
            set_status(sta, (sta & ERR) ? ETAB : 0, found);
        }
    }
    log_call("FindLstn(%d, limit %d) found %d", board, limit, found);
}

KV_EXPORT void ResetSys(int board, const gpib::Addr4882_t* list) {
    std::lock_guard lock(mtx);
    ready();
    std::string addresses;
    for (int i = 0; list[i] != NOADDR && i < 31; ++i) {
        if (!addresses.empty())
            addresses += ", ";
        addresses += std::to_string(list[i]);
    }
    take_call_time("ResetSys");
    if (!injected("ResetSys")) {
        if (board != 0) {
            set_status(ERR, ENEB, 0);
        } else {
            // Only the remote flag changes: decade settings and unread replies stay as they are.
            // Addresses where nobody listens are passed over without an error.
            for (int i = 0; list[i] != NOADDR && i < 31; ++i)
                if (listens(list[i] & 0xFF))
                    bus().remote[list[i] & 0xFF] = true;
            set_status(OK, 0, 0);
        }
    }
    log_call("ResetSys(%d, [%s])", board, addresses.c_str());
}

// Null reads the environment again, meter included; a given text sets up decades only, and a meter
// then needs kvsim_meter. Either way descriptors opened before are gone.
KV_EXPORT int kvsim_configure(const char* decades) {
    std::lock_guard lock(mtx);
    return decades ? configure(decades) : configure_from_setting();
}

// The pointer refers to the bus's own string, so copy the text before another call can change it.
// It is empty when nothing has been refused.
KV_EXPORT const char* kvsim_last_error(void) {
    std::lock_guard lock(mtx);
    return bus().error.c_str();
}

// Passing 0 also brings back a board lost to a malformed setting, though still without decades.
KV_EXPORT void kvsim_board_missing(int missing) {
    std::lock_guard lock(mtx);
    ready().board_missing = missing != 0;
}

// Sets the count rather than adding to it, so 0 cancels failures still outstanding.
KV_EXPORT void kvsim_fail_next(const char* call, int times) {
    std::lock_guard lock(mtx);
    ready().failures[call] = times;
}

KV_EXPORT void kvsim_read_timeouts(int pad, int times) {
    std::lock_guard lock(mtx);
    ready().read_timeouts[pad] = times;
}

KV_EXPORT void kvsim_short_writes(int pad, int times) {
    std::lock_guard lock(mtx);
    ready().short_writes[pad] = times;
}

KV_EXPORT void kvsim_stick(int pad, int decade, int stuck) {
    std::lock_guard lock(mtx);
    ready();
    if (sim::Decade* d = decade_at(pad))
        d->stick(decade, stuck != 0);
}

KV_EXPORT void kvsim_transfer_time(double seconds) {
    std::lock_guard lock(mtx);
    // Anything not above 0 and below 10 seconds switches the delay off; NaN does too, as both
    // comparisons are false.
    ready().transfer_time = std::chrono::duration<double>(seconds > 0 && seconds < 10 ? seconds : 0.0);
}

KV_EXPORT void kvsim_call_time(const char* call, double seconds) {
    std::lock_guard lock(mtx);
    Bus& b = ready();
    if (call == nullptr)
        return;
    // The same limits as for the transfer time; a value outside them removes the delay for this
    // call.
    if (seconds > 0 && seconds < 10)
        b.call_times[call] = std::chrono::duration<double>(seconds);
    else
        b.call_times.erase(call);
}

KV_EXPORT void kvsim_stick_position(int pad, int decade, char position, int stuck) {
    std::lock_guard lock(mtx);
    ready();
    if (sim::Decade* d = decade_at(pad))
        d->stick_at(decade, position, stuck != 0);
}

KV_EXPORT void kvsim_settle_time(int pad, double seconds) {
    std::lock_guard lock(mtx);
    ready();
    if (sim::Decade* d = decade_at(pad))
        d->set_settle_time(seconds);
}

KV_EXPORT void kvsim_preset(int pad, const char* setting) {
    std::lock_guard lock(mtx);
    ready();
    if (sim::Decade* d = decade_at(pad))
        d->preset(setting);
}

namespace {
// Returns the full length even when the copy is cut, so a caller can detect truncation or ask for
// the size with a null buffer. "123456" with size 4 gives "123" and returns 6.
int copy_out(const std::string& s, char* buf, int size) {
    if (buf != nullptr && size > 0)
        std::snprintf(buf, static_cast<std::size_t>(size), "%s", s.c_str());
    return static_cast<int>(s.size());
}
} // namespace

// Returns the length of the setting, or -1 if no decade has this address.
KV_EXPORT int kvsim_setting(int pad, char* buf, int size) {
    std::lock_guard lock(mtx);
    ready();
    sim::Decade* d = decade_at(pad);
    return d ? copy_out(d->setting(), buf, size) : -1;
}

KV_EXPORT int kvsim_remote(int pad) {
    std::lock_guard lock(mtx);
    return ready().remote[pad] ? 1 : 0;
}

KV_EXPORT int kvsim_output(int pad) {
    std::lock_guard lock(mtx);
    ready();
    sim::Decade* d = decade_at(pad);
    return d && d->output_on() ? 1 : 0;
}

KV_EXPORT int kvsim_history_count(int pad) {
    std::lock_guard lock(mtx);
    ready();
    sim::Decade* d = decade_at(pad);
    return d ? static_cast<int>(d->history().size()) : -1;
}

KV_EXPORT long long kvsim_received_total(int pad) {
    std::lock_guard lock(mtx);
    ready();
    sim::Decade* d = decade_at(pad);
    return d ? d->received() : -1;
}

// Only decades are answered: the meter's address gives -1, even though its reads are counted in
// the same map.
KV_EXPORT long long kvsim_reads_total(int pad) {
    std::lock_guard lock(mtx);
    Bus& b = ready();
    return decade_at(pad) ? b.reads[pad] : -1;
}

KV_EXPORT int kvsim_history_entry(int pad, int index, char* buf, int size) {
    std::lock_guard lock(mtx);
    ready();
    sim::Decade* d = decade_at(pad);
    if (d == nullptr || index < 0 || index >= static_cast<int>(d->history().size()))
        return -1;
    return copy_out(d->history()[static_cast<std::size_t>(index)], buf, size);
}

KV_EXPORT int kvsim_log_count(void) {
    std::lock_guard lock(mtx);
    return static_cast<int>(ready().log.size());
}

KV_EXPORT int kvsim_log_entry(int index, char* buf, int size) {
    std::lock_guard lock(mtx);
    Bus& b = ready();
    if (index < 0 || index >= static_cast<int>(b.log.size()))
        return -1;
    return copy_out(b.log[static_cast<std::size_t>(index)], buf, size);
}

// Clears the calls and the transfers together; the file named by KV_SIM_LOG keeps its lines.
KV_EXPORT void kvsim_log_clear(void) {
    std::lock_guard lock(mtx);
    ready().log.clear();
    bus().transfers.clear();
}

KV_EXPORT int kvsim_transfer_count(void) {
    std::lock_guard lock(mtx);
    return static_cast<int>(ready().transfers.size());
}

// pad and write must point to valid ints, as they are written without a test; buf may be null to
// ask for the length alone.
KV_EXPORT int kvsim_transfer_entry(int index, int* pad, int* write, char* buf, int size) {
    std::lock_guard lock(mtx);
    Bus& b = ready();
    if (index < 0 || index >= static_cast<int>(b.transfers.size()))
        return -1;
    const Transfer& t = b.transfers[static_cast<std::size_t>(index)];
    *pad = t.pad;
    *write = t.write ? 1 : 0;
    // The bytes are raw and may contain zeros, so they are copied without a terminator. The return
    // value is the full length, which can exceed size.
    int n = static_cast<int>(t.bytes.size());
    if (buf != nullptr && size > 0)
        std::memcpy(buf, t.bytes.data(), static_cast<std::size_t>(n < size ? n : size));
    return n;
}

KV_EXPORT int kvsim_box(int pad, const char* steps, unsigned long long seed, double tolerance_ppm,
                        double contact_ohm, double wear_mohm_per_k, double wiring_ohm) {
    std::lock_guard lock(mtx);
    Bus& b = ready();
    sim::Decade* d = decade_at(pad);
    if (d == nullptr) {
        b.error = "no decade at address " + std::to_string(pad);
        return -1;
    }
    // The new box is built aside and replaces the old one only after the checks have passed, so a
    // refused call leaves the decade as it was.
    sim::BoxSettings box;
    box.seed = seed;
    // Null or empty steps skip parsing and keep the default steps of BoxSettings.
    if (steps != nullptr && *steps != '\0' && !sim::parse_steps(steps, d->decades(), box.steps, b.error))
        return -1;
    // isfinite also turns away NaN and infinity, which could otherwise spread through the computed
    // resistances.
    auto usable = [](double v) { return std::isfinite(v) && v >= 0.0; };
    if (!usable(tolerance_ppm) || !usable(contact_ohm) || !usable(wear_mohm_per_k) || !usable(wiring_ohm)) {
        b.error = "tolerance, contact, wear and wiring must be numbers of 0 or more";
        return -1;
    }
    box.tolerance_ppm = tolerance_ppm;
    box.contact_ohm = contact_ohm;
    box.wear_mohm_per_k = wear_mohm_per_k;
    box.wiring_ohm = wiring_ohm;
    d->replace_box(std::move(box));
    return 0;
}

// NaN means there is no decade at the address; test it with isnan, as NaN compares unequal even to
// itself.
KV_EXPORT double kvsim_true_ohms(int pad) {
    std::lock_guard lock(mtx);
    ready();
    const sim::Decade* d = decade_at(pad);
    return d ? d->true_ohms() : std::numeric_limits<double>::quiet_NaN();
}

KV_EXPORT double kvsim_resistor_ohms(int pad, int decade, char position) {
    std::lock_guard lock(mtx);
    ready();
    const sim::Decade* d = decade_at(pad);
    // Decade number and position are checked before the box is asked, so an unknown one gives NaN.
    if (d == nullptr || decade < 0 || decade >= d->decades() || sim::Box::index(position) < 0)
        return std::numeric_limits<double>::quiet_NaN();
    return d->box().resistor_ohms(decade, position);
}

KV_EXPORT long long kvsim_switch_count(int pad, int decade, char position) {
    std::lock_guard lock(mtx);
    ready();
    const sim::Decade* d = decade_at(pad);
    return d ? d->box().switchings(decade, position) : -1;
}

KV_EXPORT void kvsim_out_of_tolerance(int pad, int decade, char position, double ppm) {
    std::lock_guard lock(mtx);
    ready();
    // A negative ppm is accepted, for a resistor below its nominal value; NaN and infinity are
    // ignored.
    if (sim::Decade* d = decade_at(pad); d && std::isfinite(ppm))
        d->box().out_of_tolerance(decade, position, ppm);
}

KV_EXPORT void kvsim_open_position(int pad, int decade, char position, int open) {
    std::lock_guard lock(mtx);
    ready();
    if (sim::Decade* d = decade_at(pad))
        d->box().open(decade, position, open != 0);
}

KV_EXPORT void kvsim_weld(int pad, int decade, int welded) {
    std::lock_guard lock(mtx);
    ready();
    if (sim::Decade* d = decade_at(pad))
        d->box().weld(decade, welded != 0);
}

KV_EXPORT void kvsim_wear_fast(int pad, int decade, char position, double mohm_per_k) {
    std::lock_guard lock(mtx);
    ready();
    if (sim::Decade* d = decade_at(pad); d && std::isfinite(mohm_per_k))
        d->box().wear_fast(decade, position, mohm_per_k);
}

// Pad 0 removes the meter. A refused address returns -1 and also leaves no meter, but the board
// stays present, unlike a refused KV_SIM_MESSGERAET.
KV_EXPORT int kvsim_meter(int pad) {
    std::lock_guard lock(mtx);
    ready();
    return place_meter(pad) ? 0 : -1;
}
