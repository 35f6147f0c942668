// Automatic step tests and the endurance test, read off the settings the simulated decade received,
// and what an operator may do while one runs: another run's button, the menu, a key left behind.
#include <QAction>

#include "tests/support/app_fixture.h"

namespace {

using test::Operator;

// Only the first character of each string counts: it is repeated width times, so {"1", "A"} with
// width 6 gives "111111" and "AAAAAA". The order of the list is kept, since the tests compare
// whole histories of received settings.
std::vector<std::string> repeated(std::initializer_list<const char*> digits, int width) {
    std::vector<std::string> out;
    // d[0] is read without a check, so an entry must not be an empty string: its terminating zero
    // would fill the setting.
    for (const char* d : digits)
        out.emplace_back(static_cast<std::size_t>(width), d[0]);
    return out;
}

// The upward steps leave out "000000". That setting is the pre-set and appears in a history only
// when the run has to bring the decade to it first.
const auto kUp6 = repeated({"1", "2", "3", "4", "5", "6", "7", "8", "9", "A"}, 6);
// The way down starts at "999999" because the decade already stands at "AAAAAA" after the way up,
// and it ends at "000000", which is where the next upward pass begins.
const auto kDown6 = repeated({"9", "8", "7", "6", "5", "4", "3", "2", "1", "0"}, 6);

// Adds to the shared application fixture the two things an operator does while a run is under way:
// pressing a key and choosing from the menu.
class Sequences : public test::App {
  protected:
    // The key is queued on a zero timer and not pressed on the spot. Callers sit inside a driver
    // call or a wait slice, so the press arrives when the program next processes its events, as a
    // real key would.
    void key_soon(Qt::Key key = Qt::Key_Escape) {
        QTimer::singleShot(0, [this, key] { press(key); });
    }
    // Triggers the action itself, so whatever the menu item starts runs inside this call. Callers
    // that want it later wrap it in soon().
    void menu(int item) { ui_testing::menu_action(boxtest, item)->trigger(); }
};

// The decade already stands at zero, so TestUp needs no pre-set and the history holds the ten
// steps alone.
TEST_F(Sequences, UpOnASixDecadeBoxAtZeroWritesTenSettings) {
    open_main();
    // The arguments of plan are the mode (1 up, 2 down, 3 up and down, 4 two settings), the settle
    // time and the dwell time in seconds, the interval between endurance cycles in seconds, and
    // the number of cycles.
    plan(1, 0, 0, 0, 1);
    EXPECT_EQ(TestUp(), 0);
    EXPECT_EQ(received(), kUp6);
    EXPECT_EQ(text_of(BOXTEST_SENDSTRING), "AAAAAA");
    EXPECT_EQ(text_of(BOXTEST_READSTRING), "AAAAAA");
}

// With four decades the history has eleven entries, "0000" first, although nothing moved the box
// away from zero beforehand. On six decades the same start gives ten.
TEST_F(Sequences, AFourDecadeBoxAlwaysGetsThePreset) {
    ASSERT_TRUE(sim.configure("5/4"));
    open_main(4);
    plan(1, 0, 0, 0, 1);
    EXPECT_EQ(TestUp(), 0);
    // Width 4 and a leading "0": the pre-set is part of the expected history here, so kUp6 with
    // another width would not do.
    auto expected = repeated({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A"}, 4);
    EXPECT_EQ(received(), expected);
    EXPECT_EQ(text_of(BOXTEST_SENDSTRING), "AAAA");
    EXPECT_EQ(text_of(BOXTEST_READSTRING), "AAAA");
}

// The decade starts at "123456", so the first cycle is 1 pre-set + 10 up + 10 down = 21 writes. It
// ends at "000000", and the second cycle needs only 10 + 10 = 20, which makes 41.
TEST_F(Sequences, UpAndDownWrites21ThenTwentyPerCycle) {
    open_main();
    sim.preset(5, "123456");
    plan(3, 0, 0, 0, 2);
    TestLauf();
    auto got = received();
    // Fatal on purpose: the iterators and the index below need at least 22 entries.
    ASSERT_EQ(got.size(), 41u);
    std::vector<std::string> first{"000000"};
    first.insert(first.end(), kUp6.begin(), kUp6.end());
    first.insert(first.end(), kDown6.begin(), kDown6.end());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 21), first);
    EXPECT_EQ(got[21], "111111") << "the second cycle starts at 000000 and needs no preset";
    EXPECT_EQ(count_shown(), 2);
    EXPECT_TRUE(idle());
}

// A one-way cycle ends at the opposite end from where it starts, so every cycle has to write its
// start setting again: 1 + 10 writes, and 3 cycles make 33.
TEST_F(Sequences, UpOrDownAloneWrite11PerCycle) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        restart();
        open_main();
        // The decade is put at the far end, where a cycle of this mode finishes. That way the
        // first cycle needs its pre-set just as the later ones do, and the total is a plain
        // multiple of 11.
        sim.preset(5, mode == 1 ? "AAAAAA" : "000000");
        plan(mode, 0, 0, 0, 3);
        TestLauf();
        EXPECT_EQ(received().size(), 33u) << "mode " << mode;
    }
}

