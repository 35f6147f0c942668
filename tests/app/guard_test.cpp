// Single steps of the callbacks that a one-line change could drop without another test noticing.
#include <QAction>

#include "tests/support/app_fixture.h"

namespace {

using test::Operator;
using test::shown;

class Guards : public test::App {
  protected:
    // Calls the timer callback as the running timer would, so a test decides when a tick happens
    // and need not wait out a pause of 60 s.
    int tick() { return CB_Timer(boxtest, BOXTEST_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0); }
};

// The first cycle runs inside the commit, so one cycle is already taken off before the first tick:
// 820 - 82 = 738 s, and the count stands at 9. Each tick then takes off another 82 s and one
// count.
TEST_F(Guards, EachTickLowersTheRemainingTimeByOneCycle) {
    open_main();
    plan(1, 1, 1, 60, 10); // 82 s a cycle
    ASSERT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
    // Had the timer stayed on, a real tick could run an extra cycle between the checks.
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0); // the ticks come from the test
    EXPECT_FLOAT_EQ(RestZeit, 738.0f);
    EXPECT_EQ(tick(), 0);
    EXPECT_FLOAT_EQ(RestZeit, 656.0f);
    // 656 s are 10 minutes and 56 seconds; the display drops the seconds and does not round up.
    EXPECT_EQ(text_of(BOXTEST_REST), "0 Std 10 Min");
    EXPECT_EQ(count_shown(), 8);
    EXPECT_EQ(timer_on(), 1) << "waits for the next tick";
    // The tick switched the timer on again for the next pause, so it has to be switched off after
    // each one.
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
    tick();
    EXPECT_FLOAT_EQ(RestZeit, 574.0f);
    EXPECT_EQ(count_shown(), 7);
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
}

