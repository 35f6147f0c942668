// The window "Fehlerbild" over real runs on the simulated bus: a failing relay shows in its cell and
// nowhere else, the picture follows the run, survives it, and comes back from the results file.
#include <QComboBox>
#include <QImage>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolTip>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/Fehlerbild.h"
#include "app/Protokoll.h"
#include "tests/support/app_fixture.h"
#include "tests/support/folder_snapshot.h"
#include "view/cycle_chart.h"
#include "view/fault_grid.h"
#include "view/fault_picture_window.h"
#include "view/view.h"

namespace {

using test::Operator;

// Reads in binary so that the "\r\n" line ends of a results file reach the tests unchanged; they
// search for them and cut at them. A file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The picture, its window and the recording are shared by the whole program, so the fixture puts
// them back to a known state around each test and gives each test a folder of its own for files.
class Fehlerbild : public test::App {
  protected:
    // Recording is stopped and the run ended before the picture is reset, so nothing from an
    // earlier test is left to count into the emptied picture.
    void SetUp() override {
        test::App::SetUp();
        ProtokollStop();
        ProtokollEnde();
        view::fault_picture().reset();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char dir_template[] = "/tmp/fehlerbild-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
    }
    // The window is closed and recording stopped before the folder goes, so that no results file
    // is still being recorded into it when it is deleted.
    void TearDown() override {
        view::close_fault_picture();
        ProtokollStop();
        ProtokollEnde();
        test::App::TearDown();
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // This refers to the one live picture, which the next run, reset or loaded file changes. A
    // test that wants to compare with an earlier state has to copy it first.
    const view::FaultPicture& picture() { return view::fault_picture(); }
    // Goes through the menu's callback when no window is open and otherwise hands back the open
    // one, so a test may call it at any moment, before or after its run.
    view::FaultPictureWindow* window() {
        if (view::fault_picture_window() == nullptr)
            CB_Fehlerbild(0, MENUBAR_FEHLERBILD, nullptr, boxtest);
        return view::fault_picture_window();
    }
    // What each decade was set to, counted from what the decade itself received.
    std::array<std::array<long, view::kPositions>, view::kMaxDecades> set_by_bus() {
        // Starts at zero throughout. A received "005000" adds one to out[2][5] and one to position
        // 0 of the other five decades; "00A000" adds one to out[2][10]. Characters that are no
        // position are passed over.
        std::array<std::array<long, view::kPositions>, view::kMaxDecades> out{};
        for (const std::string& m : received())
            for (std::size_t d = 0; d < m.size() && d < view::kMaxDecades; ++d)
                if (int p = view::position_index(m[d]); p >= 0)
                    out[d][p]++;
        return out;
    }
    std::string dir;
};

// Compares every cell with a count taken at the device's end, then looks at one faulty cell
// through the window. Decades are counted from 0 in the code and from 1 in the case names and the
// tooltip, so "decade 3" is index 2.
TEST_F(Fehlerbild, AFailingRelayShowsInItsCellAndNowhereElse) {
    struct Case {
        const char* name;
        // Applied only after restart and preset, so each case has its own fault and none from the
        // case before.
        std::function<void(test::SimBus&)> fault;
        // decade, position of the cells that read back wrong every time, with what they read
        std::vector<std::tuple<int, int, char>> wrong;
    } cases[] = {
        {"decade 3 cannot go to 5", [](test::SimBus& s) { s.stick_position(5, 2, '5'); }, {{2, 5, '4'}}},
        {"decade 6 cannot go to A", [](test::SimBus& s) { s.stick_position(5, 5, 'A'); }, {{5, 10, '9'}}},
        {"decade 2 stuck at 0",
         [](test::SimBus& s) { s.stick(5, 1); },
         {{1, 1, '0'},
          {1, 2, '0'},
          {1, 3, '0'},
          {1, 4, '0'},
          {1, 5, '0'},
          {1, 6, '0'},
          {1, 7, '0'},
          {1, 8, '0'},
          {1, 9, '0'},
          {1, 10, '0'}}},
    };
    // In the first two cases the wrong reading is the position just below the one asked for: 4 for
    // 5, 9 for A. In the third every position but 0 is wrong, since a decade stuck at 0 still
    // reads 0 correctly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        view::close_fault_picture(); // opened after the run, as an operator would
        open_main();
        // The zeros go in before the fault, because the stuck decade is expected to read 0 from
        // then on.
        sim.preset(5, "000000");
        c.fault(sim);
        // The last argument is the number of passes; it is where the 3 in the tooltip and in the
        // cell text below comes from.
        plan(1, 0, 0, 0, 3);
        TestLauf(); // no results file: the picture fills all the same
        auto set = set_by_bus();
        // Stops the test on a mismatch, as the loops below index six decades.
        ASSERT_EQ(picture().decades(), 6);
        for (int d = 0; d < 6; ++d)
            for (int p = 0; p < view::kPositions; ++p) {
                const view::Cell& cell = picture().cell(d, p);
                EXPECT_EQ(cell.set, set[d][p]) << d << "/" << p;
                bool expected_wrong = false;
                for (auto [wd, wp, instead] : c.wrong)
                    if (wd == d && wp == p) {
                        expected_wrong = true;
                        // Without this a cell that was never set would pass: wrong and set would
                        // both be 0 and so equal.
                        EXPECT_GT(cell.set, 0);
                        // The table is indexed by the character read back. The cast keeps a char
                        // with its high bit set from becoming a negative index.
                        EXPECT_EQ(cell.instead[static_cast<unsigned char>(instead)], cell.set);
                    }
                // This is the "nowhere else" half: a cell not listed in the case must have no
                // wrong reading at all.
                EXPECT_EQ(cell.wrong, expected_wrong ? cell.set : 0) << d << "/" << p;
            }
        // The window shows it: the cell red with its tooltip, the others not.
        view::FaultPictureWindow* w = window();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        // The first listed cell stands for the case. For decade 3 that is d = 2, p = 5, read as
        // '4', so the tooltip must say "Dekade 3, Stellung 5" and end in "3 × 4".
        auto [d, p, instead] = c.wrong.front();
        view::FaultGrid* grid = w->grid();
        // The tooltip as the pointer resting on the cell asks for it.
        QPoint centre = grid->cell_rect(d, p).center();
        QHelpEvent help(QEvent::ToolTip, centre, grid->mapToGlobal(centre));
        // sendEvent delivers the event before it returns, so the tooltip text can be read on the
        // next line without waiting for a real pointer to rest.
        QApplication::sendEvent(grid, &help);
        EXPECT_EQ(QToolTip::text().toStdString(), "Dekade " + std::to_string(d + 1) + ", Stellung " +
                                                      view::position_char(p) + ": 3 × gesetzt, " +
                                                      "3 × falsch gelesen: 3 × " + instead);
        // Put away so that the next case reads a tooltip of its own.
        QToolTip::hideText();
        EXPECT_EQ(grid->colour(d, p), QColor(210, 40, 40));
        EXPECT_EQ(grid->text(d, p), "3\n3 falsch");
        // Decade 1 has no fault in any of the three cases, so its position 1 serves as the good
        // cell throughout.
        EXPECT_EQ(grid->colour(0, 1), QColor(214, 240, 214));
        EXPECT_EQ(grid->rows(), 6);
        EXPECT_EQ(picture().steps(), static_cast<std::int64_t>(received().size())) << "a step per setting";
        // Only the beginning is compared; what the line says after the two counts is left open.
        EXPECT_TRUE(grid->totals().startsWith(QString("Schritte: %1    Abweichungen: %2")
                                                  .arg(received().size())
                                                  .arg(picture().mismatched_steps())))
            << grid->totals().toStdString();
        EXPECT_EQ(grid->heading(), "Testlauf, beendet");
    }
}

// Uses a box of four decades, so a row count fixed at six would show. The item is searched for and
// triggered through the menu bar, which tests the wiring that window() skips by calling the
// callback itself.
TEST_F(Fehlerbild, TheMenuOpensTheWindowWithARowPerDecade) {
    open_main(4);
    QMenuBar* bar = main_window()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QAction* item = nullptr;
    // As the operator reads them: the '&' of the letter that opens them is not shown.
    auto shown = [](const QAction* a) { return QString(a->text()).remove('&'); };
    for (QAction* menu : bar->actions())
        if (shown(menu) == "Ansicht" && menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (shown(a) == "Fehlerbild")
                    item = a;
    ASSERT_NE(item, nullptr) << "menu Ansicht, item Fehlerbild";
    item->trigger();
    view::FaultPictureWindow* w = view::fault_picture_window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->grid()->rows(), 4) << "as many rows as the box has decades";
    EXPECT_EQ(view::FaultGrid::column_title(10), "A");
    EXPECT_FALSE(w->isModal());
    // Not modal: the main panel still takes its commits.
    plan(4, 0, 0, 0, 1);
    // The positions have four characters to match the four decades. One pass over two positions
    // makes the two settings expected below; a window that blocked the panel would leave none.
    SetCtrlVal(boxtest, BOXTEST_POS1, "1234");
    SetCtrlVal(boxtest, BOXTEST_POS2, "4321");
    commit(BOXTEST_TESTEN, CB_Testen);
    EXPECT_EQ(received().size(), 2u);
}

// Covers the picture's life in order: it changes during a run, stays through a continuous reading,
// is replaced by the next run and is emptied by the button. Each stage relies on the counts left
// by the one before.
TEST_F(Fehlerbild, FollowsTheRunAFewTimesASecondAndKeepsItUntilTheNextRun) {
    open_main();
    sim.preset(5, "000000");
    sim.stick_position(5, 2, '5');
    view::FaultPictureWindow* w = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    plan(1, 0.1, 0.1, 0, 3);
    // Each slice of a wait takes 20 ms: the run lasts about 1.3 s.
    std::vector<std::string> seen_during;
    auto started = std::chrono::steady_clock::now();
    long redraws_before = w->redraws();
    // Called from inside the run's waits. It only sleeps and looks; qSleep handles no events, so
    // any redraw counted here comes from the program's own work during the run.
    on_slice = [&](int) {
        QTest::qSleep(20);
        std::string shown = w->grid()->text(2, 5).toStdString();
        // Keeps a text only when it differs from the last one kept, so the size counts changes and
        // not slices. "–", then "1\n1 falsch", then "2\n2 falsch" is already enough for the three
        // required below.
        if (seen_during.empty() || seen_during.back() != shown)
            seen_during.push_back(shown);
    };
    TestLauf();
    // The function refers to local variables and would sleep through the later runs too, so it is
    // taken out as soon as this run is over.
    on_slice = nullptr;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long redraws = w->redraws() - redraws_before;
    // The cell went through its counts while the run was going on.
    EXPECT_GE(seen_during.size(), 3u);
    EXPECT_GE(redraws, 2);
    // The bound grows with the measured time, so a slow machine does not fail it: 1.3 s allows 6 +
    // 2 = 8 redraws. The 2 leaves room for those at the start and the end.
    EXPECT_LE(redraws, static_cast<long>(seconds * 5) + 2) << "at most a few times a second";
    // Redraws are spaced out, so the last counts may reach the window after TestLauf has returned.
    // qWaitFor handles events while it polls.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->grid()->text(2, 5) == "3\n3 falsch"; }, 2000));

    // A continuous reading sets nothing and leaves the picture alone; the next run starts afresh.
    plan(4, 0, 0, 0, 1);
    SetCtrlVal(boxtest, BOXTEST_POS1, "111111");
    SetCtrlVal(boxtest, BOXTEST_POS2, "222222");
    ProtokollLauf("Dauernd lesen");
    ProtokollEnde();
    EXPECT_EQ(picture().cell(2, 5).wrong, 3);
    // Uses the two positions set above, once each: decade 3 goes to 1 and to 2 and never to 5.
    // Hence 0 for position 5 and 1 for position 1.
    TestLauf();
    EXPECT_EQ(picture().cell(2, 5).set, 0);
    EXPECT_EQ(picture().cell(2, 1).set, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->grid()->text(2, 5) == "–"; }, 2000))
        << "the next run starts afresh";

    // "Zurücksetzen" clears it.
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == "Zurücksetzen")
            QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(picture().steps(), 0);
    // Checked without a wait, unlike the start of a run above: the button has to take effect
    // within the click.
    EXPECT_EQ(w->grid()->text(2, 1), "–");
}

