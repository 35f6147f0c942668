// Feeds arbitrary decade answers to the X3.28 send and receive exchanges over a line in memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "driver/kv.h"
#include "platform/delay.h"
#include "platform/rs232/rs232.h"
#include "tests/support/driver_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        platform::set_delay_function([](double) {});
        return true;
    }();
    (void)once;
    if (size < 2)
        return 0;
    test::reset_driver_state();
    auto line = std::make_unique<rs232::MemoryLine>();
    // First byte: the block check switch and which exchanges run; the rest is what the decade says.
    int bcc = data[0] & 1;
    int plan = data[0] >> 1;
    line->queue(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    rs232::attach_line(1, std::move(line));
    int id = 0;
    if (kv_init_serial(1, 9600, 0.0, bcc, data[0] % 16, 2, &id) != 0)
        return 0;
    char setting[16] = "12a456";
    char reading[KV_BUF_SIZE];
    char reply[KV_BUF_SIZE];
    if (plan & 1)
        kv_set_value(id, setting, 6);
    if (plan & 2)
        kv_get_value(id, reading, 6);
    if (plan & 4)
        kv_receive_and_ack(id, reply);
    if (plan & 8)
        kv_receive_x3_28(id, "po", "", reply);
    if (plan & 16) {
        char text[16] = "X5XX";
        kv_read_and_set(id, text, reading, 4);
    }
    kv_send_x3_28(id, "sr", cmd_buf);
    rs232::CloseCom(1);
    return 0;
}
