// The serial devices an operator can choose from, and the device chosen for a port while the program
// runs. Nothing here opens a device: listing /dev/ttyS0 must never touch the system console.
#pragma once

#include <string>
#include <vector>

namespace rs232 {

struct SerialDevice {
    std::string path;   // what is opened and remembered: the by-id link itself, or the device node
    std::string target; // where a by-id link leads; empty for a node
    bool operator==(const SerialDevice&) const = default;
};

// What is present under `root` ("/" on the machine; a test gives a folder of its own): the links in
// dev/serial/by-id that lead to something, by name (their names stay the same when the adapter moves
// to another socket), then dev/ttyUSB*, dev/ttyACM* and dev/ttyS* that exist, each by number.
std::vector<SerialDevice> serial_devices(const std::string& root = "/");

// The device behind COMn from now on in this process, in place of KV_COMn and the default (so KV_COMn
// only gives the start value); an empty path gives the port back to them. An open port keeps its line.
void set_device_path(int port, const std::string& path);
// The path set for COMn, or empty.
std::string chosen_device_path(int port);

// The longest device path taken, in bytes.
constexpr std::size_t kMaxDevicePath = 255;

// Why a path cannot name a serial device; none when it can. Links are followed.
enum class PathFault { none, empty, relative, control_character, too_long, absent, directory, not_a_device };
PathFault check_device_path(const std::string& path);

} // namespace rs232
