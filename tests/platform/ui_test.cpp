// The Qt run-time on the offscreen platform, with a panel file of the tests' own and real key events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest/QTest>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/command_line.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_extra.h"
#include "tests/support/operator.h"
#include "tests/support/ui_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Drives the run-time with real Qt widgets and checks what reaches a program's callbacks. The
// callbacks in kCallbacks write what they receive into the one global rec, which the fixture
// resets before each of its tests; a test sends keys, clicks or program calls and then compares
// rec. Input goes through Qt's event handling to a callback, which may process events itself and
// so have another callback run inside it. OnLoop does this, and it alone raises depth. The
// formatting and command line tests at the end use no panel and leave rec alone.
struct Record {
    std::vector<int> commits;   // control ids
    std::vector<int> changes;   // lists whose selection the operator moved
    std::vector<int> clicks;    // lists whose rows the operator clicked
    std::vector<int> key_data2; // second event data word of each key press
    std::vector<int> ticks;     // timer ticks
    int menu_calls = 0;
    int depth = 0;       // callbacks running now
    int deepest_key = 0; // depth at which a key press arrived
    bool stop_loop = false;
    bool quit_from_key = false;
    bool loop_returned = false;
    int loop_returned_before_run_ended = -1;
} rec;

// Notes each key press. One that carries a virtual key, such as Esc, also ends OnLoop and can ask
// for the quit; a letter gives 0 and does neither.
int OnKey(int, int event, void*, int, int data2) {
    if (event == EVENT_KEYPRESS) {
        rec.key_data2.push_back(data2);
        // The 1 added is this callback itself: 1 for a key that arrives from the event loop, 2 for
        // one that arrives while OnLoop runs.
        rec.deepest_key = std::max(rec.deepest_key, rec.depth + 1);
        if (GetKeyPressEventVirtualKey(data2) != 0) {
            rec.stop_loop = true;
            if (rec.quit_from_key)
                QuitUserInterface(0);
        }
    }
    return 0;
}
// Sorts the events by kind, so that a test can tell a moved selection or a clicked row from a
// commit. Other events are dropped.
int OnCommit(int, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT)
        rec.commits.push_back(control);
    if (event == EVENT_VAL_CHANGED)
        rec.changes.push_back(control);
    if (event == EVENT_LEFT_CLICK)
        rec.clicks.push_back(control);
    return 0;
}
int OnTick(int, int control, int event, void*, int, int) {
    if (event == EVENT_TIMER_TICK)
        rec.ticks.push_back(control);
    return 0;
}
// Plays a program callback that works on in a loop and learns from rec that a key has come. It has
// to process events itself, since the event loop below it stands still until it returns.
int OnLoop(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    rec.depth++;
    // The limit lets a test fail when the key does not arrive, instead of hanging.
    auto until = Clock::now() + std::chrono::seconds(5);
    while (!rec.stop_loop && Clock::now() < until) {
        ProcessSystemEvents();
        Delay(0.1);
    }
    Delay(0.1); // still inside the callback after the key
    // Set after the last delay: a RunUserInterface that came back too early would find it still
    // false.
    rec.loop_returned = true;
    rec.depth--;
    return 0;
}
void OnMenu(int, int, void*, int) {
    rec.menu_calls++;
}

// Each function stands in the column that fits its signature: control callbacks first, then panel,
// then menu. SetUp hands the table over before it loads the panel.
const CallbackEntry kCallbacks[] = {
    {"OnKey", nullptr, OnKey, nullptr},   {"OnCommit", OnCommit, nullptr, nullptr},
    {"OnTick", OnTick, nullptr, nullptr}, {"OnLoop", OnLoop, nullptr, nullptr},
    {"OnMenu", nullptr, nullptr, OnMenu},
};

