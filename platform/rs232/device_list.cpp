// The list of serial devices present and the device chosen for each port.
#include "platform/rs232/device_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace rs232 {

namespace fs = std::filesystem;

namespace {

std::array<std::string, 5> chosen; // COM1 to COM4; element 0 unused

// The number behind `prefix` when `name` is the prefix and digits only, else -1.
long number_after(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.size() - prefix.size() > 6)
        return -1;
    long n = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// Something stands at `p`, followed through links, and it is no folder.
bool present(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

} // namespace

std::vector<SerialDevice> serial_devices(const std::string& root) {
    std::vector<SerialDevice> out;
    const fs::path dev = fs::path(root.empty() ? "/" : root) / "dev";
    std::error_code ec;

    std::vector<SerialDevice> links;
    for (fs::directory_iterator it(dev / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& link = it->path();
        std::error_code lec;
        if (!fs::is_symlink(it->symlink_status(lec)) || lec)
            continue;
        fs::path to = fs::read_symlink(link, lec);
        if (lec || !present(link))
            continue;
        if (to.is_relative())
            to = link.parent_path() / to;
        links.push_back({link.string(), to.lexically_normal().string()});
    }
    std::sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    out.insert(out.end(), links.begin(), links.end());

    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        std::vector<std::pair<long, std::string>> nodes;
        ec.clear();
        for (fs::directory_iterator it(dev, ec), end; !ec && it != end; it.increment(ec)) {
            long n = number_after(it->path().filename().string(), prefix);
            if (n >= 0 && present(it->path()))
                nodes.emplace_back(n, it->path().string());
        }
        std::sort(nodes.begin(), nodes.end());
        for (auto& [n, path] : nodes)
            out.push_back({std::move(path), {}});
    }
    return out;
}

void set_device_path(int port, const std::string& path) {
    if (port >= 1 && port <= 4)
        chosen[static_cast<std::size_t>(port)] = path;
}

std::string chosen_device_path(int port) {
    return port >= 1 && port <= 4 ? chosen[static_cast<std::size_t>(port)] : std::string();
}

PathFault check_device_path(const std::string& path) {
    if (path.empty())
        return PathFault::empty;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F)
            return PathFault::control_character;
    if (path.size() > kMaxDevicePath)
        return PathFault::too_long;
    if (path[0] != '/')
        return PathFault::relative;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return PathFault::absent;
    if (S_ISDIR(st.st_mode))
        return PathFault::directory;
    if (!S_ISCHR(st.st_mode))
        return PathFault::not_a_device;
    return PathFault::none;
}

} // namespace rs232
