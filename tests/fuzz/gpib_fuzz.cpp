// The driver's GPIB link and the platform's device manager against a library whose every status
// word, count, descriptor and reply byte comes from the fuzz input (fuzz_gpib_library.cpp). The same
// input chooses the driver calls and their arguments.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/kv.h"
#include "platform/delay.h"
#include "platform/gpib/gpib.h"
#include "tests/fuzz/decade_calls.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/driver_state.h"

namespace {

void (*feed)(fuzz::Input*) = nullptr;

int id_from(fuzz::Input& in) {
    return in.next_or(1) % 13 - 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    platform::set_delay_function([](double) {});
    // The fake library lies beside this program; it is loaded through the real path, KV_GPIB.
    std::string dir = (*argv)[0];
    dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));
    std::string lib = dir + "/libfuzz-gpib.so";
    setenv("KV_GPIB", lib.c_str(), 1);
    feed = reinterpret_cast<void (*)(fuzz::Input*)>(gpib::library_symbol("fuzz_gpib_feed"));
    if (feed == nullptr) {
        std::fprintf(stderr, "gpib_fuzz: %s cannot be loaded\n", lib.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    feed(&in);
    test::reset_driver_state();
    short id = 0;
    for (int calls = 0; calls < 24 && !in.empty(); ++calls) {
        int op = in.next_or(0) % 12;
        switch (op) {
        case 0:
            kv_init_gpib(in.next_or(5) % 36 - 2, &id);
            break;
        case 1:
            kv_local_gpib(id_from(in));
            break;
        case 2: {
            int slot = id_from(in);
            kv_timout_gpib(slot, in.next_or(13) % 20);
            break;
        }
        case 3: {
            char sb = 0;
            kv_poll_gpib(id_from(in), &sb);
            break;
        }
        case 4: {
            gpib::Addr4882_t pads[31], found[31];
            for (int i = 0; i < 30; ++i)
                pads[i] = static_cast<gpib::Addr4882_t>(i + 1);
            pads[30] = gpib::NOADDR;
            for (auto& f : found)
                f = gpib::NOADDR;
            gpib::SendIFC(0);
            gpib::FindLstn(0, pads, found, 30);
            found[30] = gpib::NOADDR;
            gpib::ResetSys(0, found);
            break;
        }
        default: {
            int slot = id_from(in);
            fuzz::decade_call(op - 5, in, slot);
            break;
        }
        }
    }
    // With the input used up every call succeeds: the device manager gives back every unit, so
    // nothing carries over into the next input.
    feed(nullptr);
    gpib::CloseInstrDevs("kv");
    return 0;
}
