// The X3.28 link against a decade whose every answer comes from the fuzz input. The far end answers
// each write as it happens, so its bytes arrive after the exchange has discarded the input queue,
// just as a decade's would. The same input chooses the driver calls and their arguments.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/kv.h"
#include "platform/delay.h"
#include "platform/rs232/rs232.h"
#include "tests/fuzz/decade_calls.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/driver_state.h"

namespace {

// A line whose peer takes its answer to each write from the input: one length byte (0xFF: the
// write fails), then that many bytes (up to 63) to be read.
class FuzzLine : public rs232::Line {
  public:
    explicit FuzzLine(fuzz::Input& in) : in_(in) {}
    int configure(long, int, int, int) override { return fail_configure ? rs232::kBadSettings : rs232::kOk; }
    int set_timeout(double) override { return fail_timeout ? rs232::kBadSettings : rs232::kOk; }
    int write(const char*, int, rs232::Clock::time_point) override {
        int h = in_.next();
        if (h < 0)
            return rs232::kOk; // the far end says nothing any more
        if (h == 0xFF)
            return rs232::kWriteFailed;
        for (int i = 0, n = h & 0x3F; i < n; ++i) {
            int b = in_.next();
            if (b < 0)
                break;
            queue_ += static_cast<char>(b);
        }
        return rs232::kOk;
    }
    int read_byte(rs232::Clock::time_point) override {
        if (pos_ >= queue_.size())
            return rs232::kTimeout;
        return static_cast<unsigned char>(queue_[pos_++]);
    }
    void flush_input() override {
        queue_.clear();
        pos_ = 0;
    }
    bool fail_configure = false;
    bool fail_timeout = false;

  private:
    fuzz::Input& in_;
    std::string queue_;
    std::size_t pos_ = 0;
};

const int kBauds[] = {1199, 1200, 9600, 19200, 19201};
const double kTimeouts[] = {0.0, 0.05, -1.0, NAN, 72000.5, 72000.0, INFINITY, 1e300};
const char* const kCodes[] = {"sr", "po", "", "xyz"};

int id_from(fuzz::Input& in) {
    return in.next_or(1) % 12; // 10 and 11 and 0 lie outside the serial table
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::set_delay_function([](double) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    fuzz::Input in(data, size);
    test::reset_driver_state();
    FuzzLine* lines[5] = {};
    for (int port = 1; port <= 4; ++port) {
        auto line = std::make_unique<FuzzLine>(in);
        lines[port] = line.get();
        rs232::attach_line(port, std::move(line));
    }
    // First byte: the block check, and the decade's group on port 1 (unit 2), opened before any call.
    int first = in.next();
    int id = 0;
    kv_init_serial(1, 9600, 0.0, first & 1, (first >> 1) % 16, 2, &id);

    char back[KV_BUF_SIZE + 16];
    for (int calls = 0; calls < 24 && !in.empty(); ++calls) {
        int op = in.next_or(0) % 12;
        switch (op) {
        case 0: {
            int com = in.next_or(1) % 6;
            int flags = in.next_or(0);
            if (com >= 1 && com <= 4) {
                lines[com]->fail_configure = (flags & 1) != 0;
                lines[com]->fail_timeout = (flags & 2) != 0;
            }
            int group = in.next_or(0) % 18 - 1, unit = in.next_or(0) % 18 - 1;
            kv_init_serial(com, kBauds[(flags >> 2) % 5], kTimeouts[(flags >> 5) % 8], in.next_or(0) % 3,
                           group, unit, &id);
            break;
        }
        case 1: {
            int slot = id_from(in);
            const char* code = kCodes[in.next_or(0) % 4];
            kv_send_x3_28(slot, code, in.text(120).c_str());
            break;
        }
        case 2: {
            int slot = id_from(in);
            kv_receive_x3_28(slot, "po", in.text(4).c_str(), back);
            break;
        }
        case 3:
            kv_receive_and_ack(id_from(in), back);
            break;
        case 4: {
            int slot = id_from(in);
            kv_send_x3_28_message(slot, kCodes[in.next_or(0) % 4], in.text(120).c_str());
            break;
        }
        default: {
            int slot = id_from(in);
            fuzz::decade_call(op - 5, in, slot);
            break;
        }
        }
    }
    for (int port = 1; port <= 4; ++port)
        rs232::CloseCom(port);
    return 0;
}
