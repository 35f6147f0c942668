// The results file, read back as a spreadsheet would, beside the simulator's call log; and the
// verdict on the panel.
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/Laufergebnis.h"
#include "app/Protokoll.h"
#include "app/Protokollzeile.h"
#include "tests/support/app_fixture.h"

namespace {

using test::Operator;

// Qt's matcher: GCC 12 warns inside <regex> in the sanitizer build.
bool matches(const std::string& text, const char* pattern) {
    // The pattern is anchored at both ends, so the whole text has to match. Without that, a
    // duration followed by stray characters would still pass.
    QRegularExpression re(QRegularExpression::anchoredPattern(QString::fromUtf8(pattern)));
    return re.match(QString::fromStdString(text)).hasMatch();
}

using Row = std::vector<std::string>;

// A file that does not exist reads as an empty text, so a check for an empty result does not prove
// that the file is there.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits CSV text into rows (CR LF) and fields (";", with double quotes as a spreadsheet reads them).
std::vector<Row> parse(const std::string& text) {
    std::vector<Row> rows;
    Row row;
    std::string field;
    // State that outlives one character: inside quotes, a semicolon or a line end is plain text.
    // For example the record 1;"2;""3" followed by CR LF gives the two fields 1 and 2;"3.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // The doubled quote has to be looked for before the single one. Taken as a closing
            // quote, its first half would end the quoted part and its second half would open a new
            // one, and the quote character itself would be lost.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            row.push_back(field);
            // Fields end at a separator, so a record with 17 semicolons outside quotes gives 18
            // fields, the last one pushed at the line end. Empty fields are kept, which the column
            // numbers rely on.
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
            // Steps over the LF of the pair. A CR or LF on its own is not a row end and goes into
            // the field, where it will make a comparison fail.
            ++i;
        } else {
            field += c;
        }
    }
    // Anything still held here was not followed by CR LF, which means that the last row was cut
    // off.
    EXPECT_TRUE(field.empty() && row.empty()) << "the file ends with a whole row";
    return rows;
}

// The text inside the first pair of quotes of a log line, up to its line end.
std::string quoted_text(const std::string& line) {
    // The log shows a line end as a backslash and a letter, two characters, hence the doubled
    // backslash in the search. A log entry with 111111\r in its quotes gives 111111. A line
    // without a quote or without that mark gives an empty text.
    auto a = line.find('"');
    auto b = line.find("\\r", a + 1);
    return a == std::string::npos || b == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
}

// The recording lives in the program and not in this object, so a test that leaves it on would
// write into the next one. Both SetUp() and TearDown() therefore switch it off. Tests let the
// program run against the simulated bus, then compare rows(), the panel and the call log with one
// another.
class Protokoll : public test::App {
  protected:
    void SetUp() override {
        test::App::SetUp();
        ProtokollStop();
        ProtokollEnde(); // nothing left open by an earlier test
        // mkdtemp() writes the name it chose into this array, so it has to be a writable array and
        // not a pointer to a literal.
        char dir_template[] = "/tmp/protokoll-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
        file = dir + "/lauf.csv";
    }
    void TearDown() override {
        // The recording ends before its directory is deleted; a row written afterwards would find
        // its file gone and bring up a notice.
        ProtokollStop();
        ProtokollEnde();
        // Notices left open are top-level windows of the whole application. One that stayed would
        // be counted by notices() in a later test.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) != nullptr)
                w->close();
        test::App::TearDown();
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // Rows after the header; the header checked on the way.
    std::vector<Row> rows() {
        std::string text = slurp(file);
        // rfind() with position 0 can match at the very start and nowhere else, which makes it a
        // test for a prefix. It is used in this way throughout these tests.
        EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << "byte-order mark first";
        // The three bytes of the mark are cut off, otherwise they would stick to the first
        // heading. On a text shorter than that substr() throws, so rows() should be called once
        // the header has been written.
        auto all = parse(text.substr(3));
        EXPECT_FALSE(all.empty());
        if (all.empty())
            return {};
        EXPECT_EQ(all[0][0], "Zeit");
        // Runs over the header too. A field that lost its quotes, or a row written in part,
        // changes the number of fields and is found here, whichever test calls rows().
        for (const auto& r : all)
            EXPECT_EQ(r.size(), static_cast<std::size_t>(SPALTEN)) << r[0];
        return std::vector<Row>(all.begin() + 1, all.end());
    }
    // The notices the recording has shown.
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        // Walks the open windows, because the recording's notices do not stop the program and are
        // still there when the run is over. A closed box is no longer visible and does not count.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                if (box->windowTitle() == "Aufzeichnung")
                    out.push_back(box->text().toStdString());
        return out;
    }
    // Runs `f` when the decade receives its n-th message.
    void at_write(int n, std::function<void()> f) {
        // The observer runs before the program has counted or recorded that step, so what `f` does
        // takes effect for the row of message n itself. The count is kept in `writes` and is not
        // reset here: a test that uses this in a loop must set it to 0 for each pass.
        gpib::set_call_observer([this, n, f](std::string_view line) {
            if (line.rfind("ibwrt", 0) == 0 && ++writes == n)
                f();
        });
    }
    int colour(int control, int attr) {
        // Starts at -1, which is not a valid colour, so an attribute that was not filled in cannot
        // pass for black.
        int v = -1;
        GetCtrlAttribute(boxtest, control, attr, &v);
        return v;
    }
    int mismatches_shown() {
        // Reads the count into an int, which tops out at 2147483647 for larger counts. A test that
        // goes beyond this has to read the control into a long long.
        int v = -1;
        GetCtrlVal(boxtest, BOXTEST_ABWEICHUNGEN, &v);
        return v;
    }
    std::string dir, file;
    int writes = 0;
};

TEST_F(Protokoll, RowsOfAModeOneRunMatchTheCallLogOneByOne) {
    open_main();
    sim.preset(5, "123456"); // the run begins with its pre-set
    plan(1, 0, 0, 0, 1);
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    TestLauf(); // still recording: the summary waits until the run's rows are in the file

    // Each write, and the read that follows it, as the bus saw them.
    std::vector<std::pair<std::string, std::string>> transfers;
    // A read is joined to the latest write as long as that one has no reading yet. Reads before
    // the first write and further reads after the same write are passed over, so each pair is one
    // step.
    for (const auto& line : sim.log()) {
        if (line.rfind("ibwrt", 0) == 0)
            transfers.push_back({quoted_text(line), ""});
        else if (line.rfind("ibrd", 0) == 0 && !transfers.empty() && transfers.back().second.empty())
            transfers.back().second = quoted_text(line);
    }
    // Ten steps take the decades from 1 up to A, and the pre-set comes before them. It is written
    // because the box stands at 123456; tests that begin at 000000 get ten steps.
    ASSERT_EQ(transfers.size(), 11u);
    auto got = rows();
    ASSERT_EQ(got.size(), 12u) << "eleven steps and the summary";
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        const Row& r = got[i];
        EXPECT_EQ(r[SP_AKTIVITAET], "Testlauf");
        EXPECT_EQ(r[SP_TESTART], "1");
        EXPECT_EQ(r[SP_ZYKLUS], "1");
        // Steps are numbered from 1, and the pre-set is step 1 like any other exchange.
        EXPECT_EQ(r[SP_SCHRITT], std::to_string(i + 1));
        EXPECT_EQ(r[SP_GESENDET], transfers[i].first) << i;
        EXPECT_EQ(r[SP_GELESEN], transfers[i].second) << i;
        EXPECT_EQ(r[SP_STATUS_SENDEN], "0");
        EXPECT_EQ(r[SP_STATUS_LESEN], "0");
        EXPECT_EQ(r[SP_ERGEBNIS], "gleich");
        EXPECT_EQ(r[SP_ANTWORT], "");
    }
    // The summary follows the steps directly, so the last row is the place to look for the counts
    // of the run.
    const Row& sum = got.back();
    EXPECT_EQ(sum[SP_ERGEBNIS], "Zusammenfassung");
    EXPECT_EQ(sum[SP_SCHRITTE], "11");
    EXPECT_EQ(sum[SP_ABWEICHUNGEN], "0");
    EXPECT_EQ(sum[SP_FEHLER], "0");
    EXPECT_EQ(sum[SP_ENDE], "alle Zyklen durchlaufen");
    EXPECT_EQ(text_of(BOXTEST_PRUEFUNG), "gleich");
}