// The duration is worked out when the plan is read, and the remaining time starts from it: 1020 -
// 102 = 918 s after the cycle in the commit, then 816 s after one tick.
TEST_F(Guards, TheCycleTimeOfUpAndDownCounts21Steps) {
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

// The key falls into a cycle started by the timer and not by the button. "Ja" must end the whole
// test there: count and remaining time go back to the planned values, the timer is off and the
// controls are idle.
TEST_F(Guards, YesInsideATickRunsTheEndSteps) {
    open_main();
    plan(1, 0, 0, 60, 10);
    ASSERT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 0);
    ASSERT_EQ(count_shown(), 9);
    // The zero timer puts the key into the event queue, so it arrives when the run next handles
    // events and not in the middle of the bus call.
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

// A zero timer fires when events are processed. That it has fired by the time the callback returns
// shows that the callback handled the queue itself, even for events that are not a tick.
TEST_F(Guards, TheTimerCallbackProcessesPendingEventsForEveryEvent) {
    open_main();
    for (int event : {EVENT_NONE, EVENT_COMMIT}) {
        SCOPED_TRACE(event == EVENT_NONE ? "EVENT_NONE" : "EVENT_COMMIT");
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        CB_Timer(boxtest, BOXTEST_TIMER, event, nullptr, 0, 0);
        EXPECT_TRUE(ran) << event;
    }
}

// A key flag left over from before must not end the new run. If it were still set, the run would
// ask its question, "Ja" would cut it short, and both the settings and the slices would be too
// few.
TEST_F(Guards, TestRunAndEnduranceTestClearAnOldKey) {
    struct Case {
        const char* name;
        bool endurance;
    } cases[] = {{"test run", false}, {"endurance test", true}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        plan(1, 0.2, 0.2, 60, 1);
        // Set after the plan and right before the start, so that clearing it is up to the run.
        Taste = 1;
        Operator op;
        op.otherwise(Operator::click("Ja"));
        if (c.endurance)
            commit(BOXTEST_DAUERTEST, CB_Dauertest);
        else
            TestLauf();
        EXPECT_TRUE(op.seen.empty()) << c.name;
        EXPECT_EQ(received().size(), 10u) << c.name;
        // Settle and dwell of 0.2 s each are four slices of 0.1 s per step, and ten steps make 40.
        // The pause of 60 s adds none, as no cycle follows.
        EXPECT_EQ(slices, 40) << c.name << ": every wait";
    }
}

// The cursor is sampled inside the bus calls, because it is back to normal by the time the search
// returns.
TEST_F(Guards, CursorsOfTheSearchAndTheRun) {
    open_main();
    bool wait_at_search = false;
    gpib::set_call_observer([&](std::string_view line) {
        if (line.rfind("FindLstn", 0) == 0)
            wait_at_search = ui_testing::wait_cursor_shown();
    });
    {
        // The block ends this operator before the next one in this test is set up.
        Operator op;
        op.will(Operator::key(Qt::Key_Return));
        StartInit();
    }
    EXPECT_TRUE(wait_at_search);
    EXPECT_FALSE(ui_testing::wait_cursor_shown());

    sim.clear_log();
    bool wait_at_first_read = false;
    // at_call counts from this counter, so it starts again at zero for "the first read" to mean
    // the first of this run.
    calls = 0;
    at_call("ibrd", 1, [&] { wait_at_first_read = ui_testing::wait_cursor_shown(); });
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

// Two decades are configured, so the list must hold two entries after each search. Without the
// clearing, the second round would show four.
TEST_F(Guards, ASearchEmptiesTheListBeforeFillingIt) {
    ASSERT_TRUE(sim.configure("5/6,7/4"));
    open_main();
    for (int round = 1; round <= 2; ++round) {
        Operator op;
        op.will(Operator::key(Qt::Key_Return));
        ASSERT_EQ(StartInit(), 0);
        int n = 0;
        GetNumListItems(select_panel, SELECT_LISTE, &n);
        EXPECT_EQ(n, 2) << "round " << round;
    }
}

TEST_F(Guards, QuitClosesTheDecadeStopsTheTimerAndHidesTheHint) {
    open_main();
    // Timer and hint are switched on first, otherwise the checks after the quit would hold without
    // it doing anything.
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 1);
    SetCtrlAttribute(boxtest, BOXTEST_HINWEIS, ATTR_VISIBLE, 1);
    ASSERT_GT(dev_handle[Dekade], 0);
    ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
    EXPECT_EQ(dev_handle[Dekade], 0);
    EXPECT_EQ(timer_on(), 0);
    EXPECT_EQ(attribute(BOXTEST_HINWEIS, ATTR_VISIBLE), 0);
    // The loop returns at once, as the quit is already pending.
    EXPECT_EQ(RunUserInterface(), 0) << "the quit was asked for";
}

TEST_F(Guards, TheMenuOpensTheSelectAndTheIdentPopup) {
    struct Case {
        const char* name;
        int item;
        // A pointer and not the handle itself: the table is built before open_main() runs in the
        // loop, and the handle has to be read after that.
        int* panel;
    } cases[] = {{"Dekade wählen", MENUBAR_LISTE, &select_panel},
                 {"Anzahl der Dekaden", MENUBAR_TYP, &ident_panel}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        ui_testing::menu_action(boxtest, c.item)->trigger();
        EXPECT_TRUE(shown(*c.panel)) << c.item;
        EXPECT_EQ(ui_testing::popups_up(), 1) << c.item;
    }
}

// Runs the real entry point from start to quit. The script waits for each panel in turn, confirms
// the two popups, reads the main panel and then quits, without which WinMain would not return.
TEST_F(Guards, StartUpShowsThePlannedDuration) {
    Operator op;
    op.will(Operator::key(Qt::Key_Return));
    test::Script script;
    std::string dauer;
    // Starts at a value the panel should not show, so a read that does nothing cannot pass for the
    // expected 1.
    short left = -1;
    script.when([] { return shown(select_panel); }, [] { test::click(select_panel, SELECT_OK); });
    script.when([] { return shown(ident_panel); }, [] { test::click(ident_panel, IDENT_OK); });
    script.when([] { return shown(boxtest); },
                [&] {
                    dauer = text_of(BOXTEST_DAUER);
                    GetCtrlVal(boxtest, BOXTEST_COUNT, &left);
                    ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
                });
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 1), 0);
    // 11 * 1.5 + 10 = 26.5 s, which is under a minute and therefore shown as zero minutes.
    EXPECT_FLOAT_EQ(GesZeit, 26.5f) << "11 steps of 1.5 s and a pause of 10 s, the panel file's plan";
    EXPECT_EQ(dauer, "0 Std 0 Min");
    EXPECT_EQ(left, 1);
}

