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
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/driver_state.h"

namespace {

void (*feed)(fuzz::Input*) = nullptr;

const char* const kStates[] = {"On", "Off", "on", "O", ""};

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
    char text[KV_BUF_SIZE + 16];
    char back[KV_BUF_SIZE + 16];
    short id = 0;
    for (int calls = 0; calls < 24 && !in.empty(); ++calls) {
        switch (in.next_or(0) % 12) {
        case 0:
            kv_init_gpib(in.next_or(5) % 36 - 2, &id);
            break;
        case 1: {
            int slot = id_from(in);
            int length = in.next_or(6) % 110 - 4;
            std::string t = in.text(KV_BUF_SIZE - 1);
            std::memset(text, '3', sizeof text);
            std::memcpy(text, t.data(), t.size());
            text[t.size()] = '\0';
            kv_set_value(slot, text, length);
            break;
        }
        case 2: {
            int slot = id_from(in);
            kv_get_value(slot, back, in.next_or(6) % 110 - 4);
            break;
        }
        case 3: {
            int slot = id_from(in);
            int length = in.next_or(4) % 110 - 4;
            std::string t = in.text(KV_BUF_SIZE - 1);
            std::memset(text, 'x', sizeof text);
            std::memcpy(text, t.data(), t.size());
            text[t.size() > 8 ? t.size() : 8] = '\0';
            kv_read_and_set(slot, text, back, length);
            break;
        }
        case 4: {
            int slot = id_from(in);
            std::snprintf(text, sizeof text, "%s", kStates[in.next_or(0) % 5]);
            kv_DMM2(slot, text);
            break;
        }
        case 5:
            kv_close(id_from(in));
            break;
        case 6:
            kv_local_gpib(id_from(in));
            break;
        case 7: {
            int slot = id_from(in);
            kv_timout_gpib(slot, in.next_or(13) % 20);
            break;
        }
        case 8: {
            char sb = 0;
            kv_poll_gpib(id_from(in), &sb);
            break;
        }
        case 9:
            kv_receive(id_from(in), back);
            break;
        case 10: {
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
        case 11: {
            int slot = id_from(in);
            kv_send(slot, in.text(KV_BUF_SIZE + 4).c_str());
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
