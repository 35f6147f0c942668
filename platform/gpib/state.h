// The GPIB platform's state: the loaded library and the device manager's table. Internal to
// platform/gpib; test support reaches it to load another library between tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpib/library.h"

namespace gpib::detail {

struct Device {
    bool used = false;
    int ud = -1;
    std::string prefix;
    // The library refused to take the unit off line: the record stays, so the unit is neither
    // lost nor its descriptor handed out again, and taking it off line is tried again later.
    bool closing = false;
};

struct State {
    std::unique_ptr<Library> lib;
    std::string path;
    std::string override_path; // in place of the setting, when not empty
    bool tried = false;        // loading was tried; it is not tried again
    bool trace = false;
    std::string load_error; // why the library could not be loaded
    std::string cause;      // why the last failed call failed, as the library said
    std::function<void(std::string_view)> observer;
    std::vector<Device> devices; // descriptor = index + 1
};

// Inline, since every bus call asks for it several times.
inline State& state() {
    static State s;
    return s;
}

} // namespace gpib::detail