// Keeps a copy of the picture as the run left it, and measures against it what is loaded from the
// good file, from a damaged one and after a refused one.
TEST_F(Fehlerbild, AResultsFileGivesThePictureOfTheRunThatWroteIt) {
    open_main();
    sim.preset(5, "000000");
    sim.stick_position(5, 2, '5');
    sim.stick_position(5, 4, '8');
    std::string file = dir + "/lauf.csv";
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    plan(3, 0, 0, 0, 2);
    sim.fail_next("ibwrt"); // a failed transfer too; the operator goes on
    // Answers the message about the failed transfer, which would otherwise hold up the run. The
    // check of op.seen below proves that the message did come.
    Operator op;
    op.otherwise(Operator::click("Nein"));
    TestLauf();
    ProtokollStop();
    ASSERT_GE(op.seen.size(), 1u);
    // A copy, since resetting and loading both change the shared picture.
    auto live = std::make_unique<view::FaultPicture>(picture());
    ASSERT_GT(live->failed_transfers(), 0);
    ASSERT_EQ(live->cycles().size(), 2u);

    view::FaultPictureWindow* w = window();
    // Emptied first, so that equal counts can only come from the file and not from the run still
    // being there.
    w->reset_picture();
    ASSERT_TRUE(w->open_file(QString::fromStdString(file))) << w->status_text().toStdString();
    EXPECT_TRUE(picture().same_counts(*live));
    EXPECT_EQ(picture().source(), "lauf.csv");
    EXPECT_NE(w->status_text().toStdString().find("geladen"), std::string::npos);
    EXPECT_EQ(w->grid()->text(2, 5).toStdString(), std::to_string(live->cell(2, 5).set) + "\n" +
                                                       std::to_string(live->cell(2, 5).wrong) + " falsch");

    // A row broken in the middle: the others are loaded, the broken one is named.
    std::string text = slurp(file);
    std::size_t third = 0;
    for (int i = 0; i < 3; ++i)
        third = text.find("\r\n", third) + 2;
    std::string broken = text.substr(0, third) + "kaputt;Testlauf\r\n" + text.substr(third);
    std::string bad_file = dir + "/kaputt.csv";
    // The unnamed stream is closed at the end of the statement, so the whole text is in the file
    // before the window opens it.
    std::ofstream(bad_file, std::ios::binary) << broken;
    ASSERT_TRUE(w->open_file(QString::fromStdString(bad_file)));
    EXPECT_NE(w->status_text().toStdString().find("Zeile 4"), std::string::npos)
        << w->status_text().toStdString();
    EXPECT_TRUE(picture().same_counts(*live)) << "the bad line held no step";

    // No results file at all: said, and the picture stays.
    std::string other = dir + "/bild.png";
    std::ofstream(other, std::ios::binary) << "\x89PNG\r\n";
    EXPECT_FALSE(w->open_file(QString::fromStdString(other)));
    EXPECT_NE(w->status_text().toStdString().find("keine Ergebnisdatei"), std::string::npos);
    EXPECT_TRUE(picture().same_counts(*live));
}

