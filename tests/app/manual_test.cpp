// Manual operation: send, send and read back, continuous reading, end.
#include <QAction>

#include "tests/support/app_fixture.h"

namespace {

using test::Operator;

// Drives the manual controls of the main panel through their callbacks, against a simulated device
// at bus address 5, and checks the display, the bus log and globals such as Taste, dmy1 and
// dev_handle. A test opens the panel, sets a control or a fault in sim, then commits the callback.
// A state that exists only in the middle of a callback, such as a hidden display, is recorded by
// an observer when a bus call begins and compared afterwards. A callback that loops blocks the
// test, so its ending key or click is queued or its dialog answers are given in advance.
class Manual : public test::App {
  protected:
    // What the read-back display showed, and whether it was visible, when the bus call began.
    void watch(const char* call) {
        // The observer stays installed after watch returns and keeps the pointer, not a copy of
        // the text, so pass a string literal. rfind from position 0 matches only at the start of
        // the line.
        gpib::set_call_observer([this, call](std::string_view line) {
            if (line.rfind(call, 0) == 0) {
                seen_text.push_back(text_of(BOXTEST_READSTRING));
                seen_visible.push_back(attribute(BOXTEST_READSTRING, ATTR_VISIBLE));
            }
        });
    }
    std::vector<std::string> seen_text;
    std::vector<int> seen_visible;
};

// The nine characters "12a456789" are cut to the six decades and the letter is made a capital, so
// the device gets "12A456". The observer shows that the old reply is gone before the write begins,
// not just after it.
TEST_F(Manual, SendEmptiesTheReadBackBeforeWriting) {
    open_main();
    SetCtrlVal(boxtest, BOXTEST_READSTRING, "old");
    SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "12a456789");
    gpib::set_call_observer([this](std::string_view line) {
        if (line.rfind("ibwrt", 0) == 0)
            seen_text.push_back(text_of(BOXTEST_READSTRING));
    });
    commit(BOXTEST_SENDEN, CB_Senden);
    EXPECT_EQ(seen_text, std::vector<std::string>{""});
    EXPECT_EQ(text_of(BOXTEST_READSTRING), "");
    EXPECT_EQ(sim.setting(5), "12A456");
    EXPECT_STREQ(SendString, "12A456") << "cut to the decades in place";
    EXPECT_EQ(dmy1, 0);
}

// The second value of the plan is the settle time: 0.5 s makes five slices of 0.1 s. The one
// recorded 0 means a single read, begun while the display was hidden.
TEST_F(Manual, SetBoxHidesTheDisplayBetweenWriteAndRead) {
    open_main(4);
    plan(1, 0.5, 1, 10, 1);
    SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "9876");
    watch("ibrd");
    commit(BOXTEST_SETBOX, CB_SetBox);
    EXPECT_EQ(seen_visible, std::vector<int>{0});
    EXPECT_EQ(slices, 5) << "the settle time";
    EXPECT_EQ(attribute(BOXTEST_READSTRING, ATTR_VISIBLE), 1);
    EXPECT_EQ(text_of(BOXTEST_READSTRING), "9876");
}

// Pause returns at once while Taste is 1, so a flag left by an earlier key would let the read
// follow the write without settling. The callback has to clear it first; 2.0 s then gives 20
// slices.
TEST_F(Manual, AKeyPressedBeforeTheStartKeepsTheSettleTime) {
    open_main(4);
    plan(1, 2.0, 1, 10, 1);
    press(Qt::Key_Return); // Enter on the panel sets the abort flag
    ASSERT_EQ(Taste, 1);
    slices = 0;
    // Minus one tells a read that never came from one that came after no slices.
    int slices_at_read = -1;
    gpib::set_call_observer([&](std::string_view line) {
        if (line.rfind("ibrd", 0) == 0)
            slices_at_read = slices;
    });
    SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "1111");
    commit(BOXTEST_SETBOX, CB_SetBox);
    EXPECT_EQ(slices_at_read, 20) << "read back after the whole settle time";
    EXPECT_EQ(text_of(BOXTEST_READSTRING), "1111");
}

