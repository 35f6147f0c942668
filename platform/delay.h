// Blocking waits of the driver and the run-time. Tests that fuzz or count waits put their own
// clock in place, so a waiting exchange runs at full speed.
#pragma once

#include <functional>

namespace platform {

void Delay(double seconds);
// nullptr restores the real wait.
void set_delay_function(std::function<void(double)> delay);

} // namespace platform
