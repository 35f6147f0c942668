// Panel files the run-time refuses: one fault each, and one clear line on standard error that names
// the file and the place.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/ui/ui.h"
#include "tests/support/ui_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// The callbacks the test files may name; none of them is called here.
int NoPanel(int, int, void*, int, int) {
    return 0;
}
int NoControl(int, int, int, void*, int, int) {
    return 0;
}
void NoMenu(int, int, void*, int) {}

const CallbackEntry kCallbacks[] = {
    {"OnKey", nullptr, NoPanel, nullptr},    {"OnCommit", NoControl, nullptr, nullptr},
    {"OnTick", NoControl, nullptr, nullptr}, {"OnLoop", NoControl, nullptr, nullptr},
    {"OnMenu", nullptr, nullptr, NoMenu},
};

// Panel files with one fault each. A content in angle brackets stands for a file of another sort.
struct Fault {
    const char* name;
    std::string content; // "<none>" no file, "<fifo>", "<folder>", "<big>", "<dev/zero>"
    std::string expected;
};

void PrintTo(const Fault& fault, std::ostream* os) {
    *os << fault.name;
}

// Opens the FIFO for writing for a while, so a reader that waits for a writer is let go and fails the
// test instead of hanging it.
class FifoWriter {
  public:
    explicit FifoWriter(const std::string& path)
        : thread_([this, path] {
              auto until = Clock::now() + std::chrono::seconds(2);
              while (!stop_ && Clock::now() < until)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0)
                  ::close(fd);
          }) {}
    ~FifoWriter() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class PanelFile : public ::testing::TestWithParam<Fault> {};

TEST_P(PanelFile, AFaultFailsTheLoadAndOneLineNamesFileAndPlace) {
    SetCallbackTable(kCallbacks, sizeof kCallbacks / sizeof kCallbacks[0]);
    const Fault& fault = GetParam();
    // Tests run side by side: each writes a file of its own.
    std::string own = testing::TempDir() + "fault-" + std::to_string(getpid()) + "-" + fault.name + ".uir";
    std::remove(own.c_str());
    ::rmdir(own.c_str());
    std::string path = fault.content == "<dev/zero>" ? "/dev/zero" : own; // never removed
    std::optional<FifoWriter> writer;
    if (fault.content == "<fifo>") {
        ASSERT_EQ(::mkfifo(own.c_str(), 0600), 0);
        writer.emplace(own);
    } else if (fault.content == "<folder>") {
        ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    } else if (fault.content == "<big>") {
        std::ofstream(own) << std::string(1024 * 1024 + 1, ' ');
    } else if (fault.content != "<none>" && fault.content != "<dev/zero>") {
        std::ofstream(own) << fault.content;
    }
    testing::internal::CaptureStderr();
    auto start = Clock::now();
    int handle = LoadPanel(0, path.c_str(), 1);
    auto took = Clock::now() - start;
    std::string err = testing::internal::GetCapturedStderr();
    writer.reset();
    std::remove(own.c_str());
    ::rmdir(own.c_str());
    EXPECT_LT(handle, 0);
    EXPECT_LT(took, std::chrono::seconds(1)) << "the load waited";
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find(fault.expected), std::string::npos) << err;
    EXPECT_LE(err.size(), path.size() + 160) << "a line that still reads as one: " << err;
    for (std::size_t i = 0; i + 1 < err.size(); ++i) {
        auto b = static_cast<unsigned char>(err[i]);
        EXPECT_FALSE(b < 0x20 || b == 0x7F ||
                     (b == 0xC2 && (static_cast<unsigned char>(err[i + 1]) & 0xE0) == 0x80))
            << "a control character in the line at " << i << ": " << err;
    }
}

std::string panel_with(const std::string& control, const std::string& panel = "") {
    return R"({"panels": [{"resource": 1, "name": "P", )" + panel + R"("controls": [)" + control + "]}]}";
}

std::string times(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

std::string many(const std::string& entry, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i ? "," : "") + entry;
    return out;
}

