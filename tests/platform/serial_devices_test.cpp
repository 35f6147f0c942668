// The serial devices offered to the operator, read from a folder that stands in for the machine's
// root, and the device chosen for a port. Nothing here opens a device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/rs232/device_list.h"
#include "platform/rs232/rs232.h"

namespace rs232 {
// Checks which serial devices are listed, which path stands behind a port, and which paths are
// accepted. The fixture builds a small dev tree in a temporary folder and passes that folder as
// the root, so the listing tests do not depend on the machine, apart from the one that reads the
// real list. Chosen paths and the KV_COM variables belong to the whole process and are cleared
// after each test. PrintTo is found by GoogleTest through the argument's namespace, which is why
// it stands in rs232 and not with the tests.
void PrintTo(const SerialDevice& d, std::ostream* os) {
    *os << d.path << (d.target.empty() ? "" : " -> " + d.target);
}
} // namespace rs232

namespace {

namespace fs = std::filesystem;
using rs232::PathFault;
using rs232::SerialDevice;

class SerialDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir_template[] = "/tmp/serial-devices-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        root = dir_template;
    }
    void TearDown() override {
        fs::remove_all(root);
        // Neither the choices nor the variables go away with the folder; left set, they would
        // change what device_path gives in the next test.
        for (int port = 1; port <= 4; ++port) {
            rs232::set_device_path(port, "");
            unsetenv(("KV_COM" + std::to_string(port)).c_str());
        }
    }
    // A stand-in for a device node: any entry that is no folder.
    void node(const std::string& name) {
        // The parent folders are made here, so the first node also creates dev, and a root without
        // a call to node or by_id has none.
        fs::create_directories(fs::path(root + "/dev/" + name).parent_path());
        std::ofstream(root + "/dev/" + name) << "";
    }
    // The target is stored as it is given and need not exist. A relative one counts from
    // dev/serial/by-id, so "../../ttyUSB1" leads to dev/ttyUSB1.
    void by_id(const std::string& name, const std::string& to) {
        fs::create_directories(root + "/dev/serial/by-id");
        fs::create_symlink(to, root + "/dev/serial/by-id/" + name);
    }
    std::string dev(const std::string& name) { return root + "/dev/" + name; }
    std::string root;
};