// "12a45678" is cut to the four decades of the box and capitalised to "12A4", and "aaaa" becomes
// "AAAA". Two cycles write the pair twice, with no pre-set in mode 4.
TEST_F(Sequences, TwoSettingsAreCutAndCapitalised) {
    ASSERT_TRUE(sim.configure("5/4"));
    open_main(4);
    SetCtrlVal(boxtest, BOXTEST_POS1, "12a45678");
    SetCtrlVal(boxtest, BOXTEST_POS2, "aaaa");
    plan(4, 0, 0, 0, 2);
    TestLauf();
    EXPECT_EQ(received(), (std::vector<std::string>{"12A4", "AAAA", "12A4", "AAAA"}));
    // The global itself holds the shortened, capitalised text, not just the bytes sent.
    EXPECT_STREQ(Pos1, "12A4");
}

// A test run checks the count before its first cycle. The endurance test behaves differently:
// there a count of zero still runs one cycle.
TEST_F(Sequences, NoCycleForACountOfZero) {
    open_main();
    plan(1, 0, 0, 0, 0);
    TestLauf();
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(count_shown(), 0);
    EXPECT_TRUE(idle());
}

// The shown count is sampled at each write. Both writes of a cycle see the same number, because
// the count drops only between cycles; afterwards the planned 3 is shown again.
TEST_F(Sequences, CyclesLeftCountDownDuringTheRun) {
    open_main();
    plan(4, 0, 0, 0, 3);
    std::vector<short> shown;
    // The observer receives each driver call as a line of text that starts with the call's name,
    // so rfind(name, 0) == 0 is a test for that prefix.
    gpib::set_call_observer([&](std::string_view line) {
        if (line.rfind("ibwrt", 0) == 0)
            shown.push_back(count_shown());
    });
    TestLauf();
    EXPECT_EQ(shown, (std::vector<short>{3, 3, 2, 2, 1, 1}));
    EXPECT_EQ(count_shown(), 3);
}

// The dwell notices a key itself and ends early, but the question is asked by the check before a
// step. A key in the last step of TestUp is therefore answered only when TestDown starts.
TEST_F(Sequences, AKeyInTheLastDwellEndsItAndTheQuestionComesAtTheNextCheck) {
    open_main();
    plan(3, 0, 1.0, 0, 1); // ten slices of dwell per step, no settle
    // The hook gets the running number of the 0.1 s slice. With ten slices per step, step 10
    // covers slices 91 to 100.
    on_slice = [this](int n) {
        if (n == 91) // the first dwell slice of the tenth step
            key_soon();
    };
    Operator op;
    // will() lines up an answer for one popup, in order; otherwise() sets the answer for popups
    // that have none lined up.
    op.will(Operator::click("Ja"));
    TestLauf();
    // Nine full steps take 90 slices, the key comes in slice 91, and slice 92 is the last one.
    // Without the early end there would be 100.
    EXPECT_EQ(slices, 92) << "the dwell ended a slice after the key";
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].title, "Ohmstaffel");
    EXPECT_EQ(op.seen[0].text, "Testlauf beenden ?");
    EXPECT_EQ(op.seen[0].buttons, (std::vector<std::string>{"Nein", "Ja"}));
    EXPECT_EQ(op.seen[0].focused, "Ja");
    EXPECT_EQ(received(), kUp6) << "TestUp finished; TestDown asked before its first step";
    // "Ja" leaves the key flag set, and that is what keeps the rest of the run from going on.
    // "Nein" clears it.
    EXPECT_EQ(Taste, 1);
    EXPECT_EQ(count_shown(), 1);
    EXPECT_TRUE(idle());
}

// In mode 1 no step follows the tenth, so no check comes that could ask. The run simply ends with
// the key flag still set, although further waits were cut short.
TEST_F(Sequences, AKeyWithoutAFollowingStepTestEndsTheRunWithoutAQuestion) {
    open_main();
    plan(1, 0, 1.0, 0, 1);
    on_slice = [this](int n) {
        if (n == 91)
            key_soon();
    };
    Operator op;
    // No popup is expected. The standing answer is there so that an unexpected one is recorded and
    // closed, and fails the check on op.seen, instead of waiting for ever.
    op.otherwise(Operator::click("Ja"));
    TestLauf();
    EXPECT_TRUE(op.seen.empty());
    EXPECT_EQ(Taste, 1);
    EXPECT_EQ(received().size(), 10u);
}

