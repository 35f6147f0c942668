// Puts the driver's module state back to its program-start value (all zero) between tests.
#pragma once

#include <cstring>

#include "driver/kv.h"

namespace test {

inline void reset_driver_state() {
    kv_err = serial_mode = arrays_ready = open_count = 0;
    max_retries = retry_count = bcc_mode = 0;
    std::memset(gpib_address, 0, sizeof gpib_address);
    std::memset(dev_handle, 0, sizeof dev_handle);
    std::memset(com_port, 0, sizeof com_port);
    std::memset(group_addr, 0, sizeof group_addr);
    std::memset(unit_addr, 0, sizeof unit_addr);
    std::memset(cmd_buf, 0, sizeof cmd_buf);
    std::memset(rsp_buf, 0, sizeof rsp_buf);
    std::memset(frame_buf, 0, sizeof frame_buf);
    std::memset(rx_buf, 0, sizeof rx_buf);
    std::memset(text_buf, 0, sizeof text_buf);
}

} // namespace test