TEST_F(SerialDevices, LinksByIdFirstThenUsbAcmAndSerialNodesEachByNumber) {
    // Created out of order, with numbers for which text order would be wrong: as text, ttyUSB10
    // comes before ttyUSB2 and ttyS10 before ttyS2.
    for (const char* n : {"ttyS3", "ttyUSB10", "ttyACM0", "ttyUSB2", "ttyS0", "ttyUSB1", "ttyS10", "ttyS2"})
        node(n);
    // Not serial devices of ours, or not there.
    for (const char* n : {"ttyUSB", "ttyUSBx", "ttyS1a", "tty0", "ttyAMA0", "console", "xttyS4"})
        node(n);
    fs::create_directories(dev("ttyS5")); // a folder is no device
    by_id("usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0", "../../ttyUSB1");
    by_id("usb-Arduino_Uno_7583-if00", "../../ttyACM0");
    by_id("usb-Prolific-gone-if00-port0", "../../ttyUSB7"); // unplugged: the link dangles
    // Leads up to dev itself, a folder, so it is missing from the expected list although the link
    // resolves.
    by_id("a-folder", "../..");
    by_id("usb-absolute-if00", dev("ttyUSB2"));
    // A link's entry keeps the link as its path and the resolved node as its target. ttyUSB1,
    // ttyUSB2 and ttyACM0 appear a second time under their own names with no target. Among the
    // links capitals sort before small letters, which puts "usb-absolute" last.
    EXPECT_EQ(rs232::serial_devices(root),
              (std::vector<SerialDevice>{
                  {root + "/dev/serial/by-id/usb-Arduino_Uno_7583-if00", dev("ttyACM0")},
                  {root + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0", dev("ttyUSB1")},
                  {root + "/dev/serial/by-id/usb-absolute-if00", dev("ttyUSB2")},
                  {dev("ttyUSB1"), ""},
                  {dev("ttyUSB2"), ""},
                  {dev("ttyUSB10"), ""},
                  {dev("ttyACM0"), ""},
                  {dev("ttyS0"), ""},
                  {dev("ttyS2"), ""},
                  {dev("ttyS3"), ""},
                  {dev("ttyS10"), ""},
              }));
}

TEST_F(SerialDevices, WithoutByIdOrDevThereIsLessOrNothing) {
    EXPECT_TRUE(rs232::serial_devices(root).empty()) << "no dev folder at all";
    EXPECT_TRUE(rs232::serial_devices(root + "/nowhere").empty());
    node("ttyS0");
    EXPECT_EQ(rs232::serial_devices(root), (std::vector<SerialDevice>{{dev("ttyS0"), ""}}));
}

TEST_F(SerialDevices, TheMachinesOwnListNamesOnlyWhatExistsUnderDev) {
    // The list depends on the machine and may be empty; then there is nothing to compare and the
    // test passes.
    for (const auto& d : rs232::serial_devices()) {
        SCOPED_TRACE(d.path);
        EXPECT_EQ(d.path.rfind("/dev/", 0), 0u);
        EXPECT_TRUE(fs::exists(d.path));
    }
}

TEST_F(SerialDevices, AChosenPathStandsBehindItsPortInPlaceOfTheSettingUntilItIsCleared) {
    setenv("KV_COM2", "/dev/ttyUSB0", 1);
    EXPECT_EQ(rs232::device_path(2), "/dev/ttyUSB0");
    // Without a setting, port n falls back to ttyS with n-1: port 3 to ttyS2, port 1 to ttyS0.
    EXPECT_EQ(rs232::device_path(3), "/dev/ttyS2");
    rs232::set_device_path(2, "/dev/serial/by-id/usb-FTDI-if00-port0");
    rs232::set_device_path(3, "/dev/ttyACM0");
    EXPECT_EQ(rs232::device_path(2), "/dev/serial/by-id/usb-FTDI-if00-port0");
    EXPECT_EQ(rs232::device_path(3), "/dev/ttyACM0");
    EXPECT_EQ(rs232::device_path(1), "/dev/ttyS0") << "the other ports keep theirs";
    EXPECT_EQ(rs232::chosen_device_path(3), "/dev/ttyACM0");
    // An empty path takes the choice back, and the value of KV_COM2 shows through again.
    rs232::set_device_path(2, "");
    EXPECT_EQ(rs232::device_path(2), "/dev/ttyUSB0");
    rs232::set_device_path(0, "/dev/x"); // no such port: nothing happens
    rs232::set_device_path(5, "/dev/x");
    EXPECT_EQ(rs232::chosen_device_path(5), "");
}

TEST_F(SerialDevices, APathIsCheckedBeforeItIsTaken) {
    node("regular");
    fs::create_directories(dev("folder"));
    // /dev/null serves as the character device because it is there without any privileges.
    fs::create_symlink("/dev/null", dev("link-to-null"));
    fs::create_symlink(dev("gone"), dev("dangling"));
    // Each path breaks one rule, and the fault names which. The path of 256 bytes does not exist
    // either, yet it is reported as too long, so the length is judged before the file system's
    // answer counts.
    struct Case {
        const char* name;
        std::string path;
        PathFault fault;
    } cases[] = {
        {"a character device", "/dev/null", PathFault::none},
        {"a link to one", dev("link-to-null"), PathFault::none},
        {"empty", "", PathFault::empty},
        {"relative", "dev/ttyS0", PathFault::relative},
        {"relative to here", "./ttyUSB0", PathFault::relative},
        {"a line feed", "/dev/ttyUSB0\n", PathFault::control_character},
        {"an escape", "/dev/\x1b[2Jtty", PathFault::control_character},
        {"a delete", "/dev/tty\x7f", PathFault::control_character},
        {"too long", "/" + std::string(255, 'a'), PathFault::too_long},
        {"not there", "/nonexistent/ttyUSB0", PathFault::absent},
        {"a dangling link", dev("dangling"), PathFault::absent},
        {"a folder", dev("folder"), PathFault::directory},
        {"a regular file", dev("regular"), PathFault::not_a_device},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rs232::check_device_path(c.path), c.fault);
    }
    // One slash and 254 letters make 255 bytes: the length passes and the missing file is what
    // remains. The name also stays within the usual limit of 255 bytes for one path component.
    EXPECT_EQ(rs232::check_device_path("/" + std::string(254, 'a')), PathFault::absent) << "255 bytes fit";
}

} // namespace