// Settle and dwell take five slices each. The key in slice 2 ends the wait at slice 3, and the
// flag then skips the first setting's dwell and both waits of the second setting. Its write and
// read still happen.
TEST_F(Sequences, AKeyDuringTheFirstOfTwoSettingsSkipsTheWaitsOfTheSecond) {
    open_main();
    plan(4, 0.5, 0.5, 0, 2);
    on_slice = [this](int n) {
        if (n == 2)
            key_soon();
    };
    Operator op;
    op.will(Operator::click("Ja"));
    TestLauf();
    EXPECT_EQ(received(), (std::vector<std::string>{"000000", "AAAAAA"}));
    EXPECT_EQ(slices, 3);
    EXPECT_EQ(op.seen.size(), 1u) << "asked at the start of the next cycle";
    EXPECT_EQ(op.seen.at(0).title, "Ohmstaffel") << "a key is no bus error";
    // The read-back of the second setting is taken even though its waits were skipped, so the
    // display matches the last write.
    EXPECT_EQ(text_of(BOXTEST_READSTRING), "AAAAAA");
}

// The key arrives during the third write. That step is finished, the check before the fourth asks,
// and "Ja" ends the whole cycle, so none of the downward settings goes out.
TEST_F(Sequences, YesDuringUpSkipsDown) {
    open_main();
    plan(3, 0, 0, 0, 1);
    at_write(3, [this] { key_soon(); });
    Operator op;
    // Return presses the focused button, which is "Ja" in this popup.
    op.will(Operator::key(Qt::Key_Return));
    TestLauf();
    EXPECT_EQ(received(), std::vector<std::string>(kUp6.begin(), kUp6.begin() + 3));
    EXPECT_EQ(op.seen.size(), 1u);
}

TEST_F(Sequences, YesInTheThirdOfFiveCyclesRestoresTheCount) {
    open_main();
    plan(4, 0, 0, 0, 5);
    at_write(5, [this] { key_soon(); }); // the first setting of the third cycle
    Operator op;
    op.will(Operator::click("Ja"));
    TestLauf();
    // Two full cycles are 4 writes, and the third cycle still completes its pair: 6. In mode 4 the
    // question comes at the start of a cycle, not between the two settings.
    EXPECT_EQ(received().size(), 6u) << "the second setting still goes out; the fourth cycle asks";
    EXPECT_EQ(count_shown(), 5);
    EXPECT_TRUE(idle());
}

// Escape answers the popup with "Nein". The run must then go on at the very step where it stopped:
// 20 settings, none left out and none repeated.
TEST_F(Sequences, NoResumesWhereTheRunStopped) {
    open_main();
    plan(3, 0, 0, 0, 1);
    at_write(4, [this] { key_soon(); });
    Operator op;
    op.will(Operator::key(Qt::Key_Escape));
    bool wait_after_no = false;
    gpib::set_call_observer([&](std::string_view line) {
        if (line.rfind("ibwrt", 0) == 0 && ++writes == 4)
            key_soon();
        // The key at the fourth write leads to the question before the fifth, so by the sixth the
        // answer lies behind. The popup had brought back the normal cursor, and the run has to
        // restore both its cursor and its locked controls.
        if (writes == 6)
            wait_after_no = ui_testing::wait_cursor_shown() && attribute(BOXTEST_TESTEN, ATTR_DIMMED) == 1;
    });
    TestLauf();
    EXPECT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(received().size(), 20u) << "every setting of the cycle";
    // "Nein" must clear the flag; if it stayed set, the next check would ask again and the later
    // waits would be skipped.
    EXPECT_EQ(Taste, 0);
    EXPECT_TRUE(wait_after_no) << "wait cursor and the locked controls again";
}

// A read that times out brings the bus error report within the step. "Ja" stops after that step's
// write (3 in all), while "Nein" carries on to the tenth.
TEST_F(Sequences, AFailedReadBringsTheReport) {
    struct Case {
        const char* answer;
        std::size_t writes;
    } cases[] = {{"Ja", 3}, {"Nein", 10}};
    for (auto c : cases) {
        SCOPED_TRACE(c.answer);
        restart();
        open_main();
        writes = 0;
        plan(1, 0, 0, 0, 1);
        // Armed from inside the third write, so the one timeout hits the read that belongs to this
        // step and no earlier one.
        at_write(3, [this] { sim.read_timeouts(5, 1); });
        Operator op;
        op.will(Operator::click(c.answer));
        TestLauf();
        EXPECT_EQ(received().size(), c.writes) << c.answer;
        ASSERT_EQ(op.seen.size(), 1u);
        EXPECT_EQ(op.seen[0].title, "IEC-Bus Fehler");
        if (std::string(c.answer) == "Ja") {
            EXPECT_EQ(dmy1, 2) << "the answer, left by the report";
        }
    }
}