// The rows of a results file after its header, one string each.
std::vector<std::string> rows_of(const std::string& text) {
    std::vector<std::string> rows;
    std::size_t at = text.find("\r\n") + 2;
    // Each row keeps its "\r\n", so rows can be joined again without adding anything. From
    // "h\r\nx\r\ny\r\n" come "x\r\n" and "y\r\n"; a last piece without a line end is left out.
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        rows.push_back(text.substr(at, end + 2 - at));
    return rows;
}

// Builds two files of two runs each, one with the runs in sequence and one with their rows mixed,
// and keeps a copy of the picture after each run. Both files then go through the same checks.
TEST_F(Fehlerbild, AFileOfSeveralRunsShowsTheLastAndOffersTheOthers) {
    open_main();
    sim.preset(5, "000000");
    sim.stick_position(5, 2, '5');
    // An endurance test until the program stops recording mid-run (a killed program writes no
    // summary either), then another endurance test into the same file.
    std::string cut = dir + "/abgebrochen.csv";
    ASSERT_EQ(ProtokollStart(cut.c_str()), 0);
    plan(1, 0, 0, 0.01, 8);
    commit(BOXTEST_DAUERTEST, CB_Dauertest);
    // The timer being on means the test is waiting between two cycles. Stopping there leaves no
    // cycle half done, so the picture and the recorded rows hold the same steps.
    ASSERT_TRUE(QTest::qWaitFor([this] { return picture().cycles().size() >= 3u && timer_on(); }, 3000));
    // Recording stops before the key is pressed; the other way round, the end of the run could
    // still be written to the file.
    ProtokollStop();
    press(Qt::Key_Escape);
    ASSERT_FALSE(picture().running());
    auto killed = std::make_unique<view::FaultPicture>(picture());
    // A second fault makes the next run's counts differ from the first's. If they were equal,
    // showing the wrong run would go unnoticed, which is why the difference is asserted below.
    sim.stick_position(5, 4, '8');
    // The commit only starts the endurance test, which then goes on by timer, so the function
    // waits until the run has ended and the program is idle before it stops recording. An ASSERT
    // in here leaves this function only, not the test.
    auto endurance = [this](const std::string& file, int cycles) {
        ASSERT_EQ(ProtokollStart(file.c_str()), 0);
        plan(1, 0, 0, 0.01, cycles);
        commit(BOXTEST_DAUERTEST, CB_Dauertest);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !picture().running() && idle(); }, 5000));
        ProtokollStop();
    };
    endurance(cut, 2);
    auto after = std::make_unique<view::FaultPicture>(picture());
    ASSERT_FALSE(after->same_counts(*killed));

    // Two programs recording into one file at once: their writers put whole rows into it, a few at a
    // time. Each run is recorded on its own here, then their rows are put together as the writers do.
    sim.preset(5, "000000");
    endurance(dir + "/a.csv", 3);
    auto first = std::make_unique<view::FaultPicture>(picture());
    sim.stick_position(5, 0, '7');
    endurance(dir + "/b.csv", 3);
    auto second = std::make_unique<view::FaultPicture>(picture());
    std::string a = slurp(dir + "/a.csv"), b = slurp(dir + "/b.csv");
    // One header for both; rows_of has left out the headers of the single files.
    std::string both = a.substr(0, a.find("\r\n") + 2);
    std::vector<std::string> from_a = rows_of(a), from_b = rows_of(b);
    // Takes three rows of a, then two of b, until both are used up. Five rows of a and three of b
    // would give a a a b b a a b. The inner limits let the longer one go on alone.
    for (std::size_t i = 0, j = 0; i < from_a.size() || j < from_b.size();) {
        for (int n = 0; n < 3 && i < from_a.size(); ++n)
            both += from_a[i++];
        for (int n = 0; n < 2 && j < from_b.size(); ++n)
            both += from_b[j++];
    }
    std::string together = dir + "/zusammen.csv";
    std::ofstream(together, std::ios::binary) << both;

    // The pictures are held by reference, so the copies above have to outlive the table.
    struct Case {
        const char* name;
        std::string file;
        const view::FaultPicture& earlier;
        const view::FaultPicture& last;
        const char* says;
    } cases[] = {
        {"a run without its summary, then another", cut, *killed, *after,
         "1 anderer Lauf ohne Zusammenfassung"},
        {"two programs at once", together, *first, *second, "stehen ineinander"},
    };
    view::FaultPictureWindow* w = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w->reset_picture();
        ASSERT_TRUE(w->open_file(QString::fromStdString(c.file))) << w->status_text().toStdString();
        std::string told = w->status_text().toStdString();
        // With no choice made, the later run is the one shown.
        EXPECT_TRUE(picture().same_counts(c.last)) << told;
        EXPECT_NE(told.find(std::to_string(c.last.steps()) + " Schritte aus "), std::string::npos) << told;
        EXPECT_NE(told.find("der letzte von 2 Läufen"), std::string::npos) << told;
        EXPECT_NE(told.find(c.says), std::string::npos) << told;
        // The choice "Lauf" lists both by their start; the operator picks the earlier one.
        QComboBox* runs = w->runs();
        // A widget counts as visible only when its window is shown, hence the wait for the window
        // before the loop.
        ASSERT_TRUE(runs->isVisible());
        ASSERT_EQ(runs->count(), 2);
        EXPECT_EQ(runs->currentIndex(), 1);
        EXPECT_TRUE(runs->itemText(0).contains(QString("Dauertest, %1 Schritte").arg(c.earlier.steps())))
            << runs->itemText(0).toStdString();
        // A key press instead of a call, so that the step from entry 1 to entry 0 goes the
        // operator's way and has to load the earlier run.
        QTest::keyClick(runs, Qt::Key_Up);
        EXPECT_EQ(runs->currentIndex(), 0);
        EXPECT_TRUE(picture().same_counts(c.earlier)) << w->status_text().toStdString();
        EXPECT_NE(w->status_text().toStdString().find("Lauf 1 von 2"), std::string::npos)
            << w->status_text().toStdString();
    }
    // A run of the program's own puts the choice away: the picture is no longer the file's.
    plan(1, 0, 0, 0, 1);
    TestLauf();
    // Called directly, so the check does not depend on when the next spaced-out redraw comes.
    w->refresh();
    EXPECT_FALSE(w->runs()->isVisible());
}

