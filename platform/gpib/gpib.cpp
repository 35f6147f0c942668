// The 488.2 calls over the loaded library, and the device manager. Every call leaves through
// `finish`, so the rules for the status word and the count live in one place.
#include "platform/gpib/gpib.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpib/library.h"
#include "platform/gpib/state.h"
#include "platform/printable.h"
#include "platform/trace.h"

namespace gpib {

int ibsta = 0;
int ibcnt = 0;

namespace {

using detail::Library;

using detail::Device;
using detail::State;
using detail::state;

const Library* load_library() {
    State& s = state();
    {
        s.tried = true;
        s.trace = platform::trace_enabled();
        std::string error;
        s.path = s.override_path.empty() ? detail::configured_path(error) : s.override_path;
        if (error.empty()) {
            auto lib = std::make_unique<Library>(s.path);
            if (lib->ok())
                s.lib = std::move(lib);
            else
                error = "GPIB library " + s.path + " " + lib->error();
        }
        s.load_error = error;
        if (!error.empty()) // said once; every call then fails
            std::fprintf(stderr, "gpib: %s; every GPIB call fails\n", platform::printable(error).c_str());
    }
    return s.lib.get();
}

// Loaded on first use, tried once.
inline const Library* library() {
    const State& s = state();
    return s.tried ? s.lib.get() : load_library();
}

// What moved in a call, for the trace: the bytes written or read.
struct Bytes {
    const char* what = nullptr; // "wrote", "read", "status byte"
    const void* data = nullptr;
    long count = 0;
    bool up_to_count = false; // `count` is the most asked for; the library's count says what moved
};

// One line per call: "ibwrt(1) -> 0x2100 cnt 8 wrote 31 0D 0A \"1\r\n\"", and on failure the
// library's error number ("iberr 6").
void trace(const char* call, int arg1, int status, Bytes bytes = {}, int error = -1) {
    State& s = state();
    if (!s.trace && !s.observer)
        return;
    char head[96];
    std::snprintf(head, sizeof head, "%s(%d) -> 0x%04X cnt %d", call, arg1, status, ibcnt);
    std::string line = head;
    if (bytes.what != nullptr && bytes.count > 0)
        line += std::string(" ") + bytes.what + " " +
                platform::trace_bytes(bytes.data, static_cast<std::size_t>(bytes.count));
    if ((status & ERR) && error >= 0)
        line += " iberr " + std::to_string(error) + " " + error_name(error);
    else if (status & ERR)
        line += " (no library or no such device)";
    if (s.observer)
        s.observer(line);
    if (s.trace)
        platform::trace_line("gpib", line);
}

// The trace line of a call that moved bytes; `moved` is the library's count.
void trace_moved(const Library& lib, const char* call, int arg1, Bytes bytes, long moved) {
    if (bytes.up_to_count)
        bytes.count = moved < 0 ? 0 : (moved > bytes.count ? bytes.count : moved);
    trace(call, arg1, ibsta, bytes, (ibsta & ERR) ? lib.error_number() : -1);
}

// Inline, as it ends every transfer: the trace's arguments are only made when someone listens.
inline int finish(const Library& lib, const char* call, int arg1, int status, Bytes bytes = {}) {
    ibsta = status & 0xFFFF;
    long moved = lib.count();
    ibcnt = static_cast<int>(moved);
    State& s = state();
    if (ibsta & ERR) [[unlikely]]
        s.cause = lib.last_error();
    if (s.trace || s.observer) [[unlikely]]
        trace_moved(lib, call, arg1, bytes, moved);
    return ibsta;
}

int fail(const char* call, int arg1) {
    ibsta = ERR;
    ibcnt = 0;
    state().cause = state().lib ? "" : state().load_error;
    trace(call, arg1, ibsta);
    return ibsta;
}

// The library's unit descriptor behind one of ours, or -1.
inline int unit(int dev) {
    auto& d = state().devices;
    if (dev < 1 || dev > static_cast<int>(d.size()) || !d[dev - 1].used || d[dev - 1].closing)
        return -1;
    return d[dev - 1].ud;
}

template <typename Call> int device_call(const char* name, int dev, Call call) {
    const Library* lib = library();
    int ud = unit(dev);
    if (lib == nullptr || ud < 0)
        return fail(name, dev);
    return finish(*lib, name, dev, call(lib->fn(), ud));
}

// Takes a unit off line (local first, so the front panel is never left locked); the record goes
// only once the library has let go of the unit.
int take_off_line(const Library& lib, int dev) {
    Device& d = state().devices[static_cast<std::size_t>(dev - 1)];
    lib.fn().ibloc(d.ud);
    int status = lib.fn().ibonl(d.ud, 0);
    if (status & ERR)
        d.closing = true;
    else
        d = Device{};
    return status;
}

// Units whose going off line failed before: try again, so the library gets them back.
void retry_closing(const Library& lib) {
    auto& devices = state().devices;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].used && devices[i].closing)
            finish(lib, "CloseDev", static_cast<int>(i) + 1, take_off_line(lib, static_cast<int>(i) + 1));
}

} // namespace