TEST_F(Protokoll, AStuckPositionIsAMismatchRowAndMarkedOnThePanel) {
    // The verdict and its colours belong to the panel and must not depend on the recording, so the
    // same run is made with it and without it.
    for (bool recording : {true, false}) {
        restart();
        open_main();
        sim.preset(5, "000000");
        // Decades are numbered from 0, so 2 is the third. It stays at 0: 111111 reads back as
        // 110111 and the last step, AAAAAA, as AA0AAA. As 0 is never sent in this run, each of the
        // ten steps is a mismatch.
        sim.stick(5, 2); // the third decade stays at 0
        plan(1, 0, 0, 0, 1);
        if (recording) {
            // The recording appends to an existing file, so one left from an earlier pass would
            // add its rows to the count.
            std::remove(file.c_str());
            ASSERT_EQ(ProtokollStart(file.c_str()), 0);
        }
        TestLauf();
        EXPECT_EQ(text_of(BOXTEST_READSTRING), "AA0AAA") << "the display keeps its value";
        EXPECT_EQ(text_of(BOXTEST_PRUEFUNG), "ABWEICHUNG");
        EXPECT_EQ(colour(BOXTEST_READSTRING, ATTR_TEXT_BGCOLOR), VAL_LT_RED);
        EXPECT_EQ(colour(BOXTEST_PRUEFUNG, ATTR_TEXT_BGCOLOR), VAL_RED);
        EXPECT_EQ(mismatches_shown(), 10);
        if (!recording)
            continue;
        ProtokollStop();
        auto got = rows();
        ASSERT_EQ(got.size(), 11u);
        EXPECT_EQ(got[0][SP_GESENDET], "111111");
        EXPECT_EQ(got[0][SP_GELESEN], "110111");
        EXPECT_EQ(got[0][SP_ERGEBNIS], "Abweichung");
        EXPECT_EQ(got.back()[SP_ABWEICHUNGEN], "10");
    }
    // The next run that reads back what it wrote clears the mark and the count.
    restart();
    open_main();
    plan(1, 0, 0, 0, 1);
    TestLauf();
    EXPECT_EQ(text_of(BOXTEST_PRUEFUNG), "gleich");
    EXPECT_EQ(colour(BOXTEST_READSTRING, ATTR_TEXT_BGCOLOR), VAL_WHITE);
    EXPECT_EQ(mismatches_shown(), 0);
}

// The counts go past 2^31 without wrapping: in the rows, the summary and the panel.
TEST_F(Protokoll, CountsGoPastTwoToTheThirtyFirst) {
    // This is 2147483645. The first two steps bring the counts to 2147483647, the largest int, and
    // the third is the first to go beyond it. After ten steps they stand at 2147483655.
    const long long below = (1LL << 31) - 3;
    open_main();
    sim.preset(5, "000000");
    sim.stick(5, 2); // every step after the pre-set is a mismatch
    plan(1, 0, 0, 0, 1);
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    // At the first write no step is counted yet: the run's counts start just below 2^31.
    at_write(1, [below] { ProtokollZaehlerVorstellen(below, below, below); });
    TestLauf();
    gpib::set_call_observer(nullptr);
    // The type of the variable decides what is returned: a long long gets the full count, while
    // the int in mismatches_shown() gets its largest value.
    long long shown = -1;
    GetCtrlVal(boxtest, BOXTEST_ABWEICHUNGEN, &shown);
    EXPECT_EQ(shown, below + 10);
    EXPECT_EQ(mismatches_shown(), 2147483647) << "an int asked for a larger count gets its largest value";
    auto* label = qobject_cast<QLabel*>(ui_testing::control_widget(boxtest, BOXTEST_ABWEICHUNGEN));
    ASSERT_NE(label, nullptr);
    // The label may be brought up to date a little after the value has changed, so its text is
    // waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->text().toStdString() == std::to_string(below + 10); }))
        << label->text().toStdString();

    // A continuous reading numbers its reads on past 2^31 as well.
    Taste = 0;
    int reads = 0;
    gpib::set_call_observer([&reads, below](std::string_view line) {
        if (line.rfind("ibrd", 0) != 0)
            return;
        // The increment happens in the test itself. At the first read the count of reads is set to
        // just below 2^31, before that read is counted; from then on the second branch sees the
        // number already raised, so 5 there is the fifth read. Five reads give below + 5 in the
        // summary.
        if (reads++ == 0)
            ProtokollZaehlerVorstellen(below, 0, 0);
        else if (reads == 5)
            Taste = VAL_ESC_VKEY;
    });
    CB_Lesen(boxtest, BOXTEST_LESEN, EVENT_COMMIT, nullptr, 0, 0);
    gpib::set_call_observer(nullptr);
    ProtokollStop();

    auto got = rows();
    // The reading stays the same through all five reads, and a continuous reading records a row
    // when the value changes, so there is one row for it.
    ASSERT_EQ(got.size(), 13u) << "ten steps, the summary, one reading and its summary";
    EXPECT_EQ(got[9][SP_SCHRITT], std::to_string(below + 10)) << "the steps are numbered on past 2^31";
    const Row& sum = got[10];
    EXPECT_EQ(sum[SP_ERGEBNIS], "Zusammenfassung");
    EXPECT_EQ(sum[SP_SCHRITTE], std::to_string(below + 10));
    EXPECT_EQ(sum[SP_ABWEICHUNGEN], std::to_string(below + 10));
    EXPECT_EQ(sum[SP_FEHLER], std::to_string(below));
    EXPECT_EQ(got[11][SP_SCHRITT], std::to_string(below + 1)) << "the first read after the counts were set";
    EXPECT_EQ(got[12][SP_SCHRITTE], std::to_string(below + 5));
}

TEST_F(Protokoll, AFailedWriteHasItsRowWithTheOperatorsAnswer) {
    // "Nein" in the error report goes on with the remaining steps, "Ja" ends the run after the
    // failed one. In both cases one transfer failed, and the summary has to say so.
    struct Case {
        const char* answer;
        std::size_t step_rows;
        const char* end;
    } cases[] = {{"Nein", 10, "alle Zyklen durchlaufen"}, {"Ja", 1, "Ja im Fehlerbericht"}};
    for (auto c : cases) {
        SCOPED_TRACE(c.answer);
        restart();
        open_main();
        std::remove(file.c_str());
        sim.preset(5, "000000");
        plan(1, 0, 0, 0, 1);
        // The box stands at 000000, so no pre-set comes first and the next write is the one that
        // sends 111111.
        sim.fail_next("ibwrt"); // the first loop step
        Operator op;
        op.will(Operator::click(c.answer));
        ASSERT_EQ(ProtokollStart(file.c_str()), 0);
        TestLauf();
        ProtokollStop();
        ASSERT_EQ(op.seen.size(), 1u) << c.answer;
        auto got = rows();
        // The step rows and the summary. No extra row is written for the question: the answer
        // stands in the row of the failed step.
        ASSERT_EQ(got.size(), c.step_rows + 1) << c.answer;
        EXPECT_EQ(got[0][SP_GESENDET], "111111");
        EXPECT_NE(got[0][SP_STATUS_SENDEN], "0");
        EXPECT_EQ(got[0][SP_ERGEBNIS], "Übertragungsfehler");
        EXPECT_EQ(got[0][SP_ANTWORT], c.answer);
        EXPECT_EQ(got.back()[SP_FEHLER], "1");
        EXPECT_EQ(got.back()[SP_ENDE], c.end);
    }
}