// A key flag left from before the start must not count as an abort. If it survived, the waits
// would be cut short or a question would appear.
TEST_F(Sequences, TestRunAndEnduranceTestClearAnOldKey) {
    struct Case {
        const char* name;
        bool endurance;
    } cases[] = {{"test run", false}, {"endurance test", true}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        // Settle and dwell are 2 slices each, so ten steps make 10 * 4 = 40. The count of 1 lets
        // the endurance test end after its first cycle without waiting the 60 s interval.
        plan(1, 0.2, 0.2, 60, 1);
        Taste = 1;
        Operator op;
        op.otherwise(Operator::click("Ja"));
        if (c.endurance)
            commit(BOXTEST_DAUERTEST, CB_Dauertest);
        else
            TestLauf();
        EXPECT_TRUE(op.seen.empty()) << c.name;
        EXPECT_EQ(received().size(), 10u) << c.name;
        EXPECT_EQ(slices, 40) << c.name << ": every wait";
    }
}

// Follows the cursor through three stages: the wait cursor during the bus search, from the first
// read of a run onwards, and the normal cursor while a question is open.
TEST_F(Sequences, CursorsOfTheSearchAndTheRun) {
    open_main();
    bool wait_at_search = false;
    gpib::set_call_observer([&](std::string_view line) {
        if (line.rfind("FindLstn", 0) == 0)
            wait_at_search = ui_testing::wait_cursor_shown();
    });
    {
        Operator op;
        op.will(Operator::key(Qt::Key_Return));
        StartInit();
    }
    EXPECT_TRUE(wait_at_search);
    EXPECT_FALSE(ui_testing::wait_cursor_shown());

    sim.clear_log();
    bool wait_at_first_read = false;
    // Restarts the fixture's call counter, so that "first ibrd" means the first one of this run
    // and not one made during the search.
    calls = 0;
    at_call("ibrd", 1, [&] { wait_at_first_read = ui_testing::wait_cursor_shown(); });
    // The search may have changed the selected decade, so the one prepared by the fixture is
    // selected again before the run.
    Dekade = id;
    plan(1, 0, 0, 0, 1);
    TestLauf();
    EXPECT_TRUE(wait_at_first_read) << "the wait cursor from the start of the run";

    calls = 0;
    // The flag alone, without the key's idle state (which brings the normal cursor by itself).
    at_write(2, [] { Taste = 1; });
    Operator op;
    op.will(Operator::click("Ja"));
    TestLauf();
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_FALSE(op.seen[0].wait_cursor) << "the normal cursor while \"Testlauf beenden ?\" asks";
}

TEST_F(Sequences, StatusChecksOfThePresetAndOfTwoSettings) {
    // The pre-set step reports nothing: a failed pre-set write passes, the loop steps go on.
    open_main();
    // Any setting other than zero makes TestUp begin with a pre-set write, which is the write that
    // is made to fail here.
    sim.preset(5, "123456");
    plan(1, 0, 0, 0, 1);
    sim.fail_next("ibwrt");
    {
        // The inner scope ends this operator's turn before the second half sets up its own, so
        // their answers and records stay apart.
        Operator op;
        op.otherwise(Operator::click("Ja"));
        TestLauf();
        EXPECT_TRUE(op.seen.empty());
        EXPECT_EQ(received().size(), 10u) << "the failed pre-set is not in the decade's history";
    }

    // Two settings show the reading before they look at the statuses, and dwell only after.
    restart();
    open_main();
    sim.preset(5, "654321");
    plan(4, 0.5, 0.5, 0, 1);
    SetCtrlVal(boxtest, BOXTEST_READSTRING, "");
    sim.read_timeouts(5, 1);
    std::string shown_at_report;
    Operator op;
    op.at_popup = [&] { shown_at_report = text_of(BOXTEST_READSTRING); };
    op.will(Operator::click("Ja"));
    // Each read first puts "junk" into the display. Finding it empty at the report proves that the
    // program wrote the field itself between the read and the report, and did not merely leave it
    // alone.
    gpib::set_call_observer([this](std::string_view line) {
        if (line.rfind("ibrd", 0) == 0)
            SetCtrlVal(boxtest, BOXTEST_READSTRING, "junk");
    });
    TestLauf();
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(shown_at_report, "") << "the kept reading (none yet), shown before the report";
    // The settle time of 0.5 s gives 5 slices. A dwell before the status check would have added
    // another 5.
    EXPECT_EQ(slices, 5) << "the settle time only: no dwell after \"Ja\"";
}