// Changes one good recording in three ways, each with its own message. Only the unclosed quote
// still leaves something to load.
TEST_F(Fehlerbild, TheLoadMessageCountsWhatWasLeftOutAndSaysWhyNothingCame) {
    open_main();
    sim.preset(5, "000000");
    sim.stick_position(5, 2, '5');
    std::string file = dir + "/lauf.csv";
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    plan(1, 0, 0, 0, 3);
    TestLauf();
    ProtokollStop();
    // Noted now, because the loads below overwrite the picture it is read from.
    const long steps = static_cast<long>(picture().steps());
    ASSERT_GT(steps, 20);
    std::string text = slurp(file);
    std::string quote = text; // a quote that never closes in the verdict of the third step
    std::size_t third = 0;
    for (int i = 0; i < 3; ++i)
        third = quote.find("\r\n", third) + 2;
    // The + 1 steps over the semicolon, so the quote lands directly before "gleich" and opens that
    // field. Just one step may be lost to it: the rows after it must not be swallowed while the
    // closing quote is looked for.
    quote.insert(quote.find(";gleich;", third) + 1, "\"");
    std::string cr_only = text;
    // Removes the "\n" of each pair and leaves the "\r". The search can go on from the same place,
    // as that "\r" is no longer followed by "\n".
    for (std::size_t at = 0; (at = cr_only.find("\r\n", at)) != std::string::npos;)
        cr_only.erase(at + 1, 1);
    struct Case {
        const char* name;
        std::string text;
        bool loaded;
        long steps;
        const char* says;
    } cases[] = {
        {"an unclosed quote", quote, true, steps - 1, "1 fehlerhafte Zeile ausgelassen: Zeile 4"},
        {"lines that end in CR alone", cr_only, false, 0, "enden mit CR allein"},
        {"the header alone", text.substr(0, text.find("\r\n") + 2), false, 0, "nur die Kopfzeile"},
    };
    view::FaultPictureWindow* w = window();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w->reset_picture();
        std::string path = dir + "/geaendert.csv";
        std::ofstream(path, std::ios::binary) << c.text;
        EXPECT_EQ(w->open_file(QString::fromStdString(path)), c.loaded);
        std::string told = w->status_text().toStdString();
        EXPECT_NE(told.find(c.says), std::string::npos) << told;
        EXPECT_EQ(picture().steps(), c.steps) << told;
        // Both sides are yes or no: the message must give a number of steps when the file was
        // loaded, and must not when it was refused.
        EXPECT_EQ(told.find(std::to_string(c.steps) + " Schritte aus") != std::string::npos, c.loaded)
            << told;
    }
}