// Loads panel 1 of the test panel file for each test and waits until its window is active.
class Runtime : public ::testing::Test {
  protected:
    // The keys go to the window and Qt passes them to the widget with the focus, so the caller
    // sets the focus first. The text is sent byte by byte and must therefore be ASCII.
    void type(const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(window()->windowHandle(), *c);
    }
    void SetUp() override {
        rec = Record{};
        SetCallbackTable(kCallbacks, sizeof kCallbacks / sizeof kCallbacks[0]);
        panel = LoadPanel(0, KV_TEST_PANELS, 1);
        ASSERT_GE(panel, 1);
        ASSERT_EQ(DisplayPanel(panel), 0);
        // A widget gets the keyboard focus only in an active window; without this wait the first
        // keys could be lost.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    }
    void TearDown() override {
        // Takes down popups that a failed test left up, one per call, until the call reports that
        // there are none.
        while (RemovePopup(0) == 0) {
        }
        DiscardPanel(panel);
        // Lets events that are still pending after the discard run now and not in the next test.
        ProcessSystemEvents();
    }
    QWidget* window() { return ui_testing::panel_window(panel); }
    template <typename W> W* widget(int control) {
        // Null when the control is a different kind of widget from W.
        return qobject_cast<W*>(ui_testing::control_widget(panel, control));
    }
    // Runs the event loop while it waits, unlike a sleep, so posted events and due timers are
    // delivered.
    void settle(int ms = 20) { QTest::qWait(ms); }
    int panel = 0;
};

TEST_F(Runtime, EachKindOfControlCommits) {
    auto* text = widget<QLineEdit>(1);
    text->setFocus();
    type("12");
    QTest::keyClick(window()->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(rec.commits, std::vector<int>{1}) << "Enter commits once";

    rec.commits.clear();
    type("3");
    // Return has already committed "12"; the "3" typed since then is a new change, which leaving
    // the field commits.
    widget<QPushButton>(2)->setFocus(); // leaving after a change
    settle();
    EXPECT_EQ(rec.commits, std::vector<int>{1});
    text->setFocus();
    // The record was not cleared before this, so the single entry checked below is still the one
    // from the first leaving.
    widget<QPushButton>(2)->setFocus(); // leaving without a change
    settle();
    EXPECT_EQ(rec.commits, std::vector<int>{1});

    rec.commits.clear();
    // Sent to the window, the key reaches button 2 because the step before left the focus there.
    // With the mouse click that makes two commits.
    QTest::keyClick(window()->windowHandle(), Qt::Key_Space); // the focused button
    QTest::mouseClick(widget<QPushButton>(2), Qt::LeftButton);
    EXPECT_EQ(rec.commits, (std::vector<int>{2, 2}));

    rec.commits.clear();
    widget<QDoubleSpinBox>(3)->setFocus();
    // The typed digits replace the old number instead of being inserted into it.
    widget<QDoubleSpinBox>(3)->selectAll();
    type("7,5");
    EXPECT_TRUE(rec.commits.empty()) << "no commit for every digit";
    QTest::keyClick(window()->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(rec.commits, std::vector<int>{3});
    // The same control is read into a float here and into a double in SettingAValueNeverCommits;
    // both get the number.
    float value = 0;
    GetCtrlVal(panel, 3, &value);
    EXPECT_FLOAT_EQ(value, 7.5f) << "a German decimal comma";

    rec.commits.clear();
    widget<QComboBox>(4)->setFocus();
    // Moving to the next ring item commits at once, without Return. GetCtrlVal gives the value of
    // that item.
    QTest::keyClick(window()->windowHandle(), Qt::Key_Down);
    EXPECT_EQ(rec.commits, std::vector<int>{4});
    int ring = 0;
    GetCtrlVal(panel, 4, &ring);
    EXPECT_EQ(ring, 2);

    rec.commits.clear();
    // Index -1 appends. The last argument is the value of the item, which is separate from its
    // position.
    InsertListItem(panel, 5, -1, "first", 11);
    InsertListItem(panel, 5, -1, "second", 12);
    auto* list = widget<QListWidget>(5);
    list->setFocus();
    // Row 0 is current after the filling, so Down leads to row 1, and Return commits it. Index 1
    // then yields the value 12.
    QTest::keyClick(window()->windowHandle(), Qt::Key_Down);
    QTest::keyClick(window()->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(rec.commits, std::vector<int>{5});
    int index = -1;
    short item = 0;
    GetCtrlIndex(panel, 5, &index);
    GetValueFromIndex(panel, 5, index, &item);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(item, 12);
}

// A list says when the operator moves its selection or clicks a row, so a popup can follow it before
// any commit; the program's own filling and choosing say nothing.
TEST_F(Runtime, AListTellsOfASelectionOrClickOfTheOperatorButNotOfTheProgramsOwn) {
    InsertListItem(panel, 5, -1, "second", 12);
    InsertListItem(panel, 5, 0, "first", 11); // before the current row: it moves
    InsertListItem(panel, 5, -1, "third", 13);
    // Selects by value, not by position: the list now reads first, second, third with 11, 12 and
    // 13, and the third row becomes current.
    SetCtrlVal(panel, 5, 13);
    settle();
    EXPECT_TRUE(rec.changes.empty());
    auto* list = widget<QListWidget>(5);
    list->setFocus();
    // One row up from the third, so the value read below is 12.
    QTest::keyClick(window()->windowHandle(), Qt::Key_Up);
    EXPECT_EQ(rec.changes, std::vector<int>{5});
    EXPECT_TRUE(rec.commits.empty()) << "a moved selection is no commit";
    int value = 0;
    GetCtrlVal(panel, 5, &value);
    EXPECT_EQ(value, 12);
    EXPECT_TRUE(rec.clicks.empty());
    // The rectangle is in the coordinates of the viewport, so the click has to go there and not to
    // the list widget.
    QRect first = list->visualItemRect(list->item(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(rec.changes, (std::vector<int>{5, 5}));
    EXPECT_EQ(rec.clicks, std::vector<int>{5});
    GetCtrlVal(panel, 5, &value);
    EXPECT_EQ(value, 11);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(rec.changes.size(), 2u) << "the same row again is no change";
    EXPECT_EQ(rec.clicks, (std::vector<int>{5, 5})) << "but a click";
    EXPECT_TRUE(rec.commits.empty());
    // Clearing takes the selection away and the new item brings one back; both are the program's
    // doing and must not count as changes.
    ClearListCtrl(panel, 5);
    InsertListItem(panel, 5, -1, "again", 14);
    settle();
    EXPECT_EQ(rec.changes.size(), 2u);
}

TEST_F(Runtime, SettingAValueNeverCommits) {
    SetCtrlVal(panel, 1, "abc");
    SetCtrlVal(panel, 3, 42.0);
    SetCtrlVal(panel, 4, 2);
    SetCtrlVal(panel, 10, static_cast<short>(3));
    settle();
    EXPECT_TRUE(rec.commits.empty());
    // Nine characters and the terminator, the most that text input 1 gives back.
    char text[10];
    GetCtrlVal(panel, 1, text);
    EXPECT_STREQ(text, "abc");
    short whole = 0;
    GetCtrlVal(panel, 10, &whole);
    EXPECT_EQ(whole, 3);
    // For a ring the number is matched against the items' values, so one that no item has is an
    // error and not a position.
    EXPECT_EQ(SetCtrlVal(panel, 4, 7), UIE_BAD_INDEX) << "no ring item has that value";
    EXPECT_EQ(SetCtrlVal(panel, 99, 1), UIE_BAD_CONTROL);
    EXPECT_EQ(SetCtrlVal(panel + 100, 1, 1), UIE_BAD_PANEL);
    // A text buffer does not fit a numeric control; the call reports that instead of filling it.
    EXPECT_EQ(GetCtrlVal(panel, 3, text), UIE_TYPE);
    double number = 0;
    GetCtrlVal(panel, 3, &number);
    EXPECT_DOUBLE_EQ(number, 42.0);
    // Cut, not rounded: 12.9 is read back as 12 and not 13.
    SetCtrlVal(panel, 7, 12.9); // a 16-bit display keeps the whole part
    short shown = 0;
    GetCtrlVal(panel, 7, &shown);
    EXPECT_EQ(shown, 12);
    SetCtrlVal(panel, 6, "Anzeige");
    GetCtrlVal(panel, 6, text);
    EXPECT_STREQ(text, "Anzeige");
}

TEST_F(Runtime, KeyPressesCarryAVirtualKeyOrNone) {
    // vkey is 0 for keys that produce a character. The function keys lie 0x0100 apart, so F12 is
    // eleven steps, or 0x0B00, above F1.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int vkey;
    } cases[] = {
        {Qt::Key_Escape, {}, VAL_ESC_VKEY},
        {Qt::Key_Return, {}, VAL_ENTER_VKEY},
        {Qt::Key_Enter, Qt::KeypadModifier, VAL_ENTER_VKEY},
        {Qt::Key_Tab, {}, VAL_TAB_VKEY},
        {Qt::Key_Backtab, Qt::ShiftModifier, VAL_TAB_VKEY},
        {Qt::Key_Backspace, {}, VAL_BACKSPACE_VKEY},
        {Qt::Key_Delete, {}, VAL_DELETE_VKEY},
        {Qt::Key_Insert, {}, VAL_INSERT_VKEY},
        {Qt::Key_Home, {}, VAL_HOME_VKEY},
        {Qt::Key_End, {}, VAL_END_VKEY},
        {Qt::Key_PageUp, {}, VAL_PAGE_UP_VKEY},
        {Qt::Key_PageDown, {}, VAL_PAGE_DOWN_VKEY},
        {Qt::Key_Up, {}, VAL_UP_ARROW_VKEY},
        {Qt::Key_Down, {}, VAL_DOWN_ARROW_VKEY},
        {Qt::Key_Left, {}, VAL_LEFT_ARROW_VKEY},
        {Qt::Key_Right, {}, VAL_RIGHT_ARROW_VKEY},
        {Qt::Key_F1, {}, VAL_F1_VKEY},
        {Qt::Key_F12, {}, VAL_F1_VKEY + 11 * 0x0100},
        {Qt::Key_A, {}, 0},
        {Qt::Key_Z, Qt::ShiftModifier, 0},
        {Qt::Key_5, {}, 0},
        {Qt::Key_Space, {}, 0},
        {Qt::Key_Comma, {}, 0},
        {Qt::Key_Minus, {}, 0},
        {Qt::Key_Adiaeresis, {}, 0},
    };
    for (int target : {1, 2, 3}) { // a focused text input, a button, a numeric input
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "key " << c.key << " on control " << target);
            // Set again for each key, because Tab and Backtab may have moved the focus away.
            ui_testing::control_widget(panel, target)->setFocus();
            rec.key_data2.clear();
            QTest::keyClick(window()->windowHandle(), c.key, c.mods);
            // Qt offers a key that a widget ignores to its parents as well, so one press could be
            // seen more than once on its way up.
            ASSERT_EQ(rec.key_data2.size(), 1u)
                << "one delivery of key " << c.key << " to control " << target;
            EXPECT_EQ(GetKeyPressEventVirtualKey(rec.key_data2[0]), c.vkey) << "key " << c.key;
            // Qt has a key code of its own for Shift+Tab; the run-time reports it as Tab with the
            // shift bit set.
            if (c.key == Qt::Key_Backtab) {
                EXPECT_TRUE(rec.key_data2[0] & VAL_SHIFT_MODIFIER);
            }
        }
    }
    rec.key_data2.clear();
    QTest::keyClick(window()->windowHandle(), Qt::Key_Shift);
    QTest::keyClick(window()->windowHandle(), Qt::Key_Control);
    EXPECT_TRUE(rec.key_data2.empty()) << "a modifier alone is no key press";
}

TEST_F(Runtime, AKeyPressInterruptsALoopingCallbackNested) {
    // Started before the click, because the click does not return until OnLoop is done. The timer
    // fires from the event processing within that loop.
    QTimer::singleShot(300, [this] { QTest::keyClick(window()->windowHandle(), Qt::Key_Escape); });
    auto start = Clock::now();
    QTest::mouseClick(widget<QPushButton>(9), Qt::LeftButton);
    auto took = Clock::now() - start;
    EXPECT_TRUE(rec.loop_returned);
    EXPECT_EQ(rec.deepest_key, 2) << "the panel callback ran inside the looping callback";
    EXPECT_GE(took, std::chrono::milliseconds(300));
    // The key comes at 300 ms, is noticed within a pass of about 100 ms, and a last delay of 100
    // ms follows: roughly half a second. The bound leaves slack but stays far below the 5 s after
    // which OnLoop gives up.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST_F(Runtime, QuitFromANestedCallbackEndsTheLoopOnlyAfterTheOuterCallback) {
    rec.quit_from_key = true;
    // Runs inside RunUserInterface below, so OnLoop is called by the event loop that the quit is
    // meant to end.
    QTimer::singleShot(50, [this] { QTest::mouseClick(widget<QPushButton>(9), Qt::LeftButton); });
    QTimer::singleShot(300, [this] { QTest::keyClick(window()->windowHandle(), Qt::Key_Escape); });
    QTimer::singleShot(5000, [] { QuitUserInterface(1); }); // a safety net, not the answer
    int code = RunUserInterface();
    // 0 comes from the quit in OnKey; the safety net would give 1.
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(rec.loop_returned) << "RunUserInterface returned while the outer callback still ran";

    // Called before the loop runs, the quit is kept for it.
    QuitUserInterface(3);
    // Returns at once with the code that was kept.
    EXPECT_EQ(RunUserInterface(), 3);
}

TEST_F(Runtime, TimerTicksOnlyWhileEnabled) {
    // Four times the timer's interval of 0.05 s: the timer starts out disabled, so nothing may
    // come.
    QTest::qWait(200);
    EXPECT_TRUE(rec.ticks.empty());
    SetCtrlAttribute(panel, 8, ATTR_ENABLED, 1);
    EXPECT_TRUE(QTest::qWaitFor([] { return rec.ticks.size() >= 3; }, 3000));
    SetCtrlAttribute(panel, 8, ATTR_ENABLED, 0);
    // Cleared after the timer is off, so any tick found below came while it was disabled.
    rec.ticks.clear();
    QTest::qWait(200);
    EXPECT_TRUE(rec.ticks.empty()) << "none while disabled";

    SetCtrlAttribute(panel, 8, ATTR_INTERVAL, 0.4);
    SetCtrlAttribute(panel, 8, ATTR_ENABLED, 1);
    auto start = Clock::now();
    EXPECT_TRUE(QTest::qWaitFor([] { return !rec.ticks.empty(); }, 3000));
    // Slightly less than 0.4 s to allow for an early timer. With the old interval the first tick
    // would come after about 50 ms.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(380)) << "the new interval applies";
    SetCtrlAttribute(panel, 8, ATTR_ENABLED, 0);
    double interval = 0;
    GetCtrlAttribute(panel, 8, ATTR_INTERVAL, &interval);
    EXPECT_DOUBLE_EQ(interval, 0.4);
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    // Returning false passes the event on, so the widget still paints itself as usual.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST_F(Runtime, ProcessDrawEventsPaintsAndDispatchesNothingElse) {
    // Gets the painting of the window's first appearance out of the way before the counting
    // starts.
    settle(50);
    auto* display = widget<QLabel>(6);
    PaintCounter counter;
    display->installEventFilter(&counter);

    // Pending: a due timer tick, a key press, a click, a queued call, and a repaint.
    SetCtrlAttribute(panel, 8, ATTR_ENABLED, 1);
    // A sleep processes no events, so the tick falls due and stays undelivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // the 0.05 s timer is due
    // Qt takes over and deletes a posted event, so each one is created with new.
    QCoreApplication::postEvent(widget<QPushButton>(2), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, {}));
    // Press and release together make the click; both lie inside the button, as a release outside
    // would not count.
    QCoreApplication::postEvent(widget<QPushButton>(2),
                                new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                                                Qt::LeftButton, Qt::LeftButton, {}));
    QCoreApplication::postEvent(widget<QPushButton>(2),
                                new QMouseEvent(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5),
                                                Qt::LeftButton, Qt::NoButton, {}));
    bool queued_ran = false;
    QMetaObject::invokeMethod(
        qApp, [&] { queued_ran = true; }, Qt::QueuedConnection);
    // update() merely asks for a paint event; repaint() would draw here and leave nothing to
    // check.
    display->update();