std::string controls(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i)
        out.append(i > 1 ? "," : "")
            .append(R"({"kind": "label", "id": )")
            .append(std::to_string(i))
            .append("}");
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PanelFile,
    ::testing::Values(
        Fault{"MissingFile", "<none>", "cannot be read: No such file or directory"},
        Fault{"Fifo", "<fifo>", "is no regular file"},
        Fault{"Folder", "<folder>", "is a folder, not a panel file"},
        Fault{"DevZero", "<dev/zero>", "/dev/zero: is no regular file"},
        Fault{"TooLarge", "<big>", "is larger than 1024 KiB"},
        Fault{"BadJson", "{\"panels\": [\n  {\"resource\": 1,,}]}", "line 2, column"},
        Fault{"UnknownCallback", panel_with(R"({"id": 1, "kind": "button", "callback": "Nobody"})"),
              "panels[0].controls[0].callback: \"Nobody\" is not a callback the program has"},
        Fault{"WrongCallbackForm", panel_with(R"({"id": 1, "kind": "button", "callback": "OnKey"})"),
              "\"OnKey\" is not a callback"},
        Fault{"UnknownKind", panel_with(R"({"id": 1, "kind": "slider"})"),
              "\"slider\" is no kind of control"},
        Fault{"DuplicateId", panel_with(R"({"id": 1, "kind": "button"}, {"id": 1, "kind": "button"})"),
              "panels[0].controls[1].id: control id 1 is used twice"},
        Fault{"NoMaxLength", panel_with(R"({"id": 1, "kind": "string"})"), "\"maxLength\" is missing"},
        Fault{"RangeOutsideType",
              panel_with(R"({"id": 1, "kind": "numeric", "type": "short", "min": 0, "max": 40000})"),
              "controls[0].max: must be -32768 to 32767"},
        Fault{"NoSuchResource", R"({"panels": [{"resource": 2, "name": "P", "controls": []}]})",
              "no panel has resource id 1"},
        Fault{"NoPanelList", "[1, 2]", "needs a list \"panels\""},
        // Numbers beyond what a screen can show.
        Fault{"BillionDecimals",
              panel_with(R"({"id": 1, "kind": "numeric", "type": "double", "decimals": 1e9})"),
              "controls[0].decimals: must be 0 to 15"},
        Fault{"HugePanel", panel_with("", R"("width": 1e9, )"), "panels[0].width: must be 1 to 4096"},
        Fault{"HugeControl", panel_with(R"({"id": 1, "kind": "textdisplay", "height": 1e9})"),
              "controls[0].height: must be 1 to 4096"},
        Fault{"ZeroWidth", panel_with(R"({"id": 1, "kind": "button", "width": 0})"),
              "controls[0].width: must be 1 to 4096"},
        Fault{"FarPlace", panel_with(R"({"id": 1, "kind": "button", "x": 100000})"),
              "controls[0].x: must be 0 to 4096"},
        Fault{"NegativePlace", panel_with(R"({"id": 1, "kind": "button", "y": -5})"),
              "controls[0].y: must be 0 to 4096"},
        Fault{"LongMaxLength", panel_with(R"({"id": 1, "kind": "string", "maxLength": 1000})"),
              "controls[0].maxLength: must be 1 to 255"},
        Fault{"HugeRange", panel_with(R"({"id": 1, "kind": "numeric", "type": "float", "max": 1e30})"),
              "controls[0].max: must be -1000000000 to 1000000000"},
        Fault{"ZeroStep", panel_with(R"({"id": 1, "kind": "numeric", "type": "int", "step": 0})"),
              "controls[0].step: must be above 0"},
        Fault{"TinyInterval", panel_with(R"({"id": 1, "kind": "timer", "interval": 1e-9})"),
              "controls[0].interval: must be 0.001 to 1000000"},
        Fault{"HugeId", panel_with(R"({"id": 1e9, "kind": "button"})"), "controls[0].id: must be 1 to 9999"},
        // Numbers far beyond any range: the message names the field's own range, not a made-up one.
        Fault{"FarWidth", panel_with("", R"("width": 1e301, )"), "panels[0].width: must be 1 to 4096"},
        Fault{"FarBelowPlace", panel_with(R"({"id": 1, "kind": "button", "x": -1e301})"),
              "controls[0].x: must be 0 to 4096"},
        Fault{"FarId", panel_with(R"({"id": 1.5e300, "kind": "button"})"),
              "controls[0].id: must be 1 to 9999"},
        Fault{"FarIntMin", panel_with(R"({"id": 1, "kind": "numeric", "type": "int", "min": -1e301})"),
              "controls[0].min: must be -2147483648 to 2147483647"},
        Fault{"FarInt64Max", panel_with(R"({"id": 1, "kind": "numeric", "type": "int64", "max": 1e301})"),
              "controls[0].max: must be -9007199254740992 to 9007199254740992"},
        Fault{"FarValue",
              panel_with(
                  R"({"id": 1, "kind": "numeric", "type": "double", "min": 0, "max": 100, "value": 1e301})"),
              "controls[0].value: must be 0 to 100"},
        Fault{"ValueOutsideFineRange",
              panel_with(
                  R"({"id": 1, "kind": "numeric", "type": "double", "min": 1e-7, "max": 0.25, "value": 1})"),
              "controls[0].value: must be 1e-07 to 0.25"},
        Fault{"FarRingValue",
              panel_with(R"({"id": 1, "kind": "ring", "items": [{"label": "a", "value": 1e301}]})"),
              "items[0].value: must be -2147483647 to 2147483647"},
        Fault{"LongLabel",
              panel_with(R"({"id": 1, "kind": "button", "label": ")" + std::string(300, 'x') + "\"}"),
              "controls[0].label: is longer than 255 bytes"},
        Fault{"ManyRingItems",
              panel_with(R"({"id": 1, "kind": "ring", "items": [)" +
                         many(R"({"label": "a", "value": 1})", 257) + "]}"),
              "controls[0].items: has more than 256 entries"},
        Fault{"ManyControls", panel_with(controls(513)), "panels[0].controls: has more than 512 entries"},
        Fault{"ManyPanels",
              R"({"panels": [)" + many(R"({"resource": 1, "name": "P", "controls": []})", 65) + "]}",
              "panels: has more than 64 entries"},
        Fault{"WrapNotABool", panel_with(R"({"id": 1, "kind": "textdisplay", "wrap": "yes"})"),
              "controls[0].wrap: must be true or false"},
        Fault{"DimmedMenuItemNotABool",
              panel_with("",
                         R"("menubar": {"id": 1, "menus": [{"label": "&M", "items": [{"id": 1, "label": "&I",
                            "callback": "OnMenu", "dimmed": 1}]}]}, )"),
              "items[0].dimmed: must be true or false"},
        // What the file says comes back printable.
        Fault{"ControlCharactersInKind", panel_with(R"({"id": 1, "kind": "sl\u001b[2Jider\r\n"})"),
              "\"sl\\x1B[2Jider\\x0D\\x0A\" is no kind of control"},
        Fault{"C1ControlInCallback", panel_with(R"({"id": 1, "kind": "button", "callback": "a\u009bb"})"),
              "\"a\\u009Bb\" is not a callback"},
        Fault{"LongNameCut", panel_with(R"({"id": 1, "kind": ")" + std::string(60, 'k') + "\"}"),
              "\"" + std::string(40, 'k') + "...\" is no kind of control"},
        Fault{"LongNameCutWhole", panel_with(R"({"id": 1, "kind": "k)" + times("\u00e4", 30) + "\"}"),
              "\"k" + times("\u00e4", 19) + "...\" is no kind of control"},
        Fault{"EnterNamesNoButton", panel_with(R"({"id": 1, "kind": "label"})", R"("enter": 1, )"),
              "panels[0].enter: must name a button of the panel that has a callback"},
        Fault{"EnterNamesNoControl",
              panel_with(R"({"id": 1, "kind": "button", "callback": "OnCommit"})", R"("enter": 2, )"),
              "panels[0].enter: must name a button of the panel that has a callback"},
        Fault{"EnterButtonWithoutCallback", panel_with(R"({"id": 1, "kind": "button"})", R"("enter": 1, )"),
              "panels[0].enter: must name a button of the panel that has a callback"},
        // A catalogue the program cannot work with.
        Fault{"UnboundCallback", panel_with(R"({"id": 1, "kind": "button", "callback": "OnCommit"})"),
              "the program's callback \"OnKey\" is bound to nothing in the file"},
        Fault{"MainPanelWithoutKeyCallback",
              panel_with(R"({"id": 1, "kind": "button", "callback": "OnCommit"},
                            {"id": 2, "kind": "button", "callback": "OnLoop"},
                            {"id": 3, "kind": "timer", "callback": "OnTick"})",
                         R"("menubar": {"menus": [{"label": "M", "items": [{"id": 1, "label": "I",
                            "callback": "OnMenu"}]}]}, )"),
              "the program's callback \"OnKey\" is bound to nothing in the file"}),
    [](const ::testing::TestParamInfo<Fault>& param) { return std::string(param.param.name); });