TEST_F(Fehlerbild, SavesThePictureAsPngAndCsvAndTheChart) {
    open_main();
    sim.preset(5, "000000");
    sim.stick_position(5, 0, '3');
    plan(1, 0, 0, 0, 2);
    TestLauf();
    view::FaultPictureWindow* w = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QString error;
    QString png = QString::fromStdString(dir + "/bild.png");
    ASSERT_TRUE(w->save_picture(png, &error)) << error.toStdString();
    QImage image(png);
    EXPECT_GT(image.width(), 600);
    EXPECT_GT(image.height(), 200);
    // The numbers go beside the picture under the same name with the ending .csv, although only
    // the .png was asked for.
    EXPECT_EQ(slurp(dir + "/bild.csv"), picture().csv());
    ASSERT_TRUE(w->save_chart(QString::fromStdString(dir + "/diagramm.png"), &error)) << error.toStdString();
    EXPECT_FALSE(QImage(QString::fromStdString(dir + "/diagramm.png")).isNull());
    // A folder that is not there: false, and the message names the file.
    QString nowhere = QString::fromStdString(dir + "/fehlt/bild.png");
    EXPECT_FALSE(w->save_picture(nowhere, &error));
    EXPECT_TRUE(error.contains(nowhere)) << error.toStdString();
}

