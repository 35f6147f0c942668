// What a folder holds, for tests that a file was left exactly as it was.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test {

// Each entry of a folder as lstat sees it: its kind, a link's target, a node's device numbers, a
// file's bytes; two equal snapshots mean nothing in the folder was replaced, added or written.
inline std::string snapshot(const std::string& folder) {
    std::string out;
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::string path = folder + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0)
            continue;
        out += name + " mode " + std::to_string(st.st_mode) + " rdev " + std::to_string(major(st.st_rdev)) +
               "," + std::to_string(minor(st.st_rdev)) + " inode " + std::to_string(st.st_ino);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            out += " -> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            out += " bytes " + s.str();
        }
        out += "\n";
    }
    return out;
}

} // namespace test