// A write that moved only part of the message left the decade where it was: that is the bus's
// failure, reported as one, never a mismatch blamed on the decade.
TEST_F(Protokoll, AShortWriteIsATransferFailureNotAMismatch) {
    open_main();
    sim.preset(5, "000000");
    plan(1, 0, 0, 0, 1);
    // One write to address 5 is cut short. The box still holds 000000, so comparing it with 111111
    // would look like a mismatch; the status of the write has to be judged before the reading.
    sim.short_writes(5, 1); // the first loop step
    Operator op;
    op.will(Operator::click("Ja"));
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    TestLauf();
    ProtokollStop();
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].title, "IEC-Bus Fehler");
    auto got = rows();
    ASSERT_EQ(got.size(), 2u) << "the step and the summary";
    EXPECT_EQ(got[0][SP_GESENDET], "111111");
    // The short write has a status of its own in the row, although the bus call itself did not
    // report a failure in the usual way that fail_next() brings about.
    EXPECT_EQ(got[0][SP_STATUS_SENDEN], std::to_string(KV_ERR_WRITE));
    EXPECT_EQ(got[0][SP_ERGEBNIS], "Übertragungsfehler");
    EXPECT_EQ(got[0][SP_ANTWORT], "Ja");
    EXPECT_EQ(got[1][SP_ABWEICHUNGEN], "0");
    EXPECT_EQ(got[1][SP_FEHLER], "1");
    EXPECT_EQ(text_of(BOXTEST_PRUEFUNG), "Busfehler");
}

// A row of a failed read claims no reading: its field stays empty, whatever the read-back buffer held.
TEST_F(Protokoll, AFailedReadLeavesTheReadingEmpty) {
    // Three activities that read the box by different ways through the program, each with one read
    // that times out. The run is a function so that each case can set its panel and its abort key.
    struct Case {
        const char* activity;
        std::function<void()> run;
    } cases[] = {
        {"Testlauf",
         [this] {
             plan(1, 0, 0, 0, 1);
             TestLauf();
         }},
        {"Senden und lesen", [this] { commit(BOXTEST_SETBOX, CB_SetBox); }},
        {"Dauernd lesen",
         [this] {
             Taste = 0;
             int reads = 0;
             // The observer holds a reference to the local count, so it has to be taken off before
             // this function returns, which the last line does. The key is set at the third read,
             // so the reading has gone on past the failed one.
             gpib::set_call_observer([&reads](std::string_view line) {
                 if (line.rfind("ibrd", 0) == 0 && ++reads == 3)
                     Taste = VAL_ESC_VKEY;
             });
             commit(BOXTEST_LESEN, CB_Lesen);
             gpib::set_call_observer(nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.activity);
        restart();
        open_main();
        std::remove(file.c_str());
        sim.preset(5, "555555");
        SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "555555");
        ASSERT_EQ(ProtokollStart(file.c_str()), 0);
        // Puts a plausible value where the program keeps its last reading. A row built from that
        // buffer without a look at the status would show 444444.
        std::strcpy(ReadString, "444444"); // what an earlier read left
        if (std::string(c.activity) == "Testlauf") {
            // The pre-set reads; the first loop step's read times out.
            at_call("ibrd", 2, [this] { sim.read_timeouts(5, 1); });
        } else {
            // Outside a test run there is no pre-set to let pass, so the very first read is the
            // one that fails.
            sim.read_timeouts(5, 1);
        }
        Operator op;
        op.otherwise(Operator::click("Nein"));
        c.run();
        gpib::set_call_observer(nullptr);
        ProtokollStop();
        auto got = rows();
        int failed = 0;
        for (const Row& r : got) {
            if (r[SP_ERGEBNIS] != "Übertragungsfehler")
                continue;
            ++failed;
            EXPECT_NE(r[SP_STATUS_LESEN], "0");
            EXPECT_EQ(r[SP_GELESEN], "") << "a failed read claims no reading";
        }
        // Exactly one: the row of the failed read is there, and the reads after it are recorded as
        // normal again.
        EXPECT_EQ(failed, 1);
    }
}

TEST_F(Protokoll, ARunEndedByTheKeyHasItsQuestionAndSummary) {
    open_main();
    sim.preset(5, "000000");
    plan(1, 0, 1.0, 0, 2);
    on_slice = [this](int n) {
        // A dwell of 1.0 second is ten slices. Slices 1 to 10 belong to the first step, 11 to 20
        // to the second, so slice 25 is in the middle of the third.
        if (n == 25) // in the dwell of the third step
            QTimer::singleShot(0, [this] { press(Qt::Key_Escape); });
    };
    Operator op;
    op.will(Operator::click("Ja"));
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    TestLauf();
    ProtokollStop();
    auto got = rows();
    // The question has a row of its own here, unlike a failed transfer. It carries the number of
    // the step that would have come next, 4, while the summary counts the 3 that were made.
    ASSERT_EQ(got.size(), 5u) << "three steps, the question, the summary";
    EXPECT_EQ(got[3][SP_ERGEBNIS], "Testlauf beenden ?");
    EXPECT_EQ(got[3][SP_SCHRITT], "4") << "asked before the fourth step";
    EXPECT_EQ(got[3][SP_ANTWORT], "Ja");
    EXPECT_EQ(got[4][SP_ERGEBNIS], "Zusammenfassung");
    EXPECT_EQ(got[4][SP_SCHRITTE], "3");
    EXPECT_EQ(got[4][SP_ENDE], "vom Bediener beendet");
    std::string duration = got[4][SP_DAUER];
    // The decimal sign is a comma with exactly three digits after it, the form a German
    // spreadsheet reads as a number.
    EXPECT_TRUE(matches(duration, "[0-9]+,[0-9]{3}")) << duration;
}

TEST_F(Protokoll, AnEnduranceTestStoppedBetweenCyclesHasItsSummary) {
    open_main();
    // Mode 4 switches between two settings, so a cycle has two steps. With a pause of 30 seconds
    // the test is sure to be between cycles when commit() returns.
    plan(4, 0, 0, 30, 5);
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    commit(BOXTEST_DAUERTEST, CB_Dauertest);
    // Nothing is running at this moment, so the key ends the test without a question: there are
    // two steps and a summary, but no row for an answer.
    press(Qt::Key_Escape);
    ProtokollStop();
    auto got = rows();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0][SP_AKTIVITAET], "Dauertest");
    EXPECT_EQ(got[0][SP_TESTART], "4");
    EXPECT_EQ(got[1][SP_SCHRITT], "2");
    EXPECT_EQ(got[2][SP_ENDE], "vom Bediener beendet (Taste zwischen den Zyklen)");
    EXPECT_EQ(got[2][SP_ZYKLUS], "1");
}

TEST_F(Protokoll, ASearchBetweenEnduranceCyclesEndsItsRecord) {
    open_main();
    plan(4, 0, 0, 30, 5);
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    commit(BOXTEST_DAUERTEST, CB_Dauertest);
    Operator op;
    // The search may bring up popups of its own; Return closes them so that the menu action can
    // come back.
    op.otherwise(Operator::key(Qt::Key_Return));
    ui_testing::menu_action(boxtest, MENUBAR_SUCHEN)->trigger();
    ProtokollStop();
    auto got = rows();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2][SP_ERGEBNIS], "Zusammenfassung");
    EXPECT_EQ(got[2][SP_ENDE], "durch Suchlauf oder Dekadenwahl beendet");
}

TEST_F(Protokoll, EveryCycleOfAnEnduranceTestHasItsRows) {
    open_main();
    plan(4, 0, 0, 0.05, 2);
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    commit(BOXTEST_DAUERTEST, CB_Dauertest);
    // The second cycle is started by a timer, so the event loop has to run. Four messages alone
    // are not enough to wait for: the timer must be off as well, which shows that the test has
    // ended.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return received().size() == 4u && attribute(BOXTEST_TIMER, ATTR_ENABLED) == 0; }, 2000));
    ProtokollStop();
    auto got = rows();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1][SP_ZYKLUS], "1");
    EXPECT_EQ(got[2][SP_ZYKLUS], "2");
    // The step number starts again at 1 with each cycle, while the summary adds up both cycles and
    // gives 4.
    EXPECT_EQ(got[2][SP_SCHRITT], "1");
    EXPECT_EQ(got[4][SP_ENDE], "alle Zyklen durchlaufen");
    EXPECT_EQ(got[4][SP_SCHRITTE], "4");
}