// A picture is saved into a regular file or a new one, never renamed over or written into a node,
// a folder or the end of a link that leads nowhere; then neither file is saved.
TEST_F(Fehlerbild, SavingNeverReplacesWhatIsNoRegularFile) {
    open_main();
    sim.preset(5, "000000");
    plan(1, 0, 0, 0, 1);
    TestLauf();
    view::FaultPictureWindow* w = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Creating a device node needs rights that a test run may not have, so it is tried once here
    // and the answer decides which cases can run.
    const bool nodes = mknod((dir + "/probe").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
    std::filesystem::remove(dir + "/probe");
    struct Case {
        const char* name;
        const char* file; // bild.png or bild.csv
        const char* kind; // a device node, a dangling link, a link to a folder
        const char* said;
    } cases[] = {
        {"the picture a link to a device node", "bild.png", "device", "a link to a character device"},
        {"the numbers a link to a device node", "bild.csv", "device", "a link to a character device"},
        {"the numbers a device node", "bild.csv", "node", "a character device"},
        {"the picture a dangling link", "bild.png", "dangling", "a link that leads nowhere"},
        {"the numbers a dangling link", "bild.csv", "dangling", "a link that leads nowhere"},
        {"the numbers a link to a folder", "bild.csv", "folder", "a link to a folder"},
    };
    int n = 0;
    std::string left_out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The dangling link and the link to a folder need no device node and run everywhere; the
        // others are noted by name and passed over.
        if (std::string(c.kind) != "dangling" && std::string(c.kind) != "folder" && !nodes) {
            left_out += std::string(" ") + c.name + ";";
            continue;
        }
        // Each case gets a fresh pair, such as "1" and "1-elsewhere": the place saved into, and
        // the place its link points to. Keeping them apart shows a change at either end.
        std::string folder = dir + "/" + std::to_string(++n), elsewhere = folder + "-elsewhere";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(elsewhere);
        std::string place = folder + "/" + c.file;
        std::string kind = c.kind;
        if (kind == "node") {
            ASSERT_EQ(mknod(place.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
        }
        if (kind == "device") {
            ASSERT_EQ(mknod((elsewhere + "/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
        }
        // The dangling target lies in a folder that does not exist either, so nothing could be
        // created through the link.
        if (kind == "device" || kind == "dangling" || kind == "folder")
            std::filesystem::create_symlink(kind == "device"     ? elsewhere + "/zero"
                                            : kind == "dangling" ? elsewhere + "/gone/x"
                                                                 : elsewhere,
                                            place);
        // Taken after the obstacle is in place and before saving, so any new, missing or changed
        // entry shows as a difference.
        std::string before = test::snapshot(folder), before_elsewhere = test::snapshot(elsewhere);
        QString error;
        // The name given is the .png in every case, even where the obstacle is the .csv. A picture
        // that could have been written must then be held back too, and the message has to name the
        // file that stood in the way.
        EXPECT_FALSE(w->save_picture(QString::fromStdString(folder + "/bild.png"), &error));
        EXPECT_TRUE(error.contains(QString::fromStdString(place))) << error.toStdString();
        EXPECT_TRUE(error.contains(c.said)) << error.toStdString();
        EXPECT_EQ(test::snapshot(folder), before) << "neither file saved, the place left as it was";
        EXPECT_EQ(test::snapshot(elsewhere), before_elsewhere);
    }
    // Through a link to a regular file: saved there, the link stays.
    std::filesystem::create_directories(dir + "/linked");
    std::ofstream(dir + "/linked/alt.csv") << "alt";
    std::filesystem::create_symlink(dir + "/linked/alt.csv", dir + "/linked/bild.csv");
    QString error;
    ASSERT_TRUE(w->save_picture(QString::fromStdString(dir + "/linked/bild.png"), &error))
        << error.toStdString();
    // Writing a new file and renaming it over this name would have replaced the link; the numbers
    // have to arrive in alt.csv behind it instead.
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/linked/bild.csv"));
    EXPECT_EQ(slurp(dir + "/linked/alt.csv"), picture().csv());
    // Comes last, so that all cases which can run here have run before the test is reported as
    // skipped.
    if (!left_out.empty())
        GTEST_SKIP() << "mknod is not permitted here, left out:" << left_out;
}

// Stops an endurance test early, so that the cycles done and the cycles planned differ, and then
// checks that the chart's range follows the plan.
TEST_F(Fehlerbild, TheEnduranceChartHasEachCycleThePlannedEndAndZooms) {
    open_main();
    sim.preset(5, "000000");
    sim.stick_position(5, 2, '5');
    plan(1, 0, 0, 0.01, 8);
    view::FaultPictureWindow* w = window();
    w->tabs()->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Stopped by the key between two cycles, after the fourth.
    commit(BOXTEST_DAUERTEST, CB_Dauertest);
    ASSERT_TRUE(QTest::qWaitFor([this] { return picture().cycles().size() >= 4u && timer_on(); }, 3000));
    press(Qt::Key_Escape);
    ASSERT_FALSE(picture().running());
    std::size_t cycles = picture().cycles().size();
    EXPECT_EQ(picture().planned_cycles(), 8);
    for (const auto& c : picture().cycles()) {
        // One pass per cycle sets position 5 of decade 3 once, so one mismatch each.
        EXPECT_EQ(c.mismatches, 1) << "the stuck relay once in every cycle";
        EXPECT_EQ(c.failed, 0);
        EXPECT_GT(c.start, 1.7e9);
    }
    view::CycleChart* chart = w->chart();
    EXPECT_DOUBLE_EQ(chart->first(), 0.5);
    // Each cycle takes up half a unit to either side of its number, so eight planned cycles reach
    // from 0.5 to 8.5, a width of 8. One zoom_in halves that to the 4.0 below.
    EXPECT_DOUBLE_EQ(chart->last(), 8.5) << "the range reaches the planned end";
    EXPECT_EQ(chart->highest_shown(), 1);
    chart->zoom_in();
    EXPECT_TRUE(chart->zoomed());
    EXPECT_DOUBLE_EQ(chart->last() - chart->first(), 4.0);
    // An angle of 120 is one notch of an ordinary mouse wheel, turned away from the user. It has
    // to narrow the range further, below 4.0.
    QWheelEvent wheel(QPointF(100, 100), chart->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &wheel);
    EXPECT_LT(chart->last() - chart->first(), 4.0);
    chart->show_all();
    EXPECT_FALSE(chart->zoomed());
    EXPECT_DOUBLE_EQ(chart->last(), 8.5);
    EXPECT_LE(cycles, 8u);
    QString error;
    ASSERT_TRUE(w->save_chart(QString::fromStdString(dir + "/dauertest.png"), &error));
}

} // namespace
