// The panel-file reader on arbitrary bytes as the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ui/panel_file.h"

namespace {

std::string path;

bool known(const std::string& name, ui::CallbackForm) {
    return name.rfind("CB_", 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    path = "/tmp/kv-panel-fuzz-" + std::to_string(getpid()) + ".uir";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // First byte: which panel to read; the rest is the file.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    std::string error;
    auto panel = ui::read_panel(path, data[0] % 5, known, error);
    if (!panel && error.empty())
        std::abort(); // a refused file always says why
    return 0;
}