TEST_F(Protokoll, AnExistingFileIsAppendedToWithOneHeader) {
    open_main();
    plan(4, 0, 0, 0, 1);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(ProtokollStart(file.c_str()), 0);
        TestLauf();
        ProtokollStop();
    }
    std::string text = slurp(file);
    // Position 3 is right behind the three bytes of the mark. The second search starts one place
    // further on, so it can find only a second header.
    EXPECT_EQ(text.find("Zeit;"), 3u);
    EXPECT_EQ(text.find("Zeit;", 4), std::string::npos) << "header once";
    EXPECT_EQ(text.find("\xEF\xBB\xBF", 1), std::string::npos) << "byte-order mark once";
    EXPECT_EQ(rows().size(), 6u) << "two steps and a summary per run";

    // A file the program did not write keeps what it held.
    std::string other = dir + "/eigene.csv";
    std::ofstream(other) << "Eigene Zeile;1\r\n";
    // The first line is not that of a results file, so the rows are appended below it. The header
    // is left out, because in the middle of a file it would be read as a row.
    ASSERT_EQ(ProtokollStart(other.c_str()), 0);
    TestLauf();
    ProtokollStop();
    std::string kept = slurp(other);
    EXPECT_EQ(kept.rfind("Eigene Zeile;1\r\n", 0), 0u);
    EXPECT_EQ(kept.find("Zeit;"), std::string::npos) << "no header inside an existing file";

    // A results file of another version, with other columns, is not appended to: its rows would not fit.
    std::string older = dir + "/aelter.csv";
    const std::string old_text =
        "\xEF\xBB\xBFZeit;Aktivität;Testart;Zyklus\r\n2026-01-01T00:00:00.000+01:00;Testlauf;1;1\r\n";
    std::ofstream(older, std::ios::binary) << old_text;
    // This file begins like a results file but has four columns. The start is refused before
    // anything is written, which the comparison with old_text at the end confirms.
    EXPECT_EQ(ProtokollStart(older.c_str()), -1);
    EXPECT_FALSE(ProtokollAktiv());
    auto seen = notices();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("andere Spalten"), std::string::npos) << seen[0];
    EXPECT_EQ(slurp(older), old_text) << "left as it was";
}

TEST_F(Protokoll, AFileThatCannotBeOpenedIsNamedAndTheRunGoesOn) {
    std::ofstream(dir + "/datei") << "x";
    std::string pipe = dir + "/leitung";
    // Nobody opens the reading end. The start has to come back with an error instead of waiting
    // for a reader, or the test would hang here.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        // More than one text where the system may give either reason; one of them in the notice is
        // enough.
        std::vector<std::string> causes;
    };
    std::vector<Case> cases = {
        {"parent is a file", dir + "/datei/lauf.csv", {"ein Teil des Pfades ist kein Verzeichnis"}},
        // sysfs refuses new files even to root (read-only directories do not).
        {"no permission",
         "/sys/ohmstaffel-protokoll.csv",
         {"keine Berechtigung", "Datenträger ist schreibgeschützt"}},
        {"a directory", dir, {"das ist ein Verzeichnis"}},
        {"a pipe nobody reads", pipe, {"niemand liest"}},
    };
    std::string read_only = dir + "/nur-lesen.csv";
    if (geteuid() != 0) { // permission bits do not stop root
        std::ofstream(read_only) << "x";
        chmod(read_only.c_str(), 0444);
        // Added at run time, since a check as root would find the file writable and the case would
        // fail.
        cases.push_back({"read-only file", read_only, {"keine Berechtigung"}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        plan(4, 0, 0, 0, 1);
        EXPECT_EQ(ProtokollStart(c.path.c_str()), -1) << c.name;
        EXPECT_FALSE(ProtokollAktiv());
        EXPECT_EQ(attribute(BOXTEST_PROTOKOLL, ATTR_VISIBLE), 0);
        auto seen = notices();
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_NE(seen[0].find(c.path), std::string::npos) << seen[0];
        bool named = false;
        for (const auto& cause : c.causes)
            named = named || seen[0].find(cause) != std::string::npos;
        EXPECT_TRUE(named) << c.name << ": " << seen[0];
        // The run is made although the recording could not start. Mode 4 with one cycle sends two
        // messages, and both have to reach the box.
        TestLauf();
        EXPECT_EQ(received().size(), 2u) << c.name;
        // The notice of this case has to be gone before the next, which expects to find exactly
        // one.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) != nullptr)
                w->close();
    }
}

TEST_F(Protokoll, AWriteThatFailsStopsTheRecordingNotTheRun) {
    rlimit old_limit{};
    // The limit holds for the whole process and not for one file, so the old one is kept to be put
    // back after each run.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct Case {
        const char* name;
        const char* cause;
    } cases[] = {{"disk full", "Datenträger voll"}, {"file removed", "entfernt"},
                 {"file cut short", "gekürzt"},     {"file cut to half", "gekürzt"},
                 {"file too large", "zu groß"},     {"reader gone", "niemand liest mehr aus dieser Leitung"}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        writes = 0;
        sim.preset(5, "000000");
        plan(1, 0, 0, 0, 1);
        std::string path = file;
        int reader = -1;
        std::string kept; // what a cut to half leaves of the file
        if (std::string(c.name) == "disk full") {
            path = "/dev/full"; // opens, and every write finds no space
            // Switched on in the middle of the run. The result is not checked here, because the
            // header may already meet the full device; what counts is the notice and that the run
            // goes on.
            at_write(3, [path] { ProtokollStart(path.c_str()); });
        } else if (std::string(c.name) == "reader gone") {
            // Rows go into a pipe until its reader leaves in the middle of the run.
            path = dir + "/leitung";
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            // Without O_NONBLOCK this open would wait for a writer. It must come before
            // ProtokollStart(), which refuses a pipe that nobody reads.
            reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            ASSERT_EQ(ProtokollStart(path.c_str()), 0);
            at_write(3, [&reader] {
                close(reader);
                // Marks the descriptor as closed, so that the clean-up after the run does not
                // close the same number a second time.
                reader = -1;
            });
        } else if (std::string(c.name) == "file too large") {
            // A size limit a little above the header: the write that crosses it is taken back whole.
            std::remove(file.c_str());
            ASSERT_EQ(ProtokollStart(file.c_str()), 0);
            struct stat st {};
            ASSERT_EQ(stat(file.c_str(), &st), 0);
            // Counted from the real size of the header, so the limit keeps its distance if a
            // heading changes. The hard limit stays as it was; a process without privileges could
            // not raise it again.
            rlimit small{static_cast<rlim_t>(st.st_size) + 100, old_limit.rlim_max};
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        } else if (std::string(c.name) == "file cut to half") {
            std::remove(file.c_str());
            ASSERT_EQ(ProtokollStart(file.c_str()), 0);
            at_write(3, [this, &kept] {
                // Under the file's lock, so that no write of the recording's is half done at the cut.
                int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                // flock() is a lock by agreement: it holds back a writer that asks for the same
                // lock, and no other. It is released when this descriptor is closed, so the close
                // must come after the cut.
                ASSERT_EQ(flock(fd, LOCK_EX), 0);
                std::string held = slurp(file);
                // Half of what the file holds at this moment, which may end inside a row. The text
                // is kept outside the observer, so that after the run the file can be compared
                // with it byte for byte.
                kept = held.substr(0, held.size() / 2);
                EXPECT_FALSE(kept.empty());
                EXPECT_EQ(ftruncate(fd, static_cast<off_t>(kept.size())), 0);
                close(fd); // and the lock with it
            });
        } else {
            std::remove(file.c_str());
            ASSERT_EQ(ProtokollStart(file.c_str()), 0);
            bool cut = std::string(c.name) == "file cut short";
            at_write(3, [this, cut] {
                if (cut)
                    EXPECT_EQ(truncate(file.c_str(), 0), 0); // ": > lauf.csv"
                else
                    std::remove(file.c_str());
            });
        }
        TestLauf();
        // Put back before the checks, since a failed ASSERT leaves the test at once and would
        // leave the small limit to the tests that follow.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        gpib::set_call_observer(nullptr);
        if (reader >= 0)
            close(reader);
        // From 000000 the run sends 111111 to AAAAAA, ten messages. Fewer would mean that the lost
        // file had stopped the run.
        EXPECT_EQ(received().size(), 10u) << c.name << ": the run went on";
        EXPECT_FALSE(ProtokollAktiv()) << c.name;
        auto seen = notices();
        // One notice for the whole run: after the first failure the recording is off, so the later
        // steps do not try the file again.
        ASSERT_EQ(seen.size(), 1u) << c.name << ": one popup";
        EXPECT_NE(seen[0].find(path), std::string::npos) << seen[0];
        EXPECT_NE(seen[0].find(c.cause), std::string::npos) << seen[0];
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) != nullptr)
                w->close();
        if (std::string(c.name) == "file too large") {
            // rows() passes over the header, and it also fails if the file ends in part of a row,
            // so an empty result shows that the write was undone completely.
            EXPECT_TRUE(rows().empty()) << "the header, and no part of a row";
        } else if (std::string(c.name) == "file cut short") {
            EXPECT_EQ(slurp(file), "") << "no row after the cut, none without its header";
        } else if (std::string(c.name) == "file cut to half") {
            EXPECT_EQ(slurp(file), kept) << "no row after the cut";
        }
    }
}

