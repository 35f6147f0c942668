// What the screen shows while the run-time gathers texts and repaints: every value is kept at once,
// the widgets catch up with the newest one, and nothing that reads a control, opens a popup or
// blocks in a wait sees an older text. Integers in formatted texts, too.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QInputDevice>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>

#include <QSocketNotifier>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <thread>

#include "platform/ui/ui.h"
#include "tests/support/ui_testing.h"

namespace {

int Ignore(int, int, void*, int, int) {
    return 0;
}
int IgnoreControl(int, int, int, void*, int, int) {
    return 0;
}
void IgnoreMenu(int, int, void*, int) {}

const CallbackEntry kCallbacks[] = {
    {"OnKey", nullptr, Ignore, nullptr},         {"OnCommit", IgnoreControl, nullptr, nullptr},
    {"OnTick", IgnoreControl, nullptr, nullptr}, {"OnLoop", IgnoreControl, nullptr, nullptr},
    {"OnMenu", nullptr, nullptr, IgnoreMenu},
};

constexpr int kText = 1, kDisplay = 6, kCounter = 7; // in panels_test.uir

class Screen : public ::testing::Test {
  protected:
    void SetUp() override {
        SetCallbackTable(kCallbacks, sizeof kCallbacks / sizeof kCallbacks[0]);
        panel = LoadPanel(0, KV_TEST_PANELS, 1);
        ASSERT_GE(panel, 1);
        DisplayPanel(panel);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ui_testing::panel_window(panel)));
    }
    void TearDown() override { DiscardPanel(panel); }

    std::string shown(int control) {
        QWidget* w = ui_testing::control_widget(panel, control);
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            return edit->text().toStdString();
        return qobject_cast<QLabel*>(w)->text().toStdString();
    }
    // A run's burst of settings, far faster than the screen is drawn; the last one is "v<n-1>".
    void burst(int n) {
        for (int i = 0; i < n; ++i) {
            std::string v = std::to_string(i).insert(0, 1, 'v');
            SetCtrlVal(panel, kDisplay, v.c_str());
            SetCtrlVal(panel, kText, v.c_str());
            SetCtrlVal(panel, kCounter, i);
        }
    }
    int panel = 0;
};

TEST_F(Screen, AfterABurstTheWidgetsShowTheLastValues) {
    burst(2000);
    char text[16];
    GetCtrlVal(panel, kDisplay, text);
    EXPECT_STREQ(text, "v1999") << "the value is kept at once";
    int counter = 0;
    GetCtrlVal(panel, kCounter, &counter);
    EXPECT_EQ(counter, 1999);
    // Back in the event loop the widgets catch up, without any further call of the program.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (shown(kDisplay) != "v1999" && std::chrono::steady_clock::now() < until)
        QTest::qWait(5);
    EXPECT_EQ(shown(kDisplay), "v1999");
    EXPECT_EQ(shown(kText), "v1999");
    EXPECT_EQ(shown(kCounter), "1999");
}

TEST_F(Screen, ReadingATextInputSeesTheNewestText) {
    burst(3); // the first goes on the widget at once, the others wait for the panel's turn
    char text[16];
    GetCtrlVal(panel, kText, text);
    EXPECT_STREQ(text, "v2");
    EXPECT_EQ(shown(kText), "v2");
}