// A popup that nothing on it can answer would hold the program for good: it is refused.
TEST(PopupWithoutWayOut, IsRefusedWithOneLine) {
    SetCallbackTable(kCallbacks, sizeof kCallbacks / sizeof kCallbacks[0]);
    QFile source(KV_TEST_PANELS);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QJsonObject doc = QJsonDocument::fromJson(source.readAll()).object();
    QJsonArray panels = doc["panels"].toArray();
    struct Case {
        const char* name;
        const char* control; // the popup's only control
        bool usable;
    } cases[] = {
        {"USABLE", R"({"id": 1, "kind": "button", "callback": "OnCommit"})", true},
        {"DIMMED", R"({"id": 1, "kind": "button", "callback": "OnCommit", "dimmed": true})", false},
        {"HIDDEN", R"({"id": 1, "kind": "button", "callback": "OnCommit", "visible": false})", false},
        {"OUTSIDE", R"({"id": 1, "kind": "button", "callback": "OnCommit", "x": 300})", false},
        {"SILENT", R"({"id": 1, "kind": "button"})", false},
        {"LABEL", R"({"id": 1, "kind": "label", "label": "x", "callback": "OnCommit"})", false},
        {"TIMER", R"({"id": 1, "kind": "timer", "callback": "OnTick", "enabled": false})", false},
        {"INPUT", R"({"id": 1, "kind": "string", "maxLength": 3, "callback": "OnCommit"})", true},
    };
    int resource = 10;
    for (const auto& c : cases)
        panels.append(QJsonObject{{"resource", resource++},
                                  {"name", c.name},
                                  {"width", 200},
                                  {"height", 100},
                                  {"controls", QJsonArray{QJsonDocument::fromJson(c.control).object()}}});
    doc["panels"] = panels;
    std::string path = testing::TempDir() + "popups-" + std::to_string(getpid()) + ".uir";
    {
        QFile out(QString::fromStdString(path));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(doc).toJson());
    }
    resource = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int popup = LoadPanel(0, path.c_str(), resource++);
        ASSERT_GE(popup, 1) << c.name;
        testing::internal::CaptureStderr();
        int result = InstallPopup(popup);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.usable) {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_EQ(err, "") << c.name;
            EXPECT_EQ(RemovePopup(0), 0);
        } else {
            EXPECT_EQ(result, UIE_POPUP) << c.name;
            EXPECT_EQ(ui_testing::popups_up(), 0) << c.name;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find(path + ": panel \"" + c.name + "\" has no usable button or input"),
                      std::string::npos)
                << err;
        }
        DiscardPanel(popup);
    }
    std::remove(path.c_str());
}

} // namespace