// "Nein" restores the run, and with it the locked buttons. A real click on another run's button
// must then do nothing, or a second run would execute nested inside the first.
TEST_F(Sequences, AfterNeinNoSecondRunStartsInsideTheRun) {
    struct Case {
        const char* name;
        int control;
    } cases[] = {{"Testlauf", BOXTEST_TESTEN}, {"Dauertest", BOXTEST_DAUERTEST}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        writes = 0;
        plan(3, 0, 0, 0, 3);
        Operator op;
        op.will(Operator::click("Nein"));
        // -1 is neither dimmed nor enabled, so a run that never reaches the sixth write fails the
        // check below.
        int dimmed_after_no = -1;
        gpib::set_call_observer([&](std::string_view line) {
            if (line.rfind("ibwrt", 0) != 0)
                return;
            ++writes;
            if (writes == 4)
                soon([this] { press(Qt::Key_Escape); });
            if (writes == 6) { // the run goes on after "Nein": the operator presses another run's button
                dimmed_after_no = attribute(c.control, ATTR_DIMMED);
                // The click is followed at once by event processing inside the driver call, so
                // that a nested run would start here if the button let it.
                test::click(boxtest, c.control);
                QApplication::processEvents();
            }
        });
        TestLauf();
        EXPECT_EQ(op.seen.size(), 1u) << c.name;
        EXPECT_EQ(dimmed_after_no, 1) << c.name;
        // The decade starts at zero, so no cycle needs a pre-set: 3 * (10 + 10) = 60.
        EXPECT_EQ(received().size(), 60u) << c.name << ": three cycles of 20, nothing nested";
        EXPECT_EQ(count, 3) << c.name;
        EXPECT_EQ(timer_on(), 0) << c.name;
        EXPECT_TRUE(idle()) << c.name;
    }
}

TEST_F(Sequences, ARunIgnoresAStartOfAnotherRun) {
    // Even a start that reaches the callback (a click queued before the controls were dimmed) runs nothing.
    open_main();
    plan(4, 0, 0, 0, 2);
    std::vector<int> results;
    // The callbacks are called directly, past the dimmed controls. It is therefore the callbacks'
    // own check for a run in progress that has to hold, and each must return 0 without touching
    // the decade.
    at_write(1, [&] {
        results.push_back(commit(BOXTEST_TESTEN, CB_Testen));
        results.push_back(commit(BOXTEST_DAUERTEST, CB_Dauertest));
        results.push_back(commit(BOXTEST_LESEN, CB_Lesen));
        results.push_back(commit(BOXTEST_SETBOX, CB_SetBox));
        results.push_back(commit(BOXTEST_SENDEN, CB_Senden));
    });
    TestLauf();
    // Two cycles of two settings. Any of the five started inside would have shown up as extra
    // writes.
    EXPECT_EQ(received().size(), 4u);
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(timer_on(), 0);
}

// Quit only asks the run to end. The decade is closed after the run has unwound, because the step
// under way still has to read from it.
TEST_F(Sequences, QuitFromTheMenuDuringARunEndsTheRunThenClosesTheDecade) {
    struct Case {
        const char* name;
        int mode;
        bool endurance;
    } cases[] = {
        {"test run, up", 1, false}, {"test run, two settings", 4, false}, {"endurance test", 3, true}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        writes = 0;
        // The waits of 0.3 s give the queued quit a place to be processed within the third step,
        // and the three cycles leave work over that must not be done.
        plan(c.mode, 0.3, 0.3, 0.1, 3);
        Operator op;
        op.otherwise(Operator::click("Nein"));
        bool open_at_last_read = false;
        gpib::set_call_observer([&](std::string_view line) {
            if (line.rfind("ibwrt", 0) == 0 && ++writes == 3)
                soon([this] { menu(MENUBAR_QUIT); });
            // Samples the handle at the read that follows the third write, after the quit has been
            // chosen. A quit that closed the decade at once would be seen here as a handle of 0.
            if (line.rfind("ibrd", 0) == 0 && writes == 3)
                open_at_last_read = dev_handle[Dekade] > 0;
        });
        if (c.endurance)
            commit(BOXTEST_DAUERTEST, CB_Dauertest);
        else
            TestLauf();
        EXPECT_TRUE(op.seen.empty()) << c.name << ": no question and no bus error report";
        EXPECT_EQ(received().size(), 3u) << c.name << ": nothing written after the quit";
        EXPECT_TRUE(open_at_last_read) << c.name << ": the decade stays open until the run has ended";
        EXPECT_EQ(dev_handle[Dekade], 0) << c.name << ": closed once the run ended";
        EXPECT_EQ(timer_on(), 0) << c.name;
        EXPECT_EQ(Lauf, LAUF_KEINER);
        EXPECT_EQ(Abbrechen, ABBRUCH_KEINER);
        // Longer than the 0.1 s interval of the endurance case, so a timer that had survived would
        // have ticked by now.
        QTest::qWait(150);
        EXPECT_EQ(received().size(), 3u) << c.name << ": no further cycle";
        QTimer guard;
        // If the quit did not reach the event loop, this ends it after two seconds with 1. The
        // check for 0 then fails instead of the test hanging.
        QObject::connect(&guard, &QTimer::timeout, [] { QuitUserInterface(1); });
        guard.start(2000);
        EXPECT_EQ(RunUserInterface(), 0) << c.name << ": the quit ends the event loop";
    }
}

