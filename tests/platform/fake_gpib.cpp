// A tiny stand-in for a GPIB library with linux-gpib's interface. It records the arguments of the
// last call and answers with the status and count the test put in place. Built in variants:
// FAKE_THREAD_STATUS exports ThreadIbsta/ThreadIbcnt (and misleading variables), otherwise only the
// variables; FAKE_WITHOUT_IBRSP leaves one function out. A read puts fake_reply into the buffer
// whatever count it reports, so a test can leave bytes beyond the count, as a careless library might.
#include <cstring>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
#ifdef FAKE_THREAD_STATUS
// The variables hold nonsense, so a loader that reads them instead of the functions is caught.
__attribute__((visibility("default"))) volatile int ibsta = 0x7777;
__attribute__((visibility("default"))) volatile int ibcnt = 7777;
#else
__attribute__((visibility("default"))) volatile int ibsta = 0;
__attribute__((visibility("default"))) volatile int ibcnt = 0;
#endif
}

struct FakeCall {
    char name[16];
    int args[6];
    char data[64];
    long count;
};

extern "C" {
__attribute__((visibility("default"))) FakeCall fake_last = {};
__attribute__((visibility("default"))) int fake_status = 0x0100;
__attribute__((visibility("default"))) int fake_count = 0;
__attribute__((visibility("default"))) int fake_next_ud = 0;
// With a unit limit above 0 the fake hands out units 0 to limit - 1 as a real library would, and
// takes a unit back on ibonl(ud, 0) unless ibonl is told to fail.
__attribute__((visibility("default"))) int fake_unit_limit = 0;
__attribute__((visibility("default"))) int fake_units_held = 0;
__attribute__((visibility("default"))) int fake_ibonl_failures = 0;
__attribute__((visibility("default"))) int fake_iberr = 0;
__attribute__((visibility("default"))) char fake_reply[64] = "fake\n";
}

namespace {
bool held[64];
}

namespace {
int the_status, the_count;

int record(const char* name, int a0 = 0, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0, int a5 = 0) {
    std::memset(&fake_last, 0, sizeof fake_last);
    std::strncpy(fake_last.name, name, sizeof fake_last.name - 1);
    int args[6] = {a0, a1, a2, a3, a4, a5};
    std::memcpy(fake_last.args, args, sizeof args);
    the_status = fake_status;
    the_count = fake_count;
#ifndef FAKE_THREAD_STATUS
    ibsta = fake_status;
    ibcnt = fake_count;
#endif
    return fake_status;
}
} // namespace

FAKE_EXPORT int ThreadIberr(void) {
    return fake_iberr;
}

#ifdef FAKE_THREAD_STATUS
FAKE_EXPORT int ThreadIbsta(void) {
    return the_status;
}
FAKE_EXPORT int ThreadIbcnt(void) {
    return the_count;
}
#endif

FAKE_EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    record("ibdev", board, pad, sad, tmo, eot, eos);
    if (fake_unit_limit <= 0)
        return fake_next_ud;
    for (int ud = 0; ud < fake_unit_limit && ud < 64; ++ud)
        if (!held[ud]) {
            held[ud] = true;
            ++fake_units_held;
            return ud;
        }
    return -1;
}
FAKE_EXPORT int ibonl(int ud, int v) {
    int s = record("ibonl", ud, v);
    if (fake_ibonl_failures > 0) {
        --fake_ibonl_failures;
        the_status = 0x8000;
#ifndef FAKE_THREAD_STATUS
        ibsta = 0x8000;
#endif
        return 0x8000;
    }
    if (v == 0 && ud >= 0 && ud < 64 && held[ud]) {
        held[ud] = false;
        --fake_units_held;
    }
    return s;
}
FAKE_EXPORT int ibpad(int ud, int v) {
    return record("ibpad", ud, v);
}
FAKE_EXPORT int ibeos(int ud, int v) {
    return record("ibeos", ud, v);
}
FAKE_EXPORT int ibconfig(int ud, int o, int v) {
    return record("ibconfig", ud, o, v);
}
FAKE_EXPORT int ibtmo(int ud, int v) {
    return record("ibtmo", ud, v);
}
FAKE_EXPORT int ibloc(int ud) {
    return record("ibloc", ud);
}
#ifndef FAKE_WITHOUT_IBRSP
FAKE_EXPORT int ibrsp(int ud, char* spr) {
    *spr = 0x42;
    return record("ibrsp", ud);
}
#endif
FAKE_EXPORT int ibrd(int ud, void* buf, long cnt) {
    int s = record("ibrd", ud);
    fake_last.count = cnt;
    std::size_t n = strnlen(fake_reply, sizeof fake_reply);
    if (cnt > 0)
        std::memcpy(buf, fake_reply, static_cast<std::size_t>(cnt) < n ? static_cast<std::size_t>(cnt) : n);
    return s;
}
FAKE_EXPORT int ibwrt(int ud, const void* buf, long cnt) {
    int s = record("ibwrt", ud);
    fake_last.count = cnt;
    std::memcpy(fake_last.data, buf, cnt < 63 ? static_cast<std::size_t>(cnt) : 63u);
    return s;
}
FAKE_EXPORT void SendIFC(int board) {
    record("SendIFC", board);
}
FAKE_EXPORT void FindLstn(int board, const unsigned short* pads, unsigned short* results, int limit) {
    record("FindLstn", board, pads[0], limit);
    results[0] = pads[0];
}
FAKE_EXPORT void ResetSys(int board, const unsigned short* list) {
    record("ResetSys", board, list[0]);
}
