#include "platform/gpib/backend.h"

#include <cstdio>

extern "C" {
__attribute__((visibility("default"))) volatile int ibsta = 0;
__attribute__((visibility("default"))) volatile int iberr = 0;
__attribute__((visibility("default"))) volatile int ibcnt = 0;
__attribute__((visibility("default"))) volatile long ibcntl = 0;
}

// The thread-local forms the loader asks for first.
KV_EXPORT int ThreadIbsta(void) {
    return ibsta;
}
KV_EXPORT int ThreadIberr(void) {
    return iberr;
}
KV_EXPORT int ThreadIbcnt(void) {
    return ibcnt;
}
KV_EXPORT long ThreadIbcntl(void) {
    return ibcntl;
}

namespace {
// Per thread, as the cause of one thread's call is no other's; a plain buffer, so the library can
// still be unloaded (a thread-local with a destructor would pin it).
thread_local char cause[512];
} // namespace

KV_EXPORT const char* kv_backend_last_error(void) {
    return cause;
}

namespace gpib::backend {

void set_cause(const std::string& text) {
    std::snprintf(cause, sizeof cause, "%s", text.c_str());
}

Entry::Entry(std::recursive_mutex& m) : lock_(m) {
    cause[0] = '\0';
}

int set_status(int sta, int err, long cnt) {
    ibsta = sta;
    iberr = err;
    ibcntl = cnt;
    ibcnt = static_cast<int>(cnt);
    return sta;
}

bool ibdev_arguments_valid(int board, int pad, int sad, int tmo) {
    if (board != 0) {
        set_status(ERR, ENEB, 0);
        return false;
    }
    if (pad < 0 || pad > 30 || tmo < 0 || tmo > kMaxTimeoutCode || (sad != 0 && (sad < 0x60 || sad > 0x7E))) {
        set_status(ERR, EARG, 0);
        return false;
    }
    return true;
}

long hand_out(std::string& pending, int eos, void* out, long count, bool& eos_seen) {
    auto* to = static_cast<char*>(out);
    long n = 0;
    eos_seen = false;
    while (n < count && n < static_cast<long>(pending.size())) {
        char c = pending[static_cast<std::size_t>(n)];
        to[n++] = c;
        if ((eos & REOS) && static_cast<unsigned char>(c) == (eos & 0xFF)) {
            eos_seen = true;
            break;
        }
    }
    pending.erase(0, static_cast<std::size_t>(n));
    return n;
}

} // namespace gpib::backend