    ASSERT_EQ(ProcessDrawEvents(), 0);
    EXPECT_GE(counter.paints, 1) << "the pending repaint is carried out";
    EXPECT_TRUE(rec.ticks.empty()) << "no timer tick";
    EXPECT_TRUE(rec.key_data2.empty()) << "no key press";
    EXPECT_TRUE(rec.commits.empty()) << "no click";
    EXPECT_FALSE(queued_ran) << "no queued call";

    // All of it was really pending: the next event processing dispatches it.
    ProcessSystemEvents();
    // Switched off before the checks, so no further tick comes in.
    SetCtrlAttribute(panel, 8, ATTR_ENABLED, 0);
    EXPECT_FALSE(rec.ticks.empty());
    EXPECT_EQ(rec.key_data2.size(), 1u);
    EXPECT_EQ(rec.commits, std::vector<int>{2});
    EXPECT_TRUE(queued_ran);
    display->removeEventFilter(&counter);
}

// The answer is the place of the button, counted from 1. The last three arguments name the button
// with the focus, the one for Return and the one for Esc. They differ here: Return gives 2
// although "Three" has the focus.
TEST_F(Runtime, GenericPopupAnswers) {
    struct Case {
        test::Operator::Answer answer;
        int expected;
    } cases[] = {
        {test::Operator::key(Qt::Key_Return), 2},
        {test::Operator::key(Qt::Key_Escape), 1},
        {test::Operator::click("Three"), 3},
        {test::Operator::click("One"), 1},
    };
    for (const auto& c : cases) {
        // c refers into the array, so the difference of the addresses is the number of the case.
        SCOPED_TRACE(testing::Message() << "answer " << (&c - cases));
        test::Operator op;
        // Arranged beforehand, because the popup call does not return until it is answered.
        op.will(c.answer);
        int got = GenericMessagePopup("Title", "Question ?", "One", "Two", "Three", nullptr, 0, 0,
                                      VAL_GENERIC_POPUP_BTN3, VAL_GENERIC_POPUP_BTN2, VAL_GENERIC_POPUP_BTN1);
        EXPECT_EQ(got, c.expected);
        // The operator notes each popup it met; exactly one shows that the answer led to no second
        // question.
        ASSERT_EQ(op.seen.size(), 1u);
        EXPECT_EQ(op.seen[0].title, "Title");
        EXPECT_EQ(op.seen[0].text, "Question ?");
        EXPECT_EQ(op.seen[0].buttons, (std::vector<std::string>{"One", "Two", "Three"}));
        EXPECT_EQ(op.seen[0].focused, "Three") << "the active button has the focus";
        EXPECT_EQ(op.seen[0].enter, "Two");
    }
    test::Operator op;
    op.will(test::Operator::key(Qt::Key_Return));
    EXPECT_EQ(MessagePopup("Info", "Text"), 0);
    EXPECT_EQ(op.seen.at(0).buttons, std::vector<std::string>{"OK"});
}

