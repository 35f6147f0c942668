// What an operator can do while a run goes on: press another run's button after "Nein", quit or
// search from the menu, leave a key behind; and what the bus error report decodes after a failed write.
#include <QAction>

#include "tests/support/app_fixture.h"

namespace {

using test::Operator;

class Hazards : public test::App {
  protected:
    // Queues f for the next time events are handled. Called from a bus observer, it lets the
    // action arrive during the run's own event handling, as an operator's would, and not inside
    // the bus call.
    void soon(std::function<void()> f) { QTimer::singleShot(0, f); }
    // Triggers the item directly and returns when its callback has returned, which can be after a
    // popup was answered.
    void menu(int item) { ui_testing::menu_action(boxtest, item)->trigger(); }
};

// Escape is queued at the fourth write and answered with "Nein". By the sixth write the run is
// going again, and there the button must still be dimmed and a click on it must do nothing.
TEST_F(Hazards, AfterNeinNoSecondRunStartsInsideTheRun) {
    struct Case {
        const char* name;
        int control;
    } cases[] = {{"Testlauf", BOXTEST_TESTEN}, {"Dauertest", BOXTEST_DAUERTEST}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        // The counter belongs to the fixture and is counted up by the observer, so each case
        // starts it again.
        writes = 0;
        plan(3, 0, 0, 0, 3);
        Operator op;
        op.will(Operator::click("Nein"));
        int dimmed_after_no = -1;
        gpib::set_call_observer([&](std::string_view line) {
            if (line.rfind("ibwrt", 0) != 0)
                return;
            ++writes;
            if (writes == 4)
                soon([this] { press(Qt::Key_Escape); });
            if (writes == 6) { // the run goes on after "Nein": the operator presses another run's button
                dimmed_after_no = attribute(c.control, ATTR_DIMMED);
                test::click(boxtest, c.control);
                // Delivers the click now, while the run is still on the stack. Left in the queue,
                // it might arrive after the run and prove nothing.
                QApplication::processEvents();
            }
        });
        TestLauf();
        EXPECT_EQ(op.seen.size(), 1u) << c.name;
        EXPECT_EQ(dimmed_after_no, 1) << c.name;
        // Up and down is 20 settings a cycle. A nested run would add its own, and a replaced one
        // would leave some out.
        EXPECT_EQ(received().size(), 60u) << c.name << ": three cycles of 20, nothing nested";
        EXPECT_EQ(count, 3) << c.name;
        EXPECT_EQ(timer_on(), 0) << c.name;
        EXPECT_TRUE(idle()) << c.name;
    }
}

TEST_F(Hazards, ARunIgnoresAStartOfAnotherRun) {
    // Even a start that reaches the callback (a click queued before the controls were dimmed) runs nothing.
    open_main();
    plan(4, 0, 0, 0, 2);
    std::vector<int> results;
    // Calls the five callbacks straight from inside the first write, past the dimmed buttons. Each
    // must return 0 without touching the bus, so two cycles of two settings stay at four messages.
    at_write(1, [&] {
        results.push_back(commit(BOXTEST_TESTEN, CB_Testen));
        results.push_back(commit(BOXTEST_DAUERTEST, CB_Dauertest));
        results.push_back(commit(BOXTEST_LESEN, CB_Lesen));
        results.push_back(commit(BOXTEST_SETBOX, CB_SetBox));
        results.push_back(commit(BOXTEST_SENDEN, CB_Senden));
    });
    TestLauf();
    EXPECT_EQ(received().size(), 4u);
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(timer_on(), 0);
}

// The decade may not be closed under a running cycle, as its remaining calls would then fail and
// be reported. The quit is therefore remembered, the run ends, and the handle is closed after
// that.
TEST_F(Hazards, QuitFromTheMenuDuringARunEndsTheRunThenClosesTheDecade) {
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
        plan(c.mode, 0.3, 0.3, 0.1, 3);
        Operator op;
        // No question is expected; this answer keeps an unexpected one from blocking the test, and
        // op.seen records it.
        op.otherwise(Operator::click("Nein"));
        bool open_at_last_read = false;
        gpib::set_call_observer([&](std::string_view line) {
            // The && makes the counter go up for writes alone. The quit is queued at the third
            // write, so it is handled while that step is still going on.
            if (line.rfind("ibwrt", 0) == 0 && ++writes == 3)
                soon([this] { menu(MENUBAR_QUIT); });
            // Looks at the handle during the reads that follow the third write; the last such read
            // decides.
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
        // Longer than the pause of 0.1 s, so a timer left running would have started another cycle
        // by now.
        QTest::qWait(150);
        EXPECT_EQ(received().size(), 3u) << c.name << ": no further cycle";
        // If the quit were lost, the event loop would run on without end. This timer ends it after
        // two seconds with 1, which turns a hang into a failed check.
        QTimer guard;
        QObject::connect(&guard, &QTimer::timeout, [] { QuitUserInterface(1); });
        guard.start(2000);
        EXPECT_EQ(RunUserInterface(), 0) << c.name << ": the quit ends the event loop";
    }
}

// The test is in its pause when the search starts. The search's closing popup handles events, so a
// timer still running could start cycles inside it.
TEST_F(Hazards, ASearchFromTheMenuEndsAWaitingEnduranceTest) {
    open_main();
    plan(4, 0, 0, 0.1, 50);
    ASSERT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
    ASSERT_EQ(timer_on(), 1);
    QTest::qWait(250);
    std::size_t before = received().size();
    std::size_t inside = 0;
    Operator op;
    // Fires within the popup's own event loop. The 300 ms cover several pauses of 0.1 s, so a live
    // timer would have added messages before the sample; the answer is given after that, to keep
    // the popup up until then.
    QTimer::singleShot(300, [&] { // "Suchlauf beendet" stays up a while
        inside = received().size();
        op.will(Operator::key(Qt::Key_Return));
    });
    // Does not return until the popup has been answered.
    menu(MENUBAR_SUCHEN);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].title, "Suchlauf beendet");
    EXPECT_EQ(inside, before) << "no cycle ran inside the popup";
    EXPECT_EQ(timer_on(), 0);
    EXPECT_TRUE(idle());
    QTest::qWait(100);
    EXPECT_EQ(received().size(), before) << "the test stays stopped";
}