// Every modal the run-time opens has the newest texts behind it: the message and confirm popups and
// the file dialog as their own loop starts, a panel installed as a popup as it comes up.
TEST_F(Screen, EveryModalOpensOnTheNewestTexts) {
    struct Seen {
        std::string display, input, counter;
    };
    auto look = [this] { return Seen{shown(kDisplay), shown(kText), shown(kCounter)}; };
    // The first thing the dialog's own loop does: look, then close the dialog unanswered.
    auto look_from_dialog = [&look](Seen& seen) {
        QTimer::singleShot(0, [&seen, &look] {
            seen = look();
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
    };
    struct Case {
        const char* name;
        std::function<Seen()> open;
    } cases[] = {
        {"message popup",
         [&] {
             Seen seen;
             look_from_dialog(seen);
             MessagePopup("Test", "Weiter");
             return seen;
         }},
        {"confirm popup",
         [&] {
             Seen seen;
             look_from_dialog(seen);
             GenericMessagePopup("Test", "Weiter ?", "Nein", "Ja", nullptr, nullptr, 0, 0, 1, 1, 1);
             return seen;
         }},
        {"file dialog",
         [&] {
             Seen seen;
             look_from_dialog(seen);
             char path[512];
             EXPECT_EQ(FileSelectPopup(QDir::tempPath().toUtf8().constData(), "lauf.csv", "*.csv", "Datei",
                                       path, sizeof path),
                       VAL_NO_FILE_SELECTED);
             return seen;
         }},
        {"panel popup",
         [&] {
             EXPECT_EQ(InstallPopup(panel), 0);
             Seen seen = look();
             RemovePopup(0);
             return seen;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::qWait(30); // past the panel's turn: the first text of the burst goes on its widget at once
        burst(3);
        ASSERT_EQ(shown(kDisplay), "v0") << "the others wait for the panel's turn";
        Seen seen = c.open();
        EXPECT_EQ(seen.display, "v2");
        EXPECT_EQ(seen.input, "v2");
        EXPECT_EQ(seen.counter, "2");
    }
}

TEST_F(Screen, AWaitStartsOnTheNewestTexts) {
    burst(3);
    Delay(0.05); // blocks: no event is processed before it returns
    EXPECT_EQ(shown(kDisplay), "v2");
    EXPECT_EQ(shown(kText), "v2");
}

// Posted events go at every ProcessSystemEvents; the dispatcher (timers, sockets, the window system)
// is asked at most every millisecond, and a wait that follows a call which left it out asks it first.
TEST_F(Screen, EventProcessingDeliversWhatIsPendingWithinItsBound) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    bool readable = false;
    QSocketNotifier notifier(pipe_fds[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char c;
        readable = read(pipe_fds[0], &c, 1) == 1;
    });
    auto until_readable = [&] {
        readable = false;
        ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    };

    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto asked = std::chrono::steady_clock::now();
    ProcessSystemEvents(); // asks the dispatcher
    until_readable();
    ProcessSystemEvents();
    if (std::chrono::steady_clock::now() - asked < std::chrono::microseconds(800)) {
        EXPECT_FALSE(readable) << "the dispatcher is not asked again within a millisecond";
    }
    Delay(0.001);
    EXPECT_TRUE(readable) << "a wait asks the dispatcher first when the last call left it out";

    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ProcessSystemEvents(); // asks; the next call goes within the millisecond, or later
    bool posted = false;
    std::thread([&] {
        QMetaObject::invokeMethod(
            qApp, [&] { posted = true; }, Qt::QueuedConnection);
    }).join();
    ProcessSystemEvents();
    EXPECT_TRUE(posted) << "an event posted by another thread goes at once";

    // A loop of calls sees a watched socket, and a due timer, within a few milliseconds.
    for (const char* kind : {"socket", "timer"}) {
        bool seen = false;
        if (std::string(kind) == "socket")
            until_readable();
        else
            QTimer::singleShot(0, [&] { seen = true; });
        auto start = std::chrono::steady_clock::now();
        while (!(seen || readable) && std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
            ProcessSystemEvents();
        EXPECT_TRUE(seen || readable) << kind;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << kind;
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST(FmtIntegers, WithoutALibraryFormatter) {
    struct Case {
        int value;
        const char* format;
        const char* text;
    } cases[] = {
        {0, "%s<%i", "0"},
        {7, "%s<%d", "7"},
        {-42, "%s<%i", "-42"},
        {1234567890, "%s<%i", "1234567890"},
        {INT_MAX, "%s<%i", "2147483647"},
        {INT_MIN, "%s<%i", "-2147483648"},
        {0x8000, "%s<%x", "8000"},
        {0xBEEF, "%s<0x%x", "0xbeef"},
        {-1, "%s<%x", "ffffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char text[20] = "old";
        Fmt(text, c.format, c.value);
        EXPECT_STREQ(text, c.text) << c.format << " of " << c.value;
    }
    char small[4];
    Fmt(small, "%s<%i", -123456);
    EXPECT_STREQ(small, "-12") << "cut at the target's size";
}

} // namespace
