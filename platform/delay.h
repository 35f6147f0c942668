// Blocking waits of the driver and the run-time. Tests that fuzz or count waits put their own
// clock in place, so a waiting exchange runs at full speed.
#pragma once

#include <chrono>
#include <functional>

namespace platform {

void Delay(double seconds);
// A wait of `seconds` that began at `start` and ends then plus seconds: the time the caller spent
// since counts toward it, and it ends on time rather than when the system gets round to waking it.
// Replaced waits see `seconds`, as with Delay.
void DelayFrom(std::chrono::steady_clock::time_point start, double seconds);
// nullptr restores the real wait.
void set_delay_function(std::function<void(double)> delay);

} // namespace platform
