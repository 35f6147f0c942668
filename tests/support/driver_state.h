// Puts the driver's module state back to its program-start value (all zero) between tests.
#pragma once

#include "driver/kv.h"

namespace test {

inline void reset_driver_state() {
    kv_reset_state();
}

} // namespace test