// Endurance runs split their work: the start button runs the first cycle, and timer ticks run the
// rest. The tests either wait for the real timer or drive it by hand.
class Endurance : public Sequences {
  protected:
    // Calls the timer callback as the panel would, which makes the moment of a cycle exact and
    // independent of the interval.
    int tick() { return CB_Timer(boxtest, BOXTEST_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0); }
};

// With nothing left after the first cycle, the test ends in the button's own call: no timer is
// started and the 10 s interval is not waited for.
TEST_F(Endurance, OneCycleEndsAtOnce) {
    open_main();
    plan(4, 0, 0, 10, 1);
    EXPECT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
    EXPECT_EQ(received().size(), 2u);
    EXPECT_EQ(count_shown(), 1);
    // At the end the remaining time goes back to the planned total, ready for another start.
    EXPECT_EQ(text_of(BOXTEST_REST), text_of(BOXTEST_DAUER));
    EXPECT_EQ(timer_on(), 0);
    EXPECT_TRUE(idle());
}

// The first cycle runs before the count is looked at, so zero still gives two writes. A plain test
// run with the same count writes nothing.
TEST_F(Endurance, ZeroCyclesStillRunTheFirst) {
    open_main();
    plan(4, 0, 0, 10, 0);
    EXPECT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
    EXPECT_EQ(received().size(), 2u);
    EXPECT_EQ(count_shown(), 0);
    EXPECT_EQ(timer_on(), 0);
}

// The first cycle runs inside the button's call; the second comes from the timer one interval
// later.
TEST_F(Endurance, TwoCyclesOneIntervalApart) {
    open_main();
    plan(4, 0, 0, 0.2, 2);
    EXPECT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
    EXPECT_EQ(received().size(), 2u);
    EXPECT_EQ(count_shown(), 1);
    EXPECT_EQ(timer_on(), 1);
    EXPECT_EQ(attribute(BOXTEST_HINWEIS, ATTR_VISIBLE), 1);
    double interval = 0;
    GetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_INTERVAL, &interval);
    EXPECT_DOUBLE_EQ(interval, 0.2);
    QTest::qWait(100);
    EXPECT_EQ(received().size(), 2u) << "not before the interval";
    // The timer has to be off as well, because the fourth setting is received before its cycle has
    // finished and restored the display.
    ASSERT_TRUE(QTest::qWaitFor([this] { return received().size() == 4u && timer_on() == 0; }, 2000));
    EXPECT_EQ(count_shown(), 2) << "the end shows the planned count again";
    EXPECT_EQ(text_of(BOXTEST_REST), text_of(BOXTEST_DAUER));
    EXPECT_TRUE(idle());
}

// A cycle is reckoned as 11 steps of 1 + 1 s plus the 60 s interval = 82 s. Ten cycles are 820 s,
// shown as 13 minutes; after the first, 738 s are left, shown as 12. Part minutes are dropped. The
// pre-set counts as a step even when it is not written.
TEST_F(Endurance, TimeAccountingOfTheFirstCycle) {
    open_main();
    plan(1, 1, 1, 60, 10);
    EXPECT_EQ(text_of(BOXTEST_DAUER), "0 Std 13 Min");
    EXPECT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
    EXPECT_FLOAT_EQ(RestZeit, 738.0f);
    EXPECT_EQ(text_of(BOXTEST_REST), "0 Std 12 Min");
    EXPECT_EQ(count_shown(), 9);
    EXPECT_EQ(timer_on(), 1);
    // Cycles are still planned, so the timer is stopped by hand to keep it from ticking after the
    // checks.
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
}

// Between cycles there is no step to interrupt, so the key stops the test at once. The cycles and
// the time left stay on display instead of going back to the plan: 5 - 1 = 4.
TEST_F(Endurance, AKeyBetweenCyclesStopsWithoutAQuestion) {
    open_main();
    plan(4, 0, 0, 30, 5);
    commit(BOXTEST_DAUERTEST, CB_Dauertest);
    std::string rest = text_of(BOXTEST_REST);
    Operator op;
    op.otherwise(Operator::click("Nein"));
    press(Qt::Key_Escape);
    EXPECT_EQ(timer_on(), 0);
    EXPECT_TRUE(idle());
    EXPECT_EQ(count_shown(), 4);
    EXPECT_EQ(text_of(BOXTEST_REST), rest);
    // Gives a popup that was queued late the chance to appear before the check that there was
    // none.
    QTest::qWait(50);
    EXPECT_TRUE(op.seen.empty());
}

