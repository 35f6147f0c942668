// Loading another GPIB library between tests.
#pragma once

#include <string>

namespace gpib {

// Drops the loaded library and every device descriptor; the next call loads `path` (empty: the
// setting, else the simulator).
void reload_library(const std::string& path = {});

} // namespace gpib
