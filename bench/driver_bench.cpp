// Write-and-read pairs through the driver over the simulator library, beside the same pairs made
// straight on the library's own calls.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>

#include "bench/ratio_reporter.h"
#include "driver/kv.h"
#include "platform/gpib/gpib.h"
#include "tests/support/gpib_reload.h"

namespace {

void DriverWriteRead(benchmark::State& state) {
    gpib::reload_library();
    short id = 0;
    if (kv_init_gpib(5, &id) != 0) {
        state.SkipWithError("no decade at address 5");
        return;
    }
    char reply[KV_READ_SIZE];
    for (auto _ : state) {
        if (kv_write_msg_gpib(id, "123456\r\n", 8) != 0 || kv_read_msg_gpib(id, reply, KV_READ_SIZE) != 0)
            state.SkipWithError("transfer failed");
        benchmark::DoNotOptimize(reply);
    }
    kv_close(id);
}

void BareLibraryWriteRead(benchmark::State& state) {
    void* lib = dlopen(gpib::library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    auto ibdev = reinterpret_cast<int (*)(int, int, int, int, int, int)>(dlsym(lib, "ibdev"));
    auto ibeos = reinterpret_cast<int (*)(int, int)>(dlsym(lib, "ibeos"));
    auto ibwrt = reinterpret_cast<int (*)(int, const void*, long)>(dlsym(lib, "ibwrt"));
    auto ibrd = reinterpret_cast<int (*)(int, void*, long)>(dlsym(lib, "ibrd"));
    auto ibonl = reinterpret_cast<int (*)(int, int)>(dlsym(lib, "ibonl"));
    int ud = ibdev(0, 5, 0, 13, 1, 0);
    ibeos(ud, 0x040A);
    char reply[KV_READ_SIZE];
    for (auto _ : state) {
        if ((ibwrt(ud, "123456\r\n", 8) & 0x8000) || (ibrd(ud, reply, KV_READ_SIZE) & 0x8000))
            state.SkipWithError("transfer failed");
        benchmark::DoNotOptimize(reply);
    }
    ibonl(ud, 0);
    dlclose(lib);
}

BENCHMARK(DriverWriteRead)->MinTime(1.0);
BENCHMARK(BareLibraryWriteRead)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print({{"DriverWriteRead", "BareLibraryWriteRead"}}, "driver cost over bare calls");
    return 0;
}
