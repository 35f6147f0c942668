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

namespace gpib {

int ibsta = 0;
int ibcnt = 0;

namespace {

using detail::Library;

struct Device {
    bool used = false;
    int ud = -1;
    std::string prefix;
};

struct State {
    std::unique_ptr<Library> lib;
    std::string path;
    std::string override_path;
    bool tried = false;
    bool trace = false;
    std::function<void(std::string_view)> observer;
    std::vector<Device> devices; // descriptor = index + 1
};

State& state() {
    static State s;
    return s;
}

const Library* library() {
    State& s = state();
    if (!s.tried) {
        s.tried = true;
        const char* t = std::getenv("KV_TRACE");
        s.trace = t != nullptr && *t != '\0' && std::strcmp(t, "0") != 0;
        std::string error;
        s.path = s.override_path.empty() ? detail::configured_path(error) : s.override_path;
        if (error.empty()) {
            auto lib = std::make_unique<Library>(s.path);
            if (lib->ok())
                s.lib = std::move(lib);
            else
                error = "GPIB library " + s.path + " " + lib->error();
        }
        if (!error.empty()) // said once; every call then fails
            std::fprintf(stderr, "gpib: %s; every GPIB call fails\n", error.c_str());
    }
    return s.lib.get();
}

void trace(const char* call, int arg1, int status) {
    State& s = state();
    if (!s.trace && !s.observer)
        return;
    char line[96];
    std::snprintf(line, sizeof line, "%s(%d) -> 0x%04X cnt %d", call, arg1, status, ibcnt);
    if (s.observer)
        s.observer(line);
    if (s.trace) {
        using namespace std::chrono;
        auto us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
        std::fprintf(stderr, "[gpib %lld.%06lld] %s\n", static_cast<long long>(us / 1000000),
                     static_cast<long long>(us % 1000000), line);
    }
}

int finish(const Library& lib, const char* call, int arg1, int status) {
    ibsta = status & 0xFFFF;
    ibcnt = static_cast<int>(lib.count());
    trace(call, arg1, ibsta);
    return ibsta;
}

int fail(const char* call, int arg1) {
    ibsta = ERR;
    ibcnt = 0;
    trace(call, arg1, ibsta);
    return ibsta;
}

// The library's unit descriptor behind one of ours, or -1.
int unit(int dev) {
    auto& d = state().devices;
    if (dev < 1 || dev > static_cast<int>(d.size()) || !d[dev - 1].used)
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

} // namespace

int OpenDev(const char* name, const char* prefix) {
    const Library* lib = library();
    if (lib == nullptr || (name != nullptr && *name != '\0')) {
        fail("OpenDev", 0); // only nameless devices on board 0 are managed here
        return -1;
    }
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
    // Local before off line, so the front panel is never left locked.
    lib->fn().ibloc(ud);
    int status = lib->fn().ibonl(ud, 0);
    state().devices[dev - 1] = Device{};
    return finish(*lib, "CloseDev", dev, status);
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
            status |= CloseDev(static_cast<int>(i) + 1) & ERR;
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
    return device_call("ibrsp", dev,
                       [&](const detail::Functions& f, int ud) { return f.ibrsp(ud, status_byte); });
}
int ibrd(int dev, void* buffer, long count) {
    return device_call("ibrd", dev,
                       [&](const detail::Functions& f, int ud) { return f.ibrd(ud, buffer, count); });
}
int ibwrt(int dev, const void* buffer, long count) {
    return device_call("ibwrt", dev,
                       [&](const detail::Functions& f, int ud) { return f.ibwrt(ud, buffer, count); });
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

bool using_simulator() {
    return library_symbol("kvsim_configure") != nullptr;
}

const char* bus_title_suffix() {
    static std::string suffix;
    suffix.clear();
    if (using_simulator())
        suffix = " [SIMULIERTER IEC-BUS]";
    else if (auto name = reinterpret_cast<const char* (*)()>(library_symbol("kvadapter_name")))
        suffix = std::string(" [IEC-BUS über Adapter ") + name() + "]";
    return suffix.c_str();
}

void set_call_observer(std::function<void(std::string_view)> observer) {
    state().observer = std::move(observer);
}

void reload_library(const std::string& path) {
    State& s = state();
    s.devices.clear();
    s.lib.reset();
    s.tried = false;
    s.override_path = path;
    ibsta = 0;
    ibcnt = 0;
}

} // namespace gpib
