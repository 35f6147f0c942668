// A serial line in memory whose far end sends slowly and never ends its block.
#pragma once

#include <chrono>
#include <thread>

#include "platform/rs232/rs232.h"

namespace test {

// One byte every 40 ms; `refuse_timeout` makes it refuse any time-out it is given.
class TrickleLine : public rs232::Line {
  public:
    int configure(long, int, int, int) override { return rs232::kOk; }
    int write(const char*, int, rs232::Clock::time_point) override { return rs232::kOk; }
    int read_byte(rs232::Clock::time_point deadline) override {
        auto next = rs232::Clock::now() + std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next < deadline ? next : deadline);
        return rs232::Clock::now() < deadline ? int{'7'} : int{rs232::kTimeout};
    }
    void flush_input() override {}
    int set_timeout(double) override { return refuse_timeout ? rs232::kBadSettings : rs232::kOk; }
    bool refuse_timeout = false;
};

} // namespace test