TEST_F(Protokoll, RecordingSwitchedOnAndOffInTheMiddleOfARun) {
    open_main();
    sim.preset(5, "000000");
    plan(1, 0, 0, 0, 1);
    gpib::set_call_observer([this](std::string_view line) {
        if (line.rfind("ibwrt", 0) != 0)
            return;
        ++writes;
        // The observer comes before the row of its step, so starting at write 4 includes step 4,
        // and stopping at write 8 leaves step 8 out. No summary is written either, because the
        // recording is off when the run ends.
        if (writes == 4)
            ProtokollStart(file.c_str());
        if (writes == 8)
            ProtokollStop();
    });
    TestLauf();
    auto got = rows();
    ASSERT_EQ(got.size(), 4u) << "the steps written while it was on: 4 to 7";
    EXPECT_EQ(got.front()[SP_GESENDET], "444444");
    EXPECT_EQ(got.back()[SP_GESENDET], "777777");
    EXPECT_EQ(received().size(), 10u);

    // On again in the middle: the summary still counts the whole run.
    writes = 0;
    // The first run left the box at AAAAAA. Back at 000000 there is no pre-set, and write 6 is
    // again the step that sends 666666.
    sim.preset(5, "000000");
    std::remove(file.c_str());
    gpib::set_call_observer([this](std::string_view line) {
        if (line.rfind("ibwrt", 0) == 0 && ++writes == 6)
            ProtokollStart(file.c_str());
    });
    TestLauf();
    ProtokollStop();
    got = rows();
    // Steps 6 to 10 and the summary. The steps are counted whether or not they are recorded, so
    // the summary says 10 with five step rows above it.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got.back()[SP_SCHRITTE], "10");
}

TEST_F(Protokoll, FormatAndQuoting) {
    open_main();
    plan(1, 0, 0, 0, 1);
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    EXPECT_EQ(attribute(BOXTEST_PROTOKOLL, ATTR_VISIBLE), 1);
    EXPECT_NE(text_of(BOXTEST_PROTOKOLL).find("lauf.csv"), std::string::npos)
        << "the panel shows where it goes";
    // Holds both characters that force quotes, the separator and the quote itself. In the file it
    // becomes "1;""2", which parse() must turn back into what was sent.
    SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "1;\"2");
    commit(BOXTEST_SENDEN, CB_Senden);
    // Typed with a small letter, sent with a capital one. The row has to show what went over the
    // bus, or it would not agree with the reading.
    SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "12a456");
    commit(BOXTEST_SETBOX, CB_SetBox);
    ProtokollStop();
    EXPECT_EQ(attribute(BOXTEST_PROTOKOLL, ATTR_VISIBLE), 0);

    std::string text = slurp(file);
    EXPECT_NE(text.find(";\"1;\"\"2\";"), std::string::npos) << "quoted, inner quote doubled: " << text;
    // Compared in full and in order, because the SP_ numbers the tests use are positions in this
    // list. A heading moved here without its number would put values under the wrong title.
    auto header = parse(text.substr(3)).at(0);
    EXPECT_EQ(header,
              (Row{"Zeit", "UTC-Versatz", "Aktivität", "Testart", "Testart (Name)", "Zyklus", "Schritt",
                   "Einstellung gesendet", "Einstellung gelesen", "Status Senden", "Status Lesen", "Ergebnis",
                   "Antwort", "Schritte", "Abweichungen", "Fehlerhafte Übertragungen", "Dauer [s]", "Ende"}));
    auto got = rows();
    // Manual actions give one row each and no summary, since there is no run to sum up.
    ASSERT_EQ(got.size(), 2u);
    // Local date and time with a decimal comma before the milliseconds; the offset in its own column.
    const char* local = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3}";
    for (const auto& r : got) {
        EXPECT_TRUE(matches(r[SP_ZEIT], local)) << r[SP_ZEIT];
        EXPECT_TRUE(matches(r[SP_VERSATZ], "UTC[+-][0-9]{2}:[0-9]{2}")) << r[SP_VERSATZ];
    }
    EXPECT_EQ(got[0][SP_AKTIVITAET], "Senden");
    EXPECT_EQ(got[0][SP_GESENDET], "1;\"2");
    EXPECT_EQ(got[0][SP_GELESEN], "");
    EXPECT_EQ(got[1][SP_AKTIVITAET], "Senden und lesen");
    EXPECT_EQ(got[1][SP_GESENDET], "12A456");
    EXPECT_EQ(got[1][SP_GELESEN], "12A456");
    EXPECT_EQ(got[1][SP_ERGEBNIS], "gleich");
}

TEST_F(Protokoll, StepRowsQuoteWhatNeedsItAndKeepTheirColumns) {
    open_main();
    Select = 2; // the mode the run took from the panel
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    // The functions are called directly, in the order a run calls them: name the activity, begin a
    // cycle, one call per step, then the end, which writes the summary. This allows readings that
    // the simulated box would not give.
    ProtokollLauf("Testlauf");
    ProtokollZyklus();
    // A read-back that needs quotes beside plain ones; a long one is cut as every field is.
    std::string long_text(80, '7');
    ProtokollSchritt("111111", "111111", 0, 0);
    ProtokollSchritt("222222", "2;\"2", 0, 0);
    ProtokollSchritt("333333", long_text.c_str(), 0, 0);
    ProtokollEnde();
    std::string text = slurp(file);
    // Six empty fields follow the verdict, from the answer to the end of the run. Looked up in the
    // raw text, because parse() would hide a field that was quoted without need.
    EXPECT_NE(text.find(";222222;\"2;\"\"2\";0;0;Abweichung;;;;;;\r\n"), std::string::npos) << text;
    auto got = rows();
    ASSERT_EQ(got.size(), 4u);
    const char* read[] = {"111111", "2;\"2", nullptr};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i][SP_AKTIVITAET], "Testlauf");
        EXPECT_EQ(got[i][SP_TESTART], "2");
        EXPECT_EQ(got[i][SP_ZYKLUS], "1");
        EXPECT_EQ(got[i][SP_SCHRITT], std::to_string(i + 1));
        EXPECT_EQ(got[i][SP_GESENDET], std::string(6, static_cast<char>('1' + i)));
        // A field holds at most 63 characters, so the 80 sevens come back as 63. The cut must not
        // take the separator with it, which the columns checked next would show.
        EXPECT_EQ(got[i][SP_GELESEN], read[i] != nullptr ? read[i] : long_text.substr(0, 63)) << i;
        EXPECT_EQ(got[i][SP_STATUS_SENDEN], "0");
        EXPECT_EQ(got[i][SP_STATUS_LESEN], "0");
        EXPECT_EQ(got[i][SP_ERGEBNIS], i == 0 ? "gleich" : "Abweichung");
        // From the answer on, the columns belong to questions and summaries; in a step row they
        // stay empty.
        for (int c = SP_ANTWORT; c < SPALTEN; ++c)
            EXPECT_EQ(got[i][c], "") << i << " column " << c;
    }
    EXPECT_EQ(got[3][SP_SCHRITTE], "3");
    EXPECT_EQ(got[3][SP_ABWEICHUNGEN], "2");
}

