#include "tests/support/gpib_reload.h"

#include "platform/gpib/gpib.h"
#include "platform/gpib/state.h"

namespace gpib {

void reload_library(const std::string& path) {
    detail::State& s = detail::state();
    s.devices.clear();
    s.lib.reset();
    s.tried = false;
    s.override_path = path;
    s.load_error.clear();
    s.cause.clear();
    ibsta = 0;
    ibcnt = 0;
}

} // namespace gpib