TEST_F(Manual, SetBoxShowsTheLastGoodReplyWhenTheReadFails) {
    open_main();
    // Plays the last good reply. With one read timing out, the display has to fall back on this
    // text and not show the 999999 just sent.
    strcpy(ReadString, "123456");
    sim.read_timeouts(5, 1);
    SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "999999");
    commit(BOXTEST_SETBOX, CB_SetBox);
    EXPECT_EQ(dmy2, KV_ERR_READ);
    EXPECT_EQ(text_of(BOXTEST_READSTRING), "123456");
}

TEST_F(Manual, ContinuousReadingReadsAtLeastOnceAndEndsOnAKey) {
    open_main();
    sim.preset(5, "314159");
    Taste = 1;                                                // cleared at the start
    QTimer::singleShot(0, [this] { press(Qt::Key_Escape); }); // waiting before the first read
    // Drops the calls made while opening the panel, so the counts below belong to the reading
    // alone.
    sim.clear_log();
    EXPECT_EQ(commit(BOXTEST_LESEN, CB_Lesen), 0);
    EXPECT_EQ(test::starting_with(sim.log(), "ibrd").size(), 1u);
    EXPECT_EQ(test::starting_with(sim.log(), "ibloc").size(), 1u) << "back to local first";
    EXPECT_EQ(text_of(BOXTEST_READSTRING), "314159");
    EXPECT_EQ(Taste, 1);
    EXPECT_TRUE(idle());
}

// The key is queued when read 20 begins and read 21 is still carried out, hence 21 and not 20. The
// lock and the hint are sampled at the first read, because both are gone again when the callback
// returns.
TEST_F(Manual, ContinuousReadingRunsUntilTheKeyWithThePanelLocked) {
    open_main(3);
    sim.preset(5, "271828");
    int reads = 0;
    bool locked = false, hint = false;
    gpib::set_call_observer([&](std::string_view line) {
        if (line.rfind("ibrd", 0) != 0)
            return;
        if (++reads == 1) {
            locked = attribute(BOXTEST_LESEN, ATTR_DIMMED) == 1 && ui_testing::wait_cursor_shown();
            hint = attribute(BOXTEST_HINWEIS, ATTR_VISIBLE) == 1;
        }
        if (reads == 20)
            QTimer::singleShot(0, [this] { press(Qt::Key_F5); });
    });
    EXPECT_EQ(commit(BOXTEST_LESEN, CB_Lesen), 0);
    EXPECT_EQ(reads, 21) << "the read in progress when the key came is completed";
    EXPECT_TRUE(locked);
    EXPECT_TRUE(hint);
    EXPECT_EQ(text_of(BOXTEST_READSTRING), "271") << "a longer reply is cut to the decades";
    EXPECT_TRUE(idle());
}

// One hundred timeouts are far more than the three reads need, so only the answer "Ja" can end the
// reading. The return value -1 with Taste still 0 tells this end from the one by key, which
// returns 0.
TEST_F(Manual, EveryFailedReadBringsTheReportUntilYes) {
    open_main();
    sim.read_timeouts(5, 100);
    Operator op;
    op.will(Operator::click("Nein"));
    op.will(Operator::click("Nein"));
    op.will(Operator::click("Ja"));
    EXPECT_EQ(commit(BOXTEST_LESEN, CB_Lesen), -1);
    EXPECT_EQ(op.seen.size(), 3u);
    for (const auto& s : op.seen)
        EXPECT_EQ(s.text, "Programm beenden ?");
    EXPECT_EQ(Taste, 0);
    EXPECT_TRUE(idle());
}

TEST_F(Manual, ReadingWithoutADecadeShowsTheReportAtOnce) {
    open_main();
    // Without a decade there is no handle to read from. Enter picks "Ja", which arrives as answer
    // 2 in dmy1.
    Dekade = -1;
    Operator op;
    op.will(Operator::key(Qt::Key_Return));
    EXPECT_EQ(commit(BOXTEST_LESEN, CB_Lesen), -1);
    EXPECT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(dmy1, 2);
}

TEST_F(Manual, EndQuitsTheLoopWithoutClosingTheDecade) {
    open_main();
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 1);
    SetCtrlAttribute(boxtest, BOXTEST_HINWEIS, ATTR_VISIBLE, 1);
    // The click has to come from inside the loop, since RunUserInterface does not return before
    // something quits it. Unlike the Quit menu, this end leaves the handle of the decade open.
    QTimer::singleShot(10, [] { test::click(boxtest, BOXTEST_ENDE); });
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_EQ(attribute(BOXTEST_TIMER, ATTR_ENABLED), 0);
    EXPECT_EQ(attribute(BOXTEST_HINWEIS, ATTR_VISIBLE), 0);
    EXPECT_GT(dev_handle[Dekade], 0);
}