TEST_F(Endurance, NoDuringACycleLetsTheTestGoOn) {
    open_main();
    plan(1, 0, 0, 0.05, 2);
    at_write(3, [this] { key_soon(); });
    Operator op;
    op.will(Operator::click("Nein"));
    EXPECT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
    EXPECT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(received().size(), 10u) << "the first cycle completed";
    EXPECT_EQ(timer_on(), 1);
    EXPECT_EQ(attribute(BOXTEST_TESTEN, ATTR_DIMMED), 1) << "locked again after the answer";
    EXPECT_EQ(attribute(BOXTEST_HINWEIS, ATTR_VISIBLE), 1);
    // The first cycle starts at zero and writes 10. The second finds the decade at "AAAAAA" and
    // needs the pre-set, so it writes 11, and 21 is the total.
    ASSERT_TRUE(QTest::qWaitFor([this] { return received().size() == 21u && timer_on() == 0; }, 2000));
}

// Ending the first cycle, by the abort question or by the error report, must also stop the start
// routine from arming the timer. The -1 returned by the button's callback marks this.
TEST_F(Endurance, YesInTheFirstCycleOfTwoSettingsLeavesItStopped) {
    struct Case {
        const char* name;
        bool key; // else a failing read
        const char* title;
    } cases[] = {{"abort question", true, "Ohmstaffel"}, {"bus error report", false, "IEC-Bus Fehler"}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        plan(4, 0.5, 0, 10, 3);
        if (c.key)
            key_soon(); // waiting when the first cycle makes its abort check
        else
            sim.read_timeouts(5, 1);
        Operator op;
        op.will(Operator::click("Ja"));
        EXPECT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), -1) << c.name;
        ASSERT_EQ(op.seen.size(), 1u) << c.name;
        EXPECT_EQ(op.seen[0].title, c.title);
        EXPECT_EQ(timer_on(), 0) << c.name;
        EXPECT_TRUE(idle()) << c.name;
    }
}

TEST_F(Endurance, EachTickLowersTheRemainingTimeByOneCycle) {
    open_main();
    plan(1, 1, 1, 60, 10); // 82 s a cycle
    ASSERT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0); // the ticks come from the test
    EXPECT_FLOAT_EQ(RestZeit, 738.0f);
    EXPECT_EQ(tick(), 0);
    EXPECT_FLOAT_EQ(RestZeit, 656.0f);
    EXPECT_EQ(text_of(BOXTEST_REST), "0 Std 10 Min");
    EXPECT_EQ(count_shown(), 8);
    EXPECT_EQ(timer_on(), 1) << "waits for the next tick";
    // The tick has just started the timer again, so it is stopped once more before the next tick
    // made by hand.
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
    tick();
    // 656 - 82 = 574: each tick takes off exactly one cycle, however short the cycle really was
    // under the simulated waits.
    EXPECT_FLOAT_EQ(RestZeit, 574.0f);
    EXPECT_EQ(count_shown(), 7);
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
}

// Up and down is reckoned with one pre-set and twenty steps. Ten cycles are 1020 s; 918 s remain
// after the first and 816 s after the second.
TEST_F(Endurance, TheCycleTimeOfUpAndDownCounts21Steps) {
    open_main();
    plan(3, 1, 1, 60, 10); // 21 * 2 + 60 = 102 s a cycle
    EXPECT_FLOAT_EQ(GesZeit, 1020.0f);
    ASSERT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
    EXPECT_FLOAT_EQ(RestZeit, 918.0f);
    tick();
    EXPECT_FLOAT_EQ(RestZeit, 816.0f);
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
}

// An abort answered inside a cycle goes through the normal end: count and remaining time return to
// the plan. A key between cycles, by contrast, leaves the remaining values standing.
TEST_F(Endurance, YesInsideATickRunsTheEndSteps) {
    open_main();
    plan(1, 0, 0, 60, 10);
    ASSERT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
    ASSERT_EQ(count_shown(), 9);
    at_call("ibwrt", 3, [this] { QTimer::singleShot(0, [this] { press(Qt::Key_Escape); }); });
    Operator op;
    op.will(Operator::click("Ja"));
    EXPECT_EQ(tick(), 0);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(count_shown(), 10) << "the planned count again";
    EXPECT_EQ(text_of(BOXTEST_REST), text_of(BOXTEST_DAUER));
    EXPECT_EQ(timer_on(), 0);
    EXPECT_TRUE(idle());
}

TEST_F(Endurance, TheTimerCallbackProcessesPendingEventsForEveryEvent) {
    open_main();
    for (int event : {EVENT_NONE, EVENT_COMMIT}) {
        SCOPED_TRACE(event == EVENT_NONE ? "EVENT_NONE" : "EVENT_COMMIT");
        bool ran = false;
        // A zero timer fires only when events are processed. The flag thus shows that the callback
        // did so, although neither event is a timer tick.
        QTimer::singleShot(0, [&] { ran = true; });
        CB_Timer(boxtest, BOXTEST_TIMER, event, nullptr, 0, 0);
        EXPECT_TRUE(ran) << event;
    }
}

