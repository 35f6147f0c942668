// What every GPIB library we build (the simulator, the "++" adapter, VXI-11) has in common behind
// linux-gpib's C interface: the exported status of the last call, and the descriptor table.
// Each library still defines its own entry points; backend.cpp goes into each of them.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gpib/constants.h"

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

// The status of the last call, as linux-gpib exports it.
KV_EXPORT volatile int ibsta;
KV_EXPORT volatile int iberr;
KV_EXPORT volatile int ibcnt;
KV_EXPORT volatile long ibcntl;

// The cause of the calling thread's last call, in words, when that call failed and the library
// knows why (what it put on standard error, or the device's refusal): a program shows it in its
// error report beside the status word. "" when the call said none. Valid until the thread's next
// call into the library. platform/gpib takes it from any library that exports it.
KV_EXPORT const char* kv_backend_last_error(void);

namespace gpib::backend {

inline constexpr int OK = CMPL | CIC; // done, and this side is in charge of the bus
inline constexpr int kMaxDevices = 64;

// Leaves the status of a call and returns its status word.
int set_status(int sta, int err, long cnt);

// The cause kv_backend_last_error hands out for the call under way (cut at 511 bytes).
void set_cause(const std::string& text);

// An entry point's first line: the library's lock, and the cause of the last call cleared, so a
// cause always belongs to the call that just failed.
class Entry {
  public:
    explicit Entry(std::recursive_mutex& m);

  private:
    std::lock_guard<std::recursive_mutex> lock_;
};

// A time-out code in whole milliseconds, rounded up.
inline long long timeout_ms(int code) {
    return std::chrono::ceil<std::chrono::milliseconds>(timeout_of(code)).count();
}

// The record behind a descriptor, or nullptr for one not handed out.
template <typename Device> Device* find_device(std::vector<Device>& devices, int ud) {
    if (ud < 0 || ud >= static_cast<int>(devices.size()) || !devices[ud].used)
        return nullptr;
    return &devices[ud];
}

// A descriptor for a new device: the first record not in use, else a new one; -1 when the table is
// full. The caller fills the record.
template <typename Device> int free_descriptor(std::vector<Device>& devices) {
    auto free_slot = std::find_if(devices.begin(), devices.end(), [](const Device& d) { return !d.used; });
    if (free_slot != devices.end())
        return static_cast<int>(free_slot - devices.begin());
    if (static_cast<int>(devices.size()) >= kMaxDevices)
        return -1;
    devices.emplace_back();
    return static_cast<int>(devices.size()) - 1;
}

// ibdev's arguments: board 0, a primary address, a time-out code, and no secondary address or one
// from 0x60 to 0x7E. When they are not, false with the status set (ENEB, EARG).
bool ibdev_arguments_valid(int board, int pad, int sad, int tmo);

// What ibonl, ibpad, ibeos, ibconfig and ibtmo do to a descriptor's record, alike in every library:
// EDVR for a descriptor not handed out (nullptr), EARG for a value out of range.
template <typename Device> int take_online(Device* d, int online) {
    if (d == nullptr)
        return set_status(ERR, EDVR, 0);
    if (online == 0)
        *d = Device{};
    return set_status(OK, 0, 0);
}

template <typename Device> int set_pad(Device* d, int pad) {
    if (d == nullptr)
        return set_status(ERR, EDVR, 0);
    if (pad < 0 || pad > 30)
        return set_status(ERR, EARG, 0);
    if constexpr (requires { d->pending.clear(); })
        d->pending.clear(); // a reply still waiting came from the old address
    d->pad = pad;
    return set_status(OK, 0, 0);
}

template <typename Device> int set_eos(Device* d, int eos) {
    if (d == nullptr)
        return set_status(ERR, EDVR, 0);
    d->eos = eos;
    return set_status(OK, 0, 0);
}

template <typename Device> int configure(Device* d) {
    return d ? set_status(OK, 0, 0) : set_status(ERR, EDVR, 0); // every option taken, none changes a thing
}

template <typename Device> int set_timeout(Device* d, int code) {
    if (d == nullptr)
        return set_status(ERR, EDVR, 0);
    if (code < 0 || code > kMaxTimeoutCode)
        return set_status(ERR, EARG, 0);
    d->tmo = code;
    return set_status(OK, 0, 0);
}

// A count no buffer can have, or no buffer for the bytes: no transfer (EARG).
inline bool unusable_buffer(const void* buf, long cnt) {
    return cnt < 0 || (cnt > 0 && buf == nullptr);
}

// Moves reply bytes from `pending` to `out`: up to `count`, and no further than the end-of-string
// byte when `eos` asks for it (REOS). Returns how many; `eos_seen` says whether that byte ended it.
long hand_out(std::string& pending, int eos, void* out, long count, bool& eos_seen);

} // namespace gpib::backend