// Closes a popup that is still up after a while unanswered, so that a wrong button fails the test
// instead of hanging it.
class SafetyNet {
  public:
    // Has to be created before the popup opens; the timer then fires from the popup's own event
    // loop.
    SafetyNet() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            // Gives null when no modal window is up or when it is no dialog, and then nothing is
            // done.
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                box->reject();
        });
        timer_.start(3000);
    }

  private:
    // Held by value: it goes with the net at the end of the case, so it cannot close the popup of
    // the next one.
    QTimer timer_;
};

TEST_F(Runtime, GenericPopupAnswersFollowTheButtonPlacesWhenOneHasNoLabel) {
    // The numbers stay those of the places: with the middle button gone, "Three" is the second one
    // shown and still answers 3.
    struct Case {
        test::Operator::Answer answer;
        int expected;
    } cases[] = {
        {test::Operator::click("Three"), 3},
        {test::Operator::click("One"), 1},
        {test::Operator::key(Qt::Key_Return), 3},
        {test::Operator::key(Qt::Key_Escape), 1},
    };
    // An empty label and a null one both mean that there is no button in this place.
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "answer " << (&c - cases) << ", button 2 "
                                            << (empty != nullptr ? "empty" : "null"));
            test::Operator op;
            op.will(c.answer);
            SafetyNet net;
            int got =
                GenericMessagePopup("Title", "Question ?", "One", empty, "Three", nullptr, 0, 0,
                                    VAL_GENERIC_POPUP_BTN3, VAL_GENERIC_POPUP_BTN3, VAL_GENERIC_POPUP_BTN1);
            EXPECT_EQ(got, c.expected);
            ASSERT_EQ(op.seen.size(), 1u);
            EXPECT_EQ(op.seen[0].buttons, (std::vector<std::string>{"One", "Three"}));
            EXPECT_EQ(op.seen[0].focused, "Three");
            EXPECT_EQ(op.seen[0].enter, "Three");
        }
    }
}