// A tick processes pending events before its cycle; an end asked for in them (a quit, a signal, which
// ends as a quit does, the abort key) leaves no cycle to run. A cycle there would run on the closed
// decade, its bus error report waiting for an answer nobody gives while the program should end.
TEST_F(Endurance, AnEndAskedForInTheTicksOwnEventProcessingRunsNoCycle) {
    struct Case {
        const char* name;
        // The way to end the test is kept as a function, so the quit and the abort key pass
        // through the same checks.
        std::function<void()> end;
        bool quits;
    } cases[] = {
        {"quit from the menu", [this] { menu(MENUBAR_QUIT); }, true},
        {"the abort key", [this] { press(Qt::Key_Escape); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        plan(1, 0, 0, 30, 5);
        ASSERT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
        ASSERT_EQ(timer_on(), 1);
        // The first cycle has already written its settings, so the check afterwards compares with
        // this number and not with zero.
        std::size_t before = received().size();
        std::string rest = text_of(BOXTEST_REST);
        Operator op;
        op.otherwise(Operator::click("Nein"));
        soon(c.end); // comes in the tick's own event processing
        EXPECT_EQ(tick(), 0);
        EXPECT_TRUE(op.seen.empty()) << c.name << ": " << (op.seen.empty() ? "" : op.seen[0].text);
        EXPECT_EQ(received().size(), before) << c.name << ": no cycle after the end";
        EXPECT_EQ(timer_on(), 0) << c.name;
        EXPECT_EQ(count_shown(), 4) << c.name << ": the cycles left stay shown";
        EXPECT_EQ(text_of(BOXTEST_REST), rest) << c.name;
        EXPECT_EQ(Lauf, LAUF_KEINER);
        EXPECT_TRUE(idle());
        // Only the quit leaves a request for the event loop to end; after the abort key the
        // program would go on running.
        if (c.quits) {
            QTimer guard;
            QObject::connect(&guard, &QTimer::timeout, [] { QuitUserInterface(1); });
            guard.start(2000);
            EXPECT_EQ(RunUserInterface(), 0) << "the quit ends the event loop";
        }
    }
}

// A bus search must stop a waiting endurance test before it opens its popup. The popup processes
// events, and a live timer would run cycles inside it.
TEST_F(Endurance, ASearchFromTheMenuEndsAWaitingEnduranceTest) {
    open_main();
    plan(4, 0, 0, 0.1, 50);
    ASSERT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
    ASSERT_EQ(timer_on(), 1);
    // Lets a few cycles of the 0.1 s interval pass, so that the test is really running on its
    // timer when the search is chosen.
    QTest::qWait(250);
    std::size_t before = received().size();
    std::size_t inside = 0;
    Operator op;
    // The answer is supplied only after 300 ms. Until then the popup stays open for about three
    // intervals, time enough for a timer that still ran to show itself.
    QTimer::singleShot(300, [&] { // "Suchlauf beendet" stays up a while
        inside = received().size();
        op.will(Operator::key(Qt::Key_Return));
    });
    menu(MENUBAR_SUCHEN);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].title, "Suchlauf beendet");
    EXPECT_EQ(inside, before) << "no cycle ran inside the popup";
    EXPECT_EQ(timer_on(), 0);
    EXPECT_TRUE(idle());
    QTest::qWait(100);
    EXPECT_EQ(received().size(), before) << "the test stays stopped";
}

// Each of the three menu items, chosen in the middle of a cycle, ends the test after the step
// under way. Only the search brings a popup of its own, and none of them may lead to a bus error
// report.
TEST_F(Endurance, ASearchOrANewChoiceFromTheMenuDuringACycleEndsItWithoutReports) {
    struct Case {
        const char* name;
        int item;
    } cases[] = {{"search", MENUBAR_SUCHEN}, {"choice", MENUBAR_LISTE}, {"decade count", MENUBAR_TYP}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        writes = 0;
        plan(1, 0.2, 0.2, 0.1, 5);
        Operator op;
        op.will(Operator::key(Qt::Key_Return)); // "Suchlauf beendet"
        op.otherwise(Operator::click("Nein"));
        // Queued from the second write, so the menu choice is handled in a wait of that step while
        // the cycle is still on the stack.
        at_write(2, [&] { soon([&] { menu(c.item); }); });
        commit(BOXTEST_DAUERTEST, CB_Dauertest);
        std::size_t popups = c.item == MENUBAR_SUCHEN ? 1u : 0u;
        EXPECT_EQ(op.seen.size(), popups) << c.name << ": no bus error report";
        EXPECT_EQ(received().size(), 2u) << c.name;
        EXPECT_EQ(timer_on(), 0) << c.name;
        QTest::qWait(80);
        EXPECT_EQ(received().size(), 2u) << c.name;
        // The list and the decade count leave a popup panel open. The loop removes popups until
        // there is none left, so the next case starts clear.
        while (RemovePopup(0) == 0) {
        }
    }
}

} // namespace
