// A GPIB library with linux-gpib's interface whose every answer comes from the fuzz input: status
// words, error numbers, counts, unit descriptors and the bytes a read delivers. The fuzz target hands
// it the input through fuzz_gpib_feed and takes its own bytes from the same stream.
#include <cstddef>
#include <cstring>

#include "tests/fuzz/fuzz_input.h"

#define FUZZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
fuzz::Input* input = nullptr;
int the_ibsta = 0, the_iberr = 0;
long the_ibcnt = 0;

int next(int fallback) {
    return input ? input->next_or(fallback) : fallback;
}

// Status (two bytes), error number and count (one byte each); a dry input means success.
int answer() {
    int hi = next(0x01), lo = next(0x00);
    the_ibsta = (hi << 8) | lo;
    the_iberr = next(0);
    the_ibcnt = next(0) * 17 - 34; // sometimes negative, sometimes far beyond the request
    return the_ibsta;
}
} // namespace

FUZZ_EXPORT void fuzz_gpib_feed(fuzz::Input* in) {
    input = in;
}

FUZZ_EXPORT int ThreadIbsta(void) {
    return the_ibsta;
}
FUZZ_EXPORT int ThreadIberr(void) {
    return the_iberr;
}
FUZZ_EXPORT long ThreadIbcntl(void) {
    return the_ibcnt;
}

FUZZ_EXPORT int ibdev(int, int, int, int, int, int) {
    answer();
    return next(0) % 10 - 1; // -1: no unit
}
FUZZ_EXPORT int ibonl(int, int) {
    return answer();
}
FUZZ_EXPORT int ibpad(int, int) {
    return answer();
}
FUZZ_EXPORT int ibeos(int, int) {
    return answer();
}
FUZZ_EXPORT int ibconfig(int, int, int) {
    return answer();
}
FUZZ_EXPORT int ibtmo(int, int) {
    return answer();
}
FUZZ_EXPORT int ibloc(int) {
    return answer();
}
FUZZ_EXPORT int ibrsp(int, char* spr) {
    *spr = static_cast<char>(next(0));
    return answer();
}
FUZZ_EXPORT int ibrd(int, void* buf, long cnt) {
    // A library writes at most the count asked for; what it reports is another matter.
    auto* out = static_cast<unsigned char*>(buf);
    long n = next(8);
    for (long i = 0; i < n && i < cnt; ++i)
        out[i] = static_cast<unsigned char>(next('5'));
    return answer();
}
FUZZ_EXPORT int ibwrt(int, const void*, long) {
    return answer();
}
FUZZ_EXPORT void SendIFC(int) {
    answer();
}
FUZZ_EXPORT void FindLstn(int, const unsigned short*, unsigned short* results, int limit) {
    int found = next(0) % 32;
    for (int i = 0; i < found && i < limit; ++i)
        results[i] = static_cast<unsigned short>(next(5));
    answer();
}
FUZZ_EXPORT void ResetSys(int, const unsigned short*) {
    answer();
}
