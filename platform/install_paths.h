// Where the program's own files lie, found from the executable itself so that neither the current
// folder nor a moved installation matters. Installed: bin/, lib/<multiarch>/ohmstaffel/,
// share/ohmstaffel/; in the build tree everything lies beside the executable in bin/.
#pragma once

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string_view>
#include <system_error>

// Relative to the executable's folder; CMake passes the real ones (packaging/layout.cmake).
#ifndef KV_BUNDLED_LIB_DIR
#define KV_BUNDLED_LIB_DIR "../lib/ohmstaffel"
#endif
#ifndef KV_BUNDLED_DATA_DIR
#define KV_BUNDLED_DATA_DIR "../share/ohmstaffel"
#endif

namespace platform::install {

// The folder of the running executable, from /proc/self/exe (symbolic links resolved); empty if unknown.
inline std::filesystem::path executable_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = '\0';
    return std::filesystem::path(buf).parent_path();
}

// Beside the executable `exe` first (the build tree, or a copy of the program with its own files next
// to it; an installed bin/ holds none), then the installed place. When the file is in neither, where
// it belongs in the layout the program runs in, so that an error message names a real folder: the
// installed place when its folder is there, else beside the executable.
inline std::filesystem::path bundled_in(const std::filesystem::path& exe, std::string_view relative_dir,
                                        std::string_view name) {
    std::filesystem::path beside = exe / name;
    std::filesystem::path folder = (exe / relative_dir).lexically_normal();
    std::error_code ec;
    if (std::filesystem::exists(beside, ec))
        return beside;
    if (std::filesystem::exists(folder / name, ec) || std::filesystem::is_directory(folder, ec))
        return folder / name;
    return beside;
}

inline std::filesystem::path bundled(std::string_view relative_dir, std::string_view name) {
    return bundled_in(executable_dir(), relative_dir, name);
}

// A bundled GPIB library such as libkvsim-gpib.so, by file name.
inline std::filesystem::path bundled_library(std::string_view name) {
    return bundled(KV_BUNDLED_LIB_DIR, name);
}

// A bundled data file such as the panel file Ohmstaffel.uir, by file name.
inline std::filesystem::path bundled_data(std::string_view name) {
    return bundled(KV_BUNDLED_DATA_DIR, name);
}

} // namespace platform::install