TEST_F(Manual, ClosingTheWindowEndsLikeTheEndControlUnlessARunLocksIt) {
    open_main();
    for (int c = BOXTEST_SENDEN; c <= BOXTEST_ENDE; c++)
        SetCtrlAttribute(boxtest, c, ATTR_DIMMED, 1);
    main_window()->close();
    EXPECT_TRUE(main_window()->isVisible()) << "a locked panel stays";
    // Releases the controls dimmed above, so the same close that was just refused now ends the
    // loop.
    SetDefault();
    QTimer::singleShot(10, [this] { main_window()->close(); });
    QTimer::singleShot(3000, [] { QuitUserInterface(1); }); // a safety net, not the answer
    EXPECT_EQ(RunUserInterface(), 0);
}

TEST_F(Manual, QuitClosesTheDecadeStopsTheTimerAndHidesTheHint) {
    open_main();
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 1);
    SetCtrlAttribute(boxtest, BOXTEST_HINWEIS, ATTR_VISIBLE, 1);
    ASSERT_GT(dev_handle[Dekade], 0);
    // The quit comes before the loop is started, so it has to be remembered: RunUserInterface
    // below must then return 0 instead of waiting.
    ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
    EXPECT_EQ(dev_handle[Dekade], 0);
    EXPECT_EQ(timer_on(), 0);
    EXPECT_EQ(attribute(BOXTEST_HINWEIS, ATTR_VISIBLE), 0);
    EXPECT_EQ(RunUserInterface(), 0) << "the quit was asked for";
}

TEST_F(Manual, ManualCallbacksStopTheTimerHideTheHintShowTheDisplay) {
    open_main();
    plan(4, 0, 0, 60, 0);
    // A flag that is false means the effect is not checked for that callback, not that the
    // opposite is expected.
    struct Case {
        const char* name;
        int control;
        CtrlCallbackPtr cb;
        bool timer_off, hint_hidden, display_shown;
    } cases[] = {
        {"Senden", BOXTEST_SENDEN, CB_Senden, true, true, false},
        {"Senden und lesen", BOXTEST_SETBOX, CB_SetBox, true, true, true},
        {"Testlauf", BOXTEST_TESTEN, CB_Testen, true, true, true},
        {"Dauertest", BOXTEST_DAUERTEST, CB_Dauertest, false, false, true},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the state opposite to the one checked: timer on, hint shown,
        // display hidden. The interval of 60 s keeps the timer from ticking during the test.
        SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_INTERVAL, 60.0);
        SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 1);
        SetCtrlAttribute(boxtest, BOXTEST_HINWEIS, ATTR_VISIBLE, 1);
        SetCtrlAttribute(boxtest, BOXTEST_READSTRING, ATTR_VISIBLE, 0);
        commit(c.control, c.cb);
        if (c.timer_off) {
            EXPECT_EQ(timer_on(), 0) << c.name;
        }
        if (c.hint_hidden) {
            EXPECT_EQ(attribute(BOXTEST_HINWEIS, ATTR_VISIBLE), 0) << c.name;
        }
        if (c.display_shown) {
            EXPECT_EQ(attribute(BOXTEST_READSTRING, ATTR_VISIBLE), 1) << c.name;
        }
    }
}

TEST_F(Manual, ContinuousReadingShowsTheKeptReadingAfterNein) {
    open_main();
    sim.preset(5, "123456");
    gpib::set_call_observer([this](std::string_view line) {
        if (line.rfind("ibrd", 0) != 0)
            return;
        if (++calls == 1)
            sim.read_timeouts(5, 1);
        else if (calls == 2) { // the failed read: the display is to show the kept reading after "Nein"
            // This text can only vanish if the callback writes the display again after the failed
            // read, so the final "123456" proves that it did.
            SetCtrlVal(boxtest, BOXTEST_READSTRING, "junk");
            Taste = 1; // and the reading ends after this round
        }
    });
    Operator op;
    op.will(Operator::click("Nein"));
    EXPECT_EQ(commit(BOXTEST_LESEN, CB_Lesen), 0);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(text_of(BOXTEST_READSTRING), "123456");
}

} // namespace