// The opposite state is set before each callback, so a passed check means the callback did the
// work.
TEST_F(Guards, ManualCallbacksStopTheTimerHideTheHintShowTheDisplay) {
    open_main();
    plan(4, 0, 0, 60, 0);
    struct Case {
        const char* name;
        int control;
        CtrlCallbackPtr cb;
        // False means that nothing is checked for this callback, not that the opposite is
        // expected.
        bool timer_off, hint_hidden, display_shown;
    } cases[] = {
        {"Senden", BOXTEST_SENDEN, CB_Senden, true, true, false},
        {"Senden und lesen", BOXTEST_SETBOX, CB_SetBox, true, true, true},
        {"Testlauf", BOXTEST_TESTEN, CB_Testen, true, true, true},
        {"Dauertest", BOXTEST_DAUERTEST, CB_Dauertest, false, false, true},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // The timer really is on here; an interval of 60 s keeps it from ticking while the case
        // runs.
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

// The first read succeeds and becomes the kept reading, the second times out. After "Nein" the
// display must be written again from the kept reading, which the planted "junk" makes visible.
TEST_F(Guards, ContinuousReadingShowsTheKeptReadingAfterNein) {
    open_main();
    sim.preset(5, "123456");
    gpib::set_call_observer([this](std::string_view line) {
        if (line.rfind("ibrd", 0) != 0)
            return;
        // Ordered after the first read has been served, so that the timeout hits the second.
        if (++calls == 1)
            sim.read_timeouts(5, 1);
        else if (calls == 2) { // the failed read: the display is to show the kept reading after "Nein"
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

// A new count is put on the panel without a commit, and then another control is committed by key.
// Reading the whole plan again gives 20 * 83.1 = 1662 s or 20 * 82 = 1640 s, both 27 minutes; with
// the old count of 10 it would be 13 minutes.
TEST_F(Guards, CommittedSettleDwellAndModeRecomputeTheDuration) {
    // Twenty cycles of 11 * 2.1 + 60 s, or of 82 s in mode 2; the count of 20 is only read again.
    struct Case {
        const char* name;
        int control;
        Qt::Key key;
    } cases[] = {{"settle time", BOXTEST_WARTEN, Qt::Key_Up},
                 {"dwell time", BOXTEST_WARTEZEIT, Qt::Key_Up},
                 {"mode", BOXTEST_SELECT, Qt::Key_Down}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        plan(1, 1, 1, 60, 10);
        SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(20));
        // The key goes to the control that has the focus, so the commit comes from the widget and
        // not from a direct call.
        ui_testing::control_widget(boxtest, c.control)->setFocus();
        press(c.key);
        EXPECT_EQ(Anzahl, 20) << c.control << ": the plan was read again";
        EXPECT_EQ(text_of(BOXTEST_DAUER), "0 Std 27 Min") << c.control;
    }
}

TEST_F(Guards, StatusChecksOfThePresetAndOfTwoSettings) {
    // The pre-set step reports nothing: a failed pre-set write passes, the loop steps go on.
    open_main();
    sim.preset(5, "123456");
    plan(1, 0, 0, 0, 1);
    // The pre-set is the first write of the run, so the failure lands on it.
    sim.fail_next("ibwrt");
    {
        Operator op;
        // Should a report come up after all, "Ja" ends the run, and the number of settings below
        // would show it as well.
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
    // Catches the display while the question is up; after the answer it would be too late to tell
    // the order.
    op.at_popup = [&] { shown_at_report = text_of(BOXTEST_READSTRING); };
    op.will(Operator::click("Ja"));
    // Spoils the display at the read, so an empty text at the report proves that the program wrote
    // it in between.
    gpib::set_call_observer([this](std::string_view line) {
        if (line.rfind("ibrd", 0) == 0)
            SetCtrlVal(boxtest, BOXTEST_READSTRING, "junk");
    });
    TestLauf();
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(shown_at_report, "") << "the kept reading (none yet), shown before the report";
    // 0.5 s of settling are five slices; a dwell after it would have made ten.
    EXPECT_EQ(slices, 5) << "the settle time only: no dwell after \"Ja\"";
}

TEST_F(Guards, ChoosingFromAnEmptyListDoesNothing) {
    ASSERT_TRUE(sim.configure(""));
    open_main();
    InstallPopup(select_panel);
    // A marker value: the callback must leave it alone when nothing can be chosen.
    StatFlag2 = 1;
    // Empties the log, so that an "ibdev" found below could come from the callback alone.
    sim.clear_log();
    EXPECT_EQ(CB_Select(select_panel, SELECT_OK, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_TRUE(shown(select_panel)) << "the popup stays until it is cancelled";
    EXPECT_EQ(StatFlag2, 1);
    EXPECT_TRUE(test::starting_with(sim.log(), "ibdev").empty());
}

} // namespace