TEST_F(Protokoll, ContinuousReadingWritesChangesAndItsEnd) {
    open_main();
    sim.preset(5, "111111");
    int reads = 0;
    gpib::set_call_observer([&](std::string_view line) {
        if (line.rfind("ibrd", 0) != 0)
            return;
        ++reads;
        // The observer is told of the third read when its value is already settled, so the new
        // setting shows from the fourth. Reads 2 and 3 repeat the first value and get no row,
        // which is why the second row carries number 4.
        if (reads == 3)
            sim.preset(5, "222222"); // read from the fourth read on
        if (reads == 6)
            QTimer::singleShot(0, [this] { press(Qt::Key_Escape); });
    });
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    EXPECT_EQ(commit(BOXTEST_LESEN, CB_Lesen), 0);
    ProtokollStop();
    auto got = rows();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0][SP_AKTIVITAET], "Dauernd lesen");
    EXPECT_EQ(got[0][SP_GELESEN], "111111");
    EXPECT_EQ(got[0][SP_SCHRITT], "1");
    EXPECT_EQ(got[1][SP_GELESEN], "222222");
    EXPECT_EQ(got[1][SP_SCHRITT], "4");
    EXPECT_EQ(got[2][SP_ERGEBNIS], "Zusammenfassung");
    // Compared with the observer's own count, because the queued key may let a further read
    // through after the sixth.
    EXPECT_EQ(got[2][SP_SCHRITTE], std::to_string(reads)) << "the number of reads";
    EXPECT_EQ(got[2][SP_ENDE], "mit Taste beendet");
}