TEST_F(Runtime, ADisplayShowsControlCharactersVisiblyAndKeepsThem) {
    auto* display = widget<QLabel>(6);
    ASSERT_NE(display, nullptr);
    SetCtrlVal(panel, 6, "AAAA");
    // The value is kept at once, but the widget may show it a little later, so the text is waited
    // for before the height is taken.
    ASSERT_TRUE(QTest::qWaitFor([&] { return display->text() == "AAAA"; }, 1000));
    int one_line = display->sizeHint().height();
    // A control character appears as the Unicode picture at 0x2400 plus its code: tab, 0x09,
    // becomes U+2409 and escape, 0x1B, becomes U+241B. Delete, 0x7F, lies outside that row and has
    // U+2421.
    struct Case {
        const char* value;
        const char* shown;
    } cases[] = {
        {"AAAA\r\n", "AAAA\u240D\u240A"},
        {"A\tB\x1b\x7f", "A\u2409B\u241B\u2421"},
        {"<b>12</b>&amp;", "<b>12</b>&amp;"}, // no markup either
        {"12A456", "12A456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        SetCtrlVal(panel, 6, c.value);
        QString shown = QString::fromUtf8(c.shown);
        EXPECT_TRUE(QTest::qWaitFor([&] { return display->text() == shown; }, 1000))
            << display->text().toStdString();
        EXPECT_EQ(display->textFormat(), Qt::PlainText);
        // A line feed that reached the label as it is would make it two lines high.
        EXPECT_EQ(display->sizeHint().height(), one_line) << c.value;
        char back[256];
        GetCtrlVal(panel, 6, back);
        EXPECT_STREQ(back, c.value) << "the value keeps its bytes";
    }
}

TEST_F(Runtime, TheProgramIsNamedAfterItsExecutable) {
    // The name depends on what the test executable is called; renaming the target means changing
    // it here as well.
    EXPECT_EQ(QCoreApplication::applicationName(), "ui_tests");
    EXPECT_TRUE(QCoreApplication::arguments().value(0).endsWith("ui_tests"));
}

TEST_F(Runtime, APopupClosedWithoutAnAnswerIsAFailure) {
    // Started before the popup, whose own event loop then runs it.
    QTimer::singleShot(100, [] {
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            box->reject(); // dismissed by the program, no button pressed
    });
    // Negative, so a caller cannot mistake it for a button, which counts from 1.
    EXPECT_LT(GenericMessagePopup("T", "Q", "A", "B", nullptr, nullptr, 0, 0, 1, 1, 0), 0);
}

TEST_F(Runtime, InstalledPopupBlocksThePanelBelow) {
    // Panel 2 of the same file, loaded next to the main panel and with a handle of its own.
    int popup = LoadPanel(0, KV_TEST_PANELS, 2);
    ASSERT_GE(popup, 1);
    ASSERT_EQ(InstallPopup(popup), 0);
    EXPECT_EQ(ui_testing::popups_up(), 1);
    settle(50);
    // Whatever arrived while the popup came up is dropped, so the key sent next is the one being
    // judged.
    rec.key_data2.clear();
    QTest::keyClick(window()->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(rec.key_data2.empty()) << "the main panel gets no key while the popup is up";
    // The click shows that the popup itself still takes input while the panel below is blocked.
    QTest::mouseClick(qobject_cast<QPushButton*>(ui_testing::control_widget(popup, 1)), Qt::LeftButton);
    EXPECT_EQ(rec.commits, std::vector<int>{1});
    EXPECT_EQ(RemovePopup(0), 0);
    EXPECT_EQ(ui_testing::popups_up(), 0);
    // Removing a popup hides its panel but keeps it loaded; discarding it is a separate step.
    EXPECT_FALSE(ui_testing::panel_window(popup)->isVisible());
    EXPECT_EQ(RemovePopup(0), UIE_POPUP);
    DiscardPanel(popup);
}

// The window of a long activity: modal for the panel below, drawn at once as it comes up and as its
// text changes (the work blocks between its steps), and cancelled only by the operator's way out.
TEST_F(Runtime, AProgressPopupIsDrawnAtOnceAndCancelledByItsButtonEscOrItsClose) {
    // act is a single action of the operator, and cancelled is what the program is told
    // afterwards. Return and keypad Enter must leave the activity running, while Space presses the
    // focused button.
    struct Case {
        const char* name;
        std::function<void(QWidget*, QPushButton*)> act;
        int cancelled;
    } cases[] = {
        {"Return", [](QWidget* w, QPushButton*) { QTest::keyClick(w->windowHandle(), Qt::Key_Return); }, 0},
        {"keypad Enter",
         [](QWidget* w, QPushButton*) {
             QTest::keyClick(w->windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
         },
         0},
        {"Esc", [](QWidget* w, QPushButton*) { QTest::keyClick(w->windowHandle(), Qt::Key_Escape); }, 1},
        {"Space on the button",
         [](QWidget* w, QPushButton*) { QTest::keyClick(w->windowHandle(), Qt::Key_Space); }, 1},
        {"click", [](QWidget*, QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }, 1},
        {"window closed", [](QWidget* w, QPushButton*) { w->close(); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec.key_data2.clear();
        int h = ProgressPopup("Suchlauf", "Adresse 1 von 30", "Abbrechen");
        ASSERT_GT(h, 0);
        QWidget* w = ui_testing::progress_popup();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->windowHandle()->isExposed()) << "up before the call returns";
        EXPECT_EQ(w->windowTitle(), "Suchlauf");
        EXPECT_EQ(QApplication::activeModalWidget(), w);
        // The two widgets are found by their object names, so renaming them in the run-time breaks
        // this test.
        auto* text = w->findChild<QLabel*>("text");
        auto* button = w->findChild<QPushButton*>("cancel");
        ASSERT_TRUE(text && button);
        EXPECT_EQ(text->text(), "Adresse 1 von 30");
        EXPECT_EQ(button->text(), "Abbrechen");

        PaintCounter counter;
        text->installEventFilter(&counter);
        EXPECT_EQ(SetProgressPopupText(h, "Adresse 2 von 30"), 0);
        EXPECT_EQ(text->text(), "Adresse 2 von 30");
        // No event is processed between the call and this check, so the painting must have
        // happened inside the call.
        EXPECT_GE(counter.paints, 1) << "drawn without waiting for the event processing";
        text->removeEventFilter(&counter);

        QTest::keyClick(window()->windowHandle(), Qt::Key_Escape);
        EXPECT_TRUE(rec.key_data2.empty()) << "the panel below gets no key";
        EXPECT_EQ(ProgressPopupCancelled(h), 0);
        // The key just sent to the window below may not take the focus from the popup; the keys of
        // the next step need it active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        c.act(w, button);
        ProcessSystemEvents();
        EXPECT_EQ(ProgressPopupCancelled(h), c.cancelled);
        // Cancelling sets a mark that the program asks for. Even closing the window leaves it up,
        // so the handle stays valid until the discard.
        EXPECT_TRUE(w->isVisible()) << "up until the program discards it";
        EXPECT_EQ(DiscardProgressPopup(h), 0);
        EXPECT_EQ(ui_testing::progress_popup(), nullptr);
        // After the discard the handle is refused by each of the three calls, a second discard
        // included.
        EXPECT_EQ(ProgressPopupCancelled(h), UIE_BAD_PANEL);
        EXPECT_EQ(SetProgressPopupText(h, "x"), UIE_BAD_PANEL);
        EXPECT_EQ(DiscardProgressPopup(h), UIE_BAD_PANEL);
        ProcessSystemEvents();
    }
    // A popup without a button label would leave no button to cancel with, so none is opened.
    EXPECT_EQ(ProgressPopup("Suchlauf", "Adresse 1 von 30", ""), UIE_POPUP) << "no way out";
}

TEST_F(Runtime, CursorFollowsTheLastCall) {
    // The last call decides, however many went before: one -1 ends the wait cursor after three
    // calls with 17.
    struct Case {
        std::vector<int> calls;
        bool wait;
    } cases[] = {
        {{17}, true},         {{17, 17, 17, -1}, false}, {{-1, -1}, false},
        {{17, -1, 17}, true}, {{-1, 17, 17}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "calls of case " << (&c - cases));
        for (int call : c.calls)
            SetMouseCursor(call);
        EXPECT_EQ(ui_testing::wait_cursor_shown(), c.wait);
        SetMouseCursor(-1);
        // Qt stacks override cursors, and each one set needs its own restore. Null here shows that
        // repeated calls did not pile up.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "nothing left stacked";
    }
}

TEST_F(Runtime, TextInputTakesNoMoreThanItsMaximumLength) {
    auto* text = widget<QLineEdit>(1);
    text->setFocus();
    // Ten characters are typed and the tenth is not taken.
    type("1234567890");
    EXPECT_EQ(text->text(), "123456789");
    char buf[10];
    // Filled with a visible character, so that a missing terminator shows in the comparison.
    std::memset(buf, '#', sizeof buf);
    GetCtrlVal(panel, 1, buf);
    EXPECT_STREQ(buf, "123456789");

    // Nine characters of two bytes each: the read is cut to whole characters within nine bytes.
    SetCtrlVal(panel, 1, "äääääääääää");
    std::memset(buf, '#', sizeof buf);
    GetCtrlVal(panel, 1, buf);
    // Four characters take eight bytes. The fifth would need bytes nine and ten, so it is left out
    // whole instead of being split.
    EXPECT_STREQ(buf, "ää"
                      "ää");
}

TEST_F(Runtime, MenuItemsCallTheirCallback) {
    QAction* item = ui_testing::menu_action(panel, 2);
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_EQ(rec.menu_calls, 1);
}

TEST(Fmt, WritesAppendsAndNeverOverflows) {
    char text[20] = "old";
    // The result is the number of characters written, 11 for "1 Std 2 Min", without the
    // terminator.
    EXPECT_EQ(Fmt(text, "%s<%i Std %i Min", 1, 2), 11);
    EXPECT_STREQ(text, "1 Std 2 Min");
    // The [a] after the target appends: the 11 characters stay and "x!" follows them.
    Fmt(text, "%s[a]<%s!", "x");
    EXPECT_STREQ(text, "1 Std 2 Minx!");
    char digits[10];
    Fmt(digits, "%s<%i%i%i%i%i%i", 7, 7, 7, 7, 7, 7);
    EXPECT_STREQ(digits, "777777");
    char small[8];
    // Eight bytes hold seven characters and the terminator, so the text ends after "far too".
    Fmt(small, "%s<%s", "far too long a text");
    EXPECT_STREQ(small, "far too");
    Fmt(small, "%s<a%%b%c", 'Z');
    EXPECT_STREQ(small, "a%bZ");
}

// The arguments as WinMain's one command line: quoted only where a blank, a tab or a quote (or nothing
// at all) would otherwise be lost when the line is split again.
TEST(JoinCommandLine, QuotesOnlyWhatSplittingWouldLose) {
    // line is the whole expected result, without the program's name. A quote inside a quoted
    // argument gets a backslash before it, while a backslash that stands before no quote is left
    // alone.
    struct Case {
        const char* name;
        std::vector<std::string> args; // after the program's name
        std::string line;
    } cases[] = {
        {"none", {}, ""},
        {"plain words", {"--hilfe", "lauf.csv"}, "--hilfe lauf.csv"},
        {"a blank", {"--farbe rot"}, "\"--farbe rot\""},
        {"a tab", {"a\tb"}, "\"a\tb\""},
        {"quotes", {"sag \"ja\""}, "\"sag \\\"ja\\\"\""},
        {"a quote alone", {"\""}, "\"\\\"\""},
        {"empty", {"", "x"}, "\"\" x"},
        {"a backslash stays", {"C:\\daten\\"}, "C:\\daten\\"},
        {"umlauts stay", {"Prüfung"}, "Prüfung"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied because argv needs writable strings. The copies must not be changed or moved
        // while argv points into them.
        std::vector<std::string> args = c.args;
        std::string program = "ohmstaffel";
        std::vector<char*> argv{program.data()};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The closing null pointer is not counted: two arguments give a vector of four and an argc
        // of 3.
        EXPECT_EQ(JoinCommandLine(static_cast<int>(argv.size()) - 1, argv.data()), c.line);
    }
}

} // namespace