int OpenDev(const char* name, const char* prefix) {
    const Library* lib = library();
    if (lib == nullptr || (name != nullptr && *name != '\0')) {
        fail("OpenDev", 0); // only nameless devices on board 0 are managed here
        return -1;
    }
    retry_closing(*lib);
    int ud = lib->fn().ibdev(0, 0, 0, T10s, 1, 0);
    int status = lib->status_after_void_call();
    finish(*lib, "OpenDev", ud, ud < 0 ? (status | ERR) : status);
    if (ud < 0)
        return -1;
    auto& devices = state().devices;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (!devices[i].used) {
            devices[i] = Device{true, ud, prefix ? prefix : ""};
            return static_cast<int>(i) + 1;
        }
    }
    devices.push_back(Device{true, ud, prefix ? prefix : ""});
    return static_cast<int>(devices.size());
}

int CloseDev(int dev) {
    const Library* lib = library();
    int ud = unit(dev);
    if (lib == nullptr || ud < 0)
        return fail("CloseDev", dev);
    return finish(*lib, "CloseDev", dev, take_off_line(*lib, dev));
}

int CloseInstrDevs(const char* prefix) {
    const Library* lib = library();
    if (lib == nullptr)
        return fail("CloseInstrDevs", 0);
    std::string p = prefix ? prefix : "";
    int status = 0;
    auto& devices = state().devices;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].used && devices[i].prefix == p) {
            int dev = static_cast<int>(i) + 1;
            status |= finish(*lib, "CloseDev", dev, take_off_line(*lib, dev)) & ERR;
        }
    }
    ibsta = status;
    ibcnt = 0;
    trace("CloseInstrDevs", 0, ibsta);
    return ibsta;
}

int ibpad(int dev, int pad) {
    return device_call("ibpad", dev, [&](const detail::Functions& f, int ud) { return f.ibpad(ud, pad); });
}
int ibeos(int dev, int eos) {
    return device_call("ibeos", dev, [&](const detail::Functions& f, int ud) { return f.ibeos(ud, eos); });
}
int ibconfig(int dev, int option, int value) {
    return device_call("ibconfig", dev,
                       [&](const detail::Functions& f, int ud) { return f.ibconfig(ud, option, value); });
}
int ibtmo(int dev, int code) {
    return device_call("ibtmo", dev, [&](const detail::Functions& f, int ud) { return f.ibtmo(ud, code); });
}
int ibloc(int dev) {
    return device_call("ibloc", dev, [&](const detail::Functions& f, int ud) { return f.ibloc(ud); });
}
int ibrsp(int dev, char* status_byte) {
    const Library* lib = library();
    int ud = unit(dev);
    if (lib == nullptr || ud < 0)
        return fail("ibrsp", dev);
    int status = lib->fn().ibrsp(ud, status_byte);
    return finish(*lib, "ibrsp", dev, status, {"status byte", status_byte, (status & ERR) ? 0 : 1});
}
int ibrd(int dev, void* buffer, long count) {
    const Library* lib = library();
    int ud = unit(dev);
    if (lib == nullptr || ud < 0)
        return fail("ibrd", dev);
    return finish(*lib, "ibrd", dev, lib->fn().ibrd(ud, buffer, count), {"read", buffer, count, true});
}
int ibwrt(int dev, const void* buffer, long count) {
    const Library* lib = library();
    int ud = unit(dev);
    if (lib == nullptr || ud < 0)
        return fail("ibwrt", dev);
    return finish(*lib, "ibwrt", dev, lib->fn().ibwrt(ud, buffer, count), {"wrote", buffer, count});
}

void SendIFC(int board) {
    const Library* lib = library();
    if (lib == nullptr) {
        fail("SendIFC", board);
        return;
    }
    lib->fn().SendIFC(board);
    finish(*lib, "SendIFC", board, lib->status_after_void_call());
}

void FindLstn(int board, const Addr4882_t* pads, Addr4882_t* results, int limit) {
    const Library* lib = library();
    if (lib == nullptr) {
        fail("FindLstn", board);
        return;
    }
    lib->fn().FindLstn(board, pads, results, limit);
    finish(*lib, "FindLstn", board, lib->status_after_void_call());
}

void ResetSys(int board, const Addr4882_t* addresses) {
    const Library* lib = library();
    if (lib == nullptr) {
        fail("ResetSys", board);
        return;
    }
    lib->fn().ResetSys(board, addresses);
    finish(*lib, "ResetSys", board, lib->status_after_void_call());
}

const std::string& library_path() {
    library();
    return state().path;
}

bool library_loaded() {
    return library() != nullptr;
}

void* library_symbol(const char* name) {
    const Library* lib = library();
    return lib ? lib->symbol(name) : nullptr;
}

const std::string& last_cause() {
    return state().cause;
}

BusKind bus_kind() {
    using Name = const char* (*)();
    if (library_symbol("kvsim_configure") != nullptr)
        return {BusKind::simulator, {}};
    if (auto name = reinterpret_cast<Name>(library_symbol("kvadapter_name")))
        return {BusKind::adapter, name()};
    if (auto host = reinterpret_cast<Name>(library_symbol("kvvxi11_host")))
        return {BusKind::lan, host()};
    return {};
}

void set_call_observer(std::function<void(std::string_view)> observer) {
    state().observer = std::move(observer);
}

} // namespace gpib