// The abort key while an exchange that went right waits between its write and its read-back: the
// key is the operator's, never the decade's, so no report, no "Busfehler" and no transfer failure.
TEST_F(Protokoll, AKeyWhileAnExchangeWaitsLeavesItRight) {
    struct Case {
        const char* name;
        const char* activity; // of the rows that tell the exchange
        std::function<void()> run;
        // Null means that no popup may come at all. The check below then expects the text "(no
        // popup)", which no popup has, so any that was seen makes it fail.
        const char* question; // the popup the key may bring, answered "Ja"
    };
    // Arms the key for the next wait. It is called after plan(), just before the exchange starts,
    // and lands at slice 3 of 10, between the write and the read-back.
    auto key_in_settle_time = [this] {
        on_slice = [this](int n) {
            if (n == 3) // the settle time is 10 slices
                soon([this] { press(Qt::Key_Escape); });
        };
    };
    const Case cases[] = {
        {"Senden und lesen", "Senden und lesen",
         [&] {
             plan(1, 1.0, 0, 0, 1);
             SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "123456");
             key_in_settle_time();
             commit(BOXTEST_SETBOX, CB_SetBox);
         },
         nullptr},
        {"a step of a test run", "Testlauf",
         [&] {
             sim.preset(5, "000000"); // no pre-set: the first step writes 111111
             plan(1, 1.0, 0, 0, 1);
             key_in_settle_time();
             commit(BOXTEST_TESTEN, CB_Testen);
         },
         "Testlauf beenden ?"},
        {"a step of an endurance test", "Dauertest",
         [&] {
             sim.preset(5, "000000");
             plan(1, 1.0, 0, 0, 1);
             key_in_settle_time();
             commit(BOXTEST_DAUERTEST, CB_Dauertest);
         },
         "Testlauf beenden ?"},
        {"a continuous reading, between two reads", "Dauernd lesen",
         [&] {
             sim.preset(5, "314159");
             int reads = 0;
             // The count is copied into the observer, which needs `mutable` to change its copy.
             // The observer stays in place until the loop below takes it off, after this function
             // has returned, so a reference to the local would no longer be valid.
             gpib::set_call_observer([this, reads](std::string_view line) mutable {
                 if (line.rfind("ibrd", 0) == 0 && ++reads == 3)
                     soon([this] { press(Qt::Key_Escape); });
             });
             commit(BOXTEST_LESEN, CB_Lesen);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        std::remove(file.c_str());
        ASSERT_EQ(ProtokollStart(file.c_str()), 0);
        Operator op;
        op.otherwise(Operator::click("Ja"));
        c.run();
        gpib::set_call_observer(nullptr);
        EXPECT_EQ(Tastencode, VAL_ESC_VKEY) << "the key reached the panel";
        EXPECT_LT(slices, 10) << "and ended the settle time";
        for (const auto& seen : op.seen) {
            EXPECT_NE(seen.title, "IEC-Bus Fehler") << "no bus error report";
            EXPECT_EQ(seen.text, c.question != nullptr ? c.question : "(no popup)") << seen.title;
        }
        EXPECT_NE(text_of(BOXTEST_PRUEFUNG), "Busfehler");
        ProtokollStop();
        auto got = rows();
        int exchanges = 0;
        for (const Row& r : got) {
            // Leaves out the rows that are no exchange: the summary, the question, and those of
            // other activities.
            if (r[SP_AKTIVITAET] != c.activity || r[SP_ERGEBNIS] == "Zusammenfassung" ||
                r[SP_ERGEBNIS] == "Testlauf beenden ?")
                continue;
            ++exchanges;
            EXPECT_EQ(r[SP_STATUS_LESEN], "0") << r[SP_SCHRITT];
            EXPECT_NE(r[SP_ERGEBNIS], "Übertragungsfehler") << r[SP_SCHRITT];
            // With nothing sent there is nothing to compare, so the checks on the write and the
            // verdict do not apply.
            if (r[SP_GESENDET].empty())
                continue; // a reading's row: no write, no verdict
            EXPECT_EQ(r[SP_STATUS_SENDEN], "0") << r[SP_SCHRITT];
            EXPECT_EQ(r[SP_ERGEBNIS], "gleich") << r[SP_SCHRITT];
            EXPECT_EQ(r[SP_GELESEN], r[SP_GESENDET]) << r[SP_SCHRITT];
        }
        // Without this the case would pass even if no row had been written and the loop had
        // checked nothing.
        EXPECT_GE(exchanges, 1);
        // A single send and read has no summary, so its last row is the exchange itself and has no
        // count of failures.
        if (!got.empty() && std::string(c.activity) != "Senden und lesen") {
            EXPECT_EQ(got.back()[SP_FEHLER], "0") << "the summary counts no transfer failure";
        }
    }
}

TEST_F(Protokoll, TheSettingAndTheMenuSwitchItOnAndOff) {
    open_main();
    // ProtokollEinstellung() reads the variable when it is called, so it can be removed again
    // right after. Left set, it could switch on the recording in a later test.
    setenv("KV_PROTOKOLL", file.c_str(), 1);
    ProtokollEinstellung();
    unsetenv("KV_PROTOKOLL");
    EXPECT_TRUE(ProtokollAktiv());
    EXPECT_EQ(std::string(ProtokollDatei()), file);
    ui_testing::menu_action(boxtest, MENUBAR_AUFZEICHNUNG_ENDE)->trigger();
    EXPECT_FALSE(ProtokollAktiv());

    // The file dialog: German, a name with date and time, .csv; the chosen file is recorded to.
    std::string chosen = dir + "/gewaehlt.csv";
    std::string proposed, accept_label;
    // The timer is set before the menu item is triggered and fires while the modal dialog is open.
    // Capturing by reference is possible because trigger() returns after the dialog has closed,
    // when these locals still exist.
    QTimer::singleShot(50, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle().toStdString(), "Aufzeichnen in Datei");
        accept_label = dialog->labelText(QFileDialog::Accept).toStdString();
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        // The proposed name is read before it is replaced; the pattern for it is checked after the
        // dialog has gone.
        proposed = name->text().toStdString();
        name->setText(QString::fromStdString(chosen));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    ui_testing::menu_action(boxtest, MENUBAR_AUFZEICHNEN)->trigger();
    EXPECT_EQ(accept_label, "Speichern");
    // The time in the name uses hyphens, where the rows use colons.
    EXPECT_TRUE(matches(proposed, "Ohmstaffel_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}\\.csv"))
        << proposed;
    EXPECT_EQ(std::string(ProtokollDatei()), chosen);
    EXPECT_EQ(access(chosen.c_str(), F_OK), 0) << "created with its header";
}

TEST_F(Protokoll, ColoursAreForDisplaysOnly) {
    open_main();
    EXPECT_EQ(SetCtrlAttribute(boxtest, BOXTEST_PRUEFUNG, ATTR_TEXT_COLOR, VAL_RED), 0);
    EXPECT_EQ(colour(BOXTEST_PRUEFUNG, ATTR_TEXT_COLOR), VAL_RED);
    EXPECT_EQ(colour(BOXTEST_PRUEFUNG, ATTR_TEXT_BGCOLOR), VAL_WHITE) << "the other colour unchanged";
    // A button is not a display, so the colour is refused with an error code and not silently
    // ignored.
    EXPECT_EQ(SetCtrlAttribute(boxtest, BOXTEST_SENDEN, ATTR_TEXT_COLOR, VAL_RED), UIE_ATTRIBUTE);
    // Colours are 24-bit values, so 0x1000000 is the first number above the largest, 0xFFFFFF. The
    // next line tries the other side of the range.
    EXPECT_EQ(SetCtrlAttribute(boxtest, BOXTEST_PRUEFUNG, ATTR_TEXT_BGCOLOR, 0x1000000), UIE_ATTRIBUTE);
    EXPECT_EQ(SetCtrlAttribute(boxtest, BOXTEST_PRUEFUNG, ATTR_TEXT_BGCOLOR, -1), UIE_ATTRIBUTE);
}

// The end-of-run line; longer than the fixture's texts.
std::string end_line() {
    char text[300];
    GetCtrlVal(boxtest, BOXTEST_LAUFERGEBNIS, text);
    return text;
}

// "1 Schritt", "2 Schritte": the count and its noun as the end-of-run line writes them.
std::string counted(const std::string& n, const char* one, const char* many) {
    // One takes the singular, anything else the plural, zero too: "1 Schritt", "0 Abweichungen".
    // The number is compared as the text from the row, so a leading blank or zero would not pass
    // for 1.
    return n + " " + (n == "1" ? one : many);
}

// The line on the panel at the end of every run holds the counts of the summary row, its duration and
// how the run ended.
TEST_F(Protokoll, TheEndOfEveryRunIsOneLineWithTheSummarysCounts) {
    struct Case {
        const char* name;
        std::function<void(Operator&)> run;
        const char* begins; // what the line must begin with
        const char* end;
    } cases[] = {
        {"all cycles",
         [this](Operator&) {
             sim.preset(5, "123456");
             // Each cycle ends at AAAAAA, so each of the ten begins with a pre-set again: ten
             // times eleven steps gives the 110 expected below.
             plan(1, 0, 0, 0, 10);
             TestLauf();
         },
         "Testlauf beendet: 110 Schritte, 0 Abweichungen, 0 Übertragungsfehler, ", "alle Zyklen durchlaufen"},
        {"a sticking decade",
         [this](Operator&) {
             sim.preset(5, "000000");
             sim.stick(5, 2);
             plan(1, 0, 0, 0, 1);
             TestLauf();
         },
         "Testlauf beendet: 10 Schritte, 10 Abweichungen, 0 Übertragungsfehler, ", "alle Zyklen durchlaufen"},
        {"Ja in the report",
         [this](Operator& op) {
             sim.preset(5, "000000");
             plan(1, 0, 0, 0, 1);
             sim.fail_next("ibwrt");
             op.will(Operator::click("Ja"));
             TestLauf();
         },
         "Testlauf beendet: 1 Schritt, 0 Abweichungen, 1 Übertragungsfehler, ", "Ja im Fehlerbericht"},
        {"the abort key and Ja",
         [this](Operator& op) {
             sim.preset(5, "000000");
             plan(1, 0, 1.0, 0, 2);
             on_slice = [this](int n) {
                 if (n == 25)
                     QTimer::singleShot(0, [this] { press(Qt::Key_Escape); });
             };
             op.will(Operator::click("Ja"));
             TestLauf();
         },
         "Testlauf beendet: 3 Schritte, 0 Abweichungen, 0 Übertragungsfehler, ", "vom Bediener beendet"},
        {"the abort key between endurance cycles",
         [this](Operator&) {
             plan(4, 0, 0, 30, 5);
             commit(BOXTEST_DAUERTEST, CB_Dauertest);
             press(Qt::Key_Escape);
         },
         "Dauertest beendet: 2 Schritte, 0 Abweichungen, 0 Übertragungsfehler, ",
         "vom Bediener beendet (Taste zwischen den Zyklen)"},
        {"a quit during a run",
         [this](Operator&) {
             sim.preset(5, "000000");
             plan(1, 0, 0, 0, 3);
             // The quit comes in the middle of the fourth write. That exchange is still finished
             // and counted, and no further step is sent.
             at_write(4, [] { ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger(); });
             TestLauf();
         },
         "Testlauf beendet: 4 Schritte, 0 Abweichungen, 0 Übertragungsfehler, ", "Programm beendet"},
        {"continuous reading and the key",
         [this](Operator&) {
             int reads = 0;
             // As the observer is taken off after this function has returned, it carries its own
             // copy of the count.
             gpib::set_call_observer([this, reads](std::string_view line) mutable {
                 if (line.rfind("ibrd", 0) == 0 && ++reads == 7)
                     QTimer::singleShot(0, [this] { press(Qt::Key_Escape); });
             });
             commit(BOXTEST_LESEN, CB_Lesen);
         },
         "Dauernd lesen beendet: ", "mit Taste beendet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        std::remove(file.c_str());
        writes = 0;
        ASSERT_EQ(ProtokollStart(file.c_str()), 0);
        Operator op;
        c.run(op);
        // Read while the recording is still on, so that the line is the one the run itself left.
        std::string line = end_line();
        gpib::set_call_observer(nullptr);
        ProtokollStop();
        auto got = rows();
        ASSERT_FALSE(got.empty());
        const Row& sum = got.back();
        ASSERT_EQ(sum[SP_ERGEBNIS], "Zusammenfassung");
        // The number of readings is not fixed, because the key is queued; for that case the fixed
        // beginning ends before the count, and the count is compared with the summary row below.
        EXPECT_EQ(line.rfind(c.begins, 0), 0u) << line;
        // The same counts as the summary row, its duration to a tenth, and its end.
        std::string counts = sum[SP_AKTIVITAET] + " beendet: ";
        // A continuous reading sends nothing and so has no mismatches to report; it counts
        // readings instead of steps.
        if (sum[SP_AKTIVITAET] == "Dauernd lesen")
            counts += counted(sum[SP_SCHRITTE], "Lesung", "Lesungen") + ", ";
        else
            counts += counted(sum[SP_SCHRITTE], "Schritt", "Schritte") + ", " +
                      counted(sum[SP_ABWEICHUNGEN], "Abweichung", "Abweichungen") + ", ";
        // The German word for transfer failure is the same in singular and plural, so it needs no
        // counted().
        counts += sum[SP_FEHLER] + " Übertragungsfehler, ";
        ASSERT_EQ(line.rfind(counts, 0), 0u)
            << line << "\nsummary: " << sum[SP_SCHRITTE] << " " << sum[SP_FEHLER];
        std::string rest = line.substr(counts.size());
        // What remains is the duration and the end, such as "0,1 s, alle Zyklen durchlaufen". The
        // search is for a comma with a blank after it, so the decimal comma does not split the
        // duration.
        EXPECT_EQ(rest.substr(rest.find(", ") + 2), sum[SP_ENDE]) << line;
        EXPECT_EQ(sum[SP_ENDE], c.end);
        double row_seconds = std::stod(QString::fromStdString(sum[SP_DAUER]).replace(',', '.').toStdString());
        char tenths[32];
        // The row has milliseconds, the line tenths: 2,345 in the row becomes "2,3 s" here. The
        // value goes through a decimal point for the calculation and gets its comma back
        // afterwards.
        std::snprintf(tenths, sizeof tenths, "%.1f s", row_seconds);
        std::string expected_duration = tenths;
        expected_duration[expected_duration.find('.')] = ',';
        EXPECT_EQ(rest.substr(0, rest.find(", ")), expected_duration) << line;
    }
}

// The verdict looks at every decade: a box whose first or last decade reads back wrong is a
// mismatch, whatever its number of decades.
TEST_F(Protokoll, AStuckFirstOrLastDecadeIsAMismatchOnEveryBoxSize) {
    struct Case {
        const char* name;
        const char* bus;
        int decades;
        int stuck;        // the decade that cannot go to A: only the run's last step reads back wrong
        const char* sent; // that step
        const char* read;
    } cases[] = {
        {"the first of six", "5/6", 6, 0, "AAAAAA", "9AAAAA"},
        {"the last of six", "5/6", 6, 5, "AAAAAA", "AAAAA9"},
        {"the last of four", "5/4", 4, 3, "AAAA", "AAA9"},
        {"the one of one", "5/1", 1, 0, "A", "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // The box is set up before the panel is opened, and both get the same number of decades.
        ASSERT_TRUE(sim.configure(c.bus));
        open_main(c.decades);
        // The decade follows up to 9 and then stays there. The run goes from 1 to A, so the steps
        // up to 9 agree and the last one alone differs, in one digit: AAAAAA reads back as 9AAAAA.
        sim.stick_position(5, c.stuck, 'A');
        plan(1, 0, 0, 0, 1);
        std::remove(file.c_str());
        ASSERT_EQ(ProtokollStart(file.c_str()), 0);
        TestLauf();
        EXPECT_EQ(text_of(BOXTEST_READSTRING), c.read);
        EXPECT_EQ(text_of(BOXTEST_PRUEFUNG), "ABWEICHUNG");
        EXPECT_EQ(colour(BOXTEST_PRUEFUNG, ATTR_TEXT_BGCOLOR), VAL_RED);
        EXPECT_EQ(mismatches_shown(), 1);
        std::string line = end_line();
        ProtokollStop();

        auto got = rows();
        ASSERT_GE(got.size(), 3u) << "steps and the summary";
        // The last row is the summary, so the last step is the one before it.
        const Row& last = got[got.size() - 2];
        EXPECT_EQ(last[SP_GESENDET], c.sent);
        EXPECT_EQ(last[SP_GELESEN], c.read);
        EXPECT_EQ(last[SP_ERGEBNIS], "Abweichung");
        // Written as i + 2 < size to leave out the last step and the summary without subtracting
        // from an unsigned size.
        for (std::size_t i = 0; i + 2 < got.size(); ++i)
            EXPECT_EQ(got[i][SP_ERGEBNIS], "gleich") << got[i][SP_GESENDET];
        const Row& sum = got.back();
        ASSERT_EQ(sum[SP_ERGEBNIS], "Zusammenfassung");
        // One row per step and one for the summary, so the rows less one are the steps. This holds
        // whether or not the run began with a pre-set.
        EXPECT_EQ(sum[SP_SCHRITTE], std::to_string(got.size() - 1));
        EXPECT_EQ(sum[SP_ABWEICHUNGEN], "1");
        EXPECT_NE(line.find(", 1 Abweichung, "), std::string::npos) << line;
    }
}

// The line stays until the next activity starts, with or without recording.
TEST_F(Protokoll, TheEndOfRunLineStaysUntilTheNextActivity) {
    open_main();
    // Before the first run the line is empty, not filled with zeros.
    EXPECT_EQ(end_line(), "");
    sim.preset(5, "000000");
    plan(4, 0, 0, 0, 1);
    TestLauf();
    std::string line = end_line();
    EXPECT_EQ(line.rfind("Testlauf beendet: 2 Schritte, 0 Abweichungen, 0 Übertragungsfehler, ", 0), 0u)
        << line;
    QTest::qWait(50);
    press(Qt::Key_Escape); // a key while nothing runs starts nothing
    EXPECT_EQ(end_line(), line);
    std::string during;
    // Looks at the line at the first write of the next run. By then it must already be empty, so
    // it is cleared at the start of the run and not replaced at its end. Later runs in this test
    // do not touch `during`, because the count has passed 1.
    at_write(1, [&] { during = end_line(); });
    TestLauf();
    EXPECT_EQ(during, "") << "a new run starts without the old line";
    EXPECT_NE(end_line(), "");
    commit(BOXTEST_SENDEN, CB_Senden);
    EXPECT_EQ(end_line(), "") << "a manual send is the next activity";
    TestLauf();
    commit(BOXTEST_SETBOX, CB_SetBox);
    EXPECT_EQ(end_line(), "");
}

// Beside the mode's number its name, in every step row and the summary.
TEST_F(Protokoll, TheModeHasItsNameBesideItsNumber) {
    struct Case {
        int mode;
        const char* name;
    } cases[] = {{1, "Aufwärts"}, {2, "Abwärts"}, {3, "Auf und ab"}, {4, "Zwei Einstellungen"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        std::remove(file.c_str());
        plan(c.mode, 0, 0, 0, 1);
        ASSERT_EQ(ProtokollStart(file.c_str()), 0);
        TestLauf();
        ProtokollStop();
        auto got = rows();
        ASSERT_GE(got.size(), 3u);
        // The name is repeated in the summary row too, so the file can be filtered by mode without
        // losing the totals.
        for (const auto& r : got) {
            EXPECT_EQ(r[SP_TESTART], std::to_string(c.mode));
            EXPECT_EQ(r[SP_TESTART_NAME], c.name);
        }
    }
}

// The time is the local time, its offset from UTC beside it, both as the zone has them.
TEST_F(Protokoll, TheTimeIsLocalWithItsOffsetFromUtc) {
    const char* saved = std::getenv("TZ");
    // The value is copied, because a later setenv() may change or release the text that getenv()
    // pointed to. After this, `saved` is used just to tell whether the variable was set at all.
    std::string old = saved != nullptr ? saved : "";
    struct Case {
        const char* tz;
        const char* offset;
    } cases[] = {{"CET-1CEST,M3.5.0,M10.5.0/3", "UTC+01:00"},
                 {"<+0530>-5:30", "UTC+05:30"},
                 {"<-0330>3:30", "UTC-03:30"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        restart();
        open_main();
        std::remove(file.c_str());
        setenv("TZ", c.tz, 1);
        // Changing the variable alone is not enough; tzset() makes the C library take over the new
        // zone.
        tzset();
        time_t start = time(nullptr);
        // Waits for the next second to begin. A text made in the old zone during the current
        // second could otherwise be used again for the first row.
        while (time(nullptr) == start) // the time's text is made afresh once a second
            QTest::qWait(20);
        ASSERT_EQ(ProtokollStart(file.c_str()), 0);
        commit(BOXTEST_SENDEN, CB_Senden);
        time_t now = time(nullptr);
        ProtokollStop();
        auto got = rows();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0][SP_VERSATZ], c.offset);
        struct tm local;
        localtime_r(&now, &local);
        char expected[32];
        strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
        // The first 19 characters are date and time down to the second, as in 2026-01-01 00:00:00.
        // The comma and the milliseconds after them cannot be known here.
        EXPECT_EQ(got[0][SP_ZEIT].substr(0, 19), expected);
    }
    if (saved != nullptr)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    // The zone belongs to the whole process, so it is put back for the tests that follow, whether
    // the variable was restored or removed.
    tzset();
}

} // namespace