// Here the menu is used in the middle of a cycle, at its second write. The run must stop at that
// step and keep quiet about it.
TEST_F(Hazards, ASearchOrANewChoiceFromTheMenuDuringACycleEndsItWithoutReports) {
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
        at_write(2, [&] { soon([&] { menu(c.item); }); });
        commit(BOXTEST_DAUERTEST, CB_Dauertest);
        // The search brings its own closing message; the other two items open panels that the
        // operator does not record, so for them any entry would be an error report.
        std::size_t popups = c.item == MENUBAR_SUCHEN ? 1u : 0u;
        EXPECT_EQ(op.seen.size(), popups) << c.name << ": no bus error report";
        EXPECT_EQ(received().size(), 2u) << c.name;
        EXPECT_EQ(timer_on(), 0) << c.name;
        QTest::qWait(80);
        EXPECT_EQ(received().size(), 2u) << c.name;
        // The choice and the decade count leave their popup open. Removing popups until the call
        // fails gives the next case an empty screen.
        while (RemovePopup(0) == 0) {
        }
    }
}

// The write fails, but the run goes on to other steps before the question comes up. The report
// must still hold the status of that write and not the one of a later, successful call.
TEST_F(Hazards, TheReportDecodesTheStatusOfTheFailedWrite) {
    struct Case {
        const char* name;
        bool key; // a character key during the settle time
    } cases[] = {{"failed write", false}, {"failed write and a character key", true}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        writes = 0;
        plan(4, 0.3, 0, 0, 1);
        sim.fail_next("ibwrt");
        // The key brings event handling into the settle time, between the failed write and the
        // report, which must not change the status that is kept.
        if (c.key)
            on_slice = [this](int n) {
                if (n == 1)
                    soon([this] { press(Qt::Key_A); });
            };
        Operator op;
        // Three popups in a row: the question, the report with the decoded status, and the
        // question again, where "Ja" ends the run. The report is therefore op.seen[1].
        op.will(Operator::click("Fehler anzeigen"));
        op.will(Operator::key(Qt::Key_Return));
        op.will(Operator::click("Ja"));
        TestLauf();
        ASSERT_EQ(op.seen.size(), 3u) << c.name;
        const std::string& report = op.seen[1].text;
        EXPECT_NE(report.find("GPIB error\n"), std::string::npos) << c.name << ": " << report;
        // These two lines would belong to a transfer that was completed, so finding them would
        // mean that the wrong status was decoded.
        EXPECT_EQ(report.find("END or EOS detected"), std::string::npos) << c.name << ": " << report;
        EXPECT_EQ(report.find("I/O completed"), std::string::npos) << c.name << ": " << report;
    }
}

// The counterpart with a good write and a read that times out: now the read's status must be the
// one decoded.
TEST_F(Hazards, TheReportAfterAFailedReadDecodesTheRead) {
    open_main();
    plan(4, 0, 0, 0, 1);
    sim.read_timeouts(5, 1);
    Operator op;
    op.will(Operator::click("Fehler anzeigen"));
    op.will(Operator::key(Qt::Key_Return));
    op.will(Operator::click("Ja"));
    TestLauf();
    ASSERT_EQ(op.seen.size(), 3u);
    EXPECT_NE(op.seen[1].text.find("Time limit exceeded\n"), std::string::npos) << op.seen[1].text;
}

} // namespace
