// The fault picture's model without any window: the decade-by-decade rule, the cycle counts, the CSV,
// and reading results files back.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Protokollzeile.h"
#include "view/fault_picture.h"

namespace {

using view::FaultPicture;
using view::Share;
using view::Verdict;

std::unique_ptr<FaultPicture> fresh(int decades = 6) {
    auto p = std::make_unique<FaultPicture>();
    p->begin_run("Testlauf", decades, 0);
    return p;
}

TEST(FaultPicture, CountsDecadeByDecade) {
    struct Case {
        const char* name;
        const char* written;
        const char* read;
        Verdict verdict;
        // the one decade (from 0) that reads wrong, -1 none, and what it read instead
        int wrong_decade;
        unsigned char instead;
        int decades_set; // decades whose cell counted the setting
    } cases[] = {
        {"one decade off", "555555", "554555", Verdict::mismatch, 2, '4', 6},
        {"all equal", "123456", "123456", Verdict::equal, -1, 0, 6},
        {"lower-case a is ten", "AAAA", "AaAA", Verdict::equal, -1, 0, 4},
        {"first decade off", "A00000", "900000", Verdict::mismatch, 0, '9', 6},
        {"reading too short", "12", "1", Verdict::mismatch, 1, 0, 2},
        {"no position is counted nowhere", "1X3", "1Y3", Verdict::mismatch, -1, 0, 2},
        {"a failed transfer compares nothing", "555555", "444444", Verdict::failed, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = fresh();
        p->step(1, c.written, c.read, 0, c.verdict == Verdict::failed ? 231 : 0, c.verdict, 0);
        int set = 0;
        for (int d = 0; d < view::kMaxDecades; ++d)
            for (int pos = 0; pos < view::kPositions; ++pos) {
                const view::Cell& cell = p->cell(d, pos);
                set += static_cast<int>(cell.set);
                bool here = d == c.wrong_decade && pos == view::position_index(c.written[d]);
                EXPECT_EQ(cell.wrong, here ? 1 : 0) << "decade " << d << " position " << pos;
                if (here) {
                    EXPECT_EQ(cell.instead[c.instead], 1);
                }
            }
        EXPECT_EQ(set, c.decades_set);
        EXPECT_EQ(p->mismatched_steps(), c.verdict == Verdict::mismatch ? 1 : 0);
    }
}

TEST(FaultPicture, TooltipNamesWhatWasReadInsteadMostOftenFirst) {
    auto p = fresh();
    for (int i = 0; i < 39; ++i)
        p->step(1, "555555", "555555", 0, 0, Verdict::equal, 0);
    p->step(1, "555555", "556555", 0, 0, Verdict::mismatch, 0);
    p->step(1, "555555", "554555", 0, 0, Verdict::mismatch, 0);
    p->step(1, "555555", "554555", 0, 0, Verdict::mismatch, 0);
    EXPECT_EQ(p->tooltip(2, 5), "Dekade 3, Stellung 5: 42 × gesetzt, 3 × falsch gelesen: 2 × 4, 1 × 6");
    EXPECT_EQ(p->tooltip(0, 5), "Dekade 1, Stellung 5: 42 × gesetzt, 0 × falsch gelesen");
    EXPECT_EQ(p->tooltip(0, 10), "Dekade 1, Stellung A: 0 × gesetzt, 0 × falsch gelesen");
    p->step(1, "5", std::string("\x01", 1), 0, 0, Verdict::mismatch, 0);
    p->step(1, "5", "", 0, 0, Verdict::mismatch, 0);
    EXPECT_EQ(p->instead_text(0, 5), "1 × nichts, 1 × 0x01");
}

TEST(FaultPicture, ShareOfWrongReadingsGivesTheColour) {
    struct Case {
        long set, wrong;
        Share share;
    } cases[] = {{0, 0, Share::unset},   {5, 0, Share::none}, {10, 1, Share::few},  {100, 10, Share::few},
                 {100, 11, Share::many}, {9, 8, Share::many}, {7, 7, Share::always}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.wrong) + " of " + std::to_string(c.set));
        view::Cell cell;
        cell.set = c.set;
        cell.wrong = c.wrong;
        EXPECT_EQ(share_of(cell), c.share);
    }
}

TEST(FaultPicture, CountsEachCycleAndStartsAfreshWithTheNextRun) {
    auto p = fresh(4);
    p->step(1, "1111", "1111", 0, 0, Verdict::equal, 100);
    p->step(1, "2222", "2122", 0, 0, Verdict::mismatch, 101);
    p->step(3, "3333", "3333", 230, 0, Verdict::failed, 200);
    p->step(3, "4444", "3333", 0, 231, Verdict::failed, 201);
    p->step(3, "5555", "3333", 230, 231, Verdict::failed, 202);
    ASSERT_EQ(p->cycles().size(), 3u);
    EXPECT_EQ(p->cycles()[0].steps, 2);
    EXPECT_EQ(p->cycles()[0].mismatches, 1);
    EXPECT_EQ(p->cycles()[0].start, 100);
    EXPECT_EQ(p->cycles()[1].steps, 0);
    EXPECT_EQ(p->cycles()[2].failed, 4); // as the summary counts: a failed write and a failed read each
    EXPECT_EQ(p->cycles()[2].start, 200);
    EXPECT_EQ(p->failed_transfers(), 4);
    EXPECT_EQ(p->steps(), 5);
    p->end_run();
    EXPECT_FALSE(p->running());
    EXPECT_EQ(p->cell(1, 2).wrong, 1) << "the last run's picture stays";
    auto before = p->generation();
    p->begin_run("Dauertest", 6, 20);
    EXPECT_GT(p->generation(), before);
    EXPECT_EQ(p->cell(1, 2).set, 0);
    EXPECT_TRUE(p->cycles().empty());
    EXPECT_EQ(p->planned_cycles(), 20);
    EXPECT_EQ(p->decades(), 6);
}

TEST(FaultPicture, CsvAsTheResultsFileIsWritten) {
    auto p = fresh(2);
    p->step(1, "5A", "5A", 0, 0, Verdict::equal, 0);
    p->step(1, "5A", "59", 0, 0, Verdict::mismatch, 0);
    p->step(1, "5A", "5A", 0, 0, Verdict::equal, 0);
    std::string csv = p->csv();
    ASSERT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(csv.find("\n"), csv.find("\r\n") + 1) << "lines end in CR LF";
    EXPECT_NE(csv.find("\xEF\xBB\xBF"
                       "Dekade;Stellung;gesetzt;falsch gelesen;Anteil falsch [%];gelesen statt\r\n"
                       "1;0;0;0;;\r\n"),
              std::string::npos);
    EXPECT_NE(csv.find("\r\n1;5;3;0;0,0;\r\n"), std::string::npos);
    EXPECT_NE(csv.find("\r\n2;A;3;1;33,3;1 × 9\r\n"), std::string::npos);
    int lines = 0;
    for (char c : csv)
        lines += c == '\n';
    EXPECT_EQ(lines, 1 + 2 * 11);
    p->step(1, "11", "1;", 0, 0, Verdict::mismatch, 0);
    EXPECT_NE(p->csv().find("\r\n2;1;1;1;100,0;1 × 0x3B\r\n"), std::string::npos)
        << "no separator in a field";
}

TEST(ResultsFileTime, BothFormsAndNothingElse) {
    double s = 0;
    ASSERT_TRUE(view::parse_time("2026-12-18T14:05:03.123+01:00", s));
    EXPECT_DOUBLE_EQ(s, 1797599103.123);
    ASSERT_TRUE(view::parse_time("2026-12-18T13:05:03Z", s));
    EXPECT_DOUBLE_EQ(s, 1797599103);
    ASSERT_TRUE(view::parse_time("2026-12-18T08:35:03.5-04:30", s));
    EXPECT_DOUBLE_EQ(s, 1797599103.5);
    ASSERT_TRUE(view::parse_time("2026-12-18 20:34:52,355", s));
    struct tm t {};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 18;
    t.tm_hour = 20;
    t.tm_min = 34;
    t.tm_sec = 52;
    t.tm_isdst = -1;
    EXPECT_DOUBLE_EQ(s, static_cast<double>(mktime(&t)) + 0.355);
    for (const char* bad :
         {"", "2026-12-18", "2026-12-18X20:34:52", "2026-13-18T20:34:52", "2026-12-18T20:34:52.",
          "2026-12-18T20:34:52+0100", "2026-12-18T20:34:52 ", "18.12.2026 20:34:52"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(view::parse_time(bad, s));
    }
}

// Files as this program writes them: the header and the rows from the writer's own row code. A
// Program makes the rows of one run and counts, beside them, the picture the run itself showed.
std::string writer_header() {
    char text[SPALTEN * 40];
    std::size_t n = Kopfzeile(text, sizeof text);
    return std::string(text, n);
}

struct Program {
    const char* activity;
    int mode;
    time_t start;
    int wrong_decade; // from 0: it reads position 5 as 4
    long made = 0;    // rows so far, 10 ms apart
    long long cycle = 0, step_of_cycle = 0, steps = 0, mismatches = 0, failures = 0;
    bool ended = false; // its summary was written
    FaultPicture live;

    Program(const char* a, int m, time_t t, int wrong) : activity(a), mode(m), start(t), wrong_decade(wrong) {
        live.begin_run(activity, 6, 0);
    }
    Protokollzeile begin() {
        Protokollzeile z;
        struct timespec now = {start + made / 100, (made % 100) * 10000000L};
        ++made;
        ZeileBeginnenUm(&z, activity, &now);
        ZeileZahl(&z, SP_TESTART, mode);
        ZeileText(&z, SP_TESTART_NAME, mode == 1 ? "Aufwärts" : "Abwärts");
        ZeileZahl(&z, SP_ZYKLUS, cycle);
        return z;
    }
    static std::string done(Protokollzeile& z) {
        std::size_t n = ZeileSchliessen(&z);
        return std::string(z.text, n);
    }
    std::string step(const char* written, const char* read, int write_status = 0, int read_status = 0) {
        ++steps;
        ++step_of_cycle;
        Verdict v = write_status != 0 || read_status != 0 ? Verdict::failed
                    : std::strcmp(written, read) == 0     ? Verdict::equal
                                                          : Verdict::mismatch;
        mismatches += v == Verdict::mismatch;
        failures += (write_status != 0) + (read_status != 0);
        Protokollzeile z = begin();
        live.step(cycle, written, read_status != 0 ? "" : read, write_status, read_status, v,
                  static_cast<double>(start));
        ZeileZahl(&z, SP_SCHRITT, step_of_cycle);
        ZeileText(&z, SP_GESENDET, written);
        ZeileText(&z, SP_GELESEN, read_status != 0 ? "" : read);
        ZeileZahl(&z, SP_STATUS_SENDEN, write_status);
        ZeileZahl(&z, SP_STATUS_LESEN, read_status);
        ZeileText(&z, SP_ERGEBNIS,
                  v == Verdict::failed  ? "Übertragungsfehler"
                  : v == Verdict::equal ? "gleich"
                                        : "Abweichung");
        return done(z);
    }
    std::string summary(const char* how = "alle Zyklen durchlaufen") {
        Protokollzeile z = begin();
        ZeileText(&z, SP_ERGEBNIS, "Zusammenfassung");
        ZeileZahl(&z, SP_SCHRITTE, steps);
        ZeileZahl(&z, SP_ABWEICHUNGEN, mismatches);
        ZeileZahl(&z, SP_FEHLER, failures);
        ZeileKomma(&z, SP_DAUER, static_cast<double>(made) / 100);
        ZeileText(&z, SP_ENDE, how);
        live.end_run();
        ended = true;
        return done(z);
    }
    // `cycles` cycles of `per_cycle` steps through the positions; the run stops after `stop_after`
    // steps, without its summary, as a killed program does.
    std::vector<std::string> run(int cycles, int per_cycle, long stop_after = -1) {
        std::vector<std::string> rows;
        for (int c = 0; c < cycles; ++c) {
            ++cycle;
            step_of_cycle = 0;
            for (int s = 0; s < per_cycle; ++s) {
                if (steps == stop_after) {
                    live.end_run();
                    return rows;
                }
                std::string written(6, view::position_char((s + 1) % view::kPositions));
                std::string read = written;
                if (written[0] == '5')
                    read[static_cast<std::size_t>(wrong_decade)] = '4';
                rows.push_back(step(written.c_str(), read.c_str()));
            }
        }
        rows.push_back(summary());
        return rows;
    }
};

// Two programs' rows as their writers put them into one file: whole rows, a few at a time.
std::string interleaved(const std::vector<std::string>& a, const std::vector<std::string>& b,
                        std::size_t from_a, std::size_t from_b) {
    std::string out;
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        for (std::size_t n = 0; n < from_a && i < a.size(); ++n)
            out += a[i++];
        for (std::size_t n = 0; n < from_b && j < b.size(); ++n)
            out += b[j++];
    }
    return out;
}

std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows)
        out += r;
    return out;
}

// A row of the writer with these fields, its time stamp replaced by `time` (either form the reader takes).
std::string writer_row(const char* time, const char* activity,
                       std::initializer_list<std::pair<int, std::string>> fields) {
    Protokollzeile z;
    struct timespec now = {1797599103, 0};
    ZeileBeginnenUm(&z, activity, &now);
    for (const auto& [column, text] : fields)
        ZeileText(&z, column, text.c_str());
    std::size_t n = ZeileSchliessen(&z);
    std::string row(z.text, n);
    return time + row.substr(row.find(';'));
}

std::string row(const char* time, const char* activity, int cycle, int step, const char* written,
                const char* read, int ws, int rs, const char* result) {
    return writer_row(time, activity,
                      {{SP_TESTART, "1"},
                       {SP_TESTART_NAME, "Aufwärts"},
                       {SP_ZYKLUS, std::to_string(cycle)},
                       {SP_SCHRITT, std::to_string(step)},
                       {SP_GESENDET, written},
                       {SP_GELESEN, read},
                       {SP_STATUS_SENDEN, std::to_string(ws)},
                       {SP_STATUS_LESEN, std::to_string(rs)},
                       {SP_ERGEBNIS, result}});
}

TEST(ResultsFile, LoadsTheLastRunAsItWasCounted) {
    const char* iso = "2026-12-18T14:05:03.123+01:00";
    const char* plain = "2026-12-18 14:05:04,123";
    std::string text = writer_header();
    // An earlier run, a manual row and a continuous reading: not in the picture.
    text += row(iso, "Testlauf", 1, 1, "111111", "000000", 0, 0, "Abweichung");
    text += writer_row(iso, "Testlauf",
                       {{SP_TESTART, "1"},
                        {SP_ZYKLUS, "1"},
                        {SP_ERGEBNIS, "Zusammenfassung"},
                        {SP_SCHRITTE, "1"},
                        {SP_ABWEICHUNGEN, "1"},
                        {SP_FEHLER, "0"},
                        {SP_DAUER, "0,100"},
                        {SP_ENDE, "alle Zyklen durchlaufen"}});
    text += writer_row(iso, "Senden", {{SP_GESENDET, "123456"}, {SP_STATUS_SENDEN, "0"}});
    text +=
        writer_row(iso, "Dauernd lesen", {{SP_SCHRITT, "1"}, {SP_GELESEN, "123456"}, {SP_STATUS_LESEN, "0"}});
    text += writer_row(iso, "Dauernd lesen",
                       {{SP_ERGEBNIS, "Zusammenfassung"},
                        {SP_SCHRITTE, "1"},
                        {SP_FEHLER, "0"},
                        {SP_DAUER, "0,100"},
                        {SP_ENDE, "mit Taste beendet"}});
    text += row(iso, "Dauertest", 1, 1, "555555", "554555", 0, 0, "Abweichung");
    text += row(plain, "Dauertest", 1, 2, "666666", "666666", 0, 0, "gleich");
    text += writer_row(plain, "Dauertest",
                       {{SP_TESTART, "1"},
                        {SP_ZYKLUS, "1"},
                        {SP_SCHRITT, "3"},
                        {SP_ERGEBNIS, "Testlauf beenden ?"},
                        {SP_ANTWORT, "Nein"}});
    text += row(plain, "Dauertest", 2, 1, "777777", "666666", 0, 231, "Übertragungsfehler");
    FaultPicture loaded;
    view::LoadReport r = view::load_results_text(text, loaded);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bad_rows, 0) << r.bad_why;
    EXPECT_EQ(r.rows, 3);

    auto live = fresh(6);
    live->begin_run("Dauertest", 6, 0);
    live->step(1, "555555", "554555", 0, 0, Verdict::mismatch, 0);
    live->step(1, "666666", "666666", 0, 0, Verdict::equal, 0);
    live->step(2, "777777", "666666", 0, 231, Verdict::failed, 0);
    EXPECT_TRUE(loaded.same_counts(*live));
    EXPECT_EQ(loaded.activity(), "Dauertest");
    EXPECT_FALSE(loaded.running());
    EXPECT_DOUBLE_EQ(loaded.cycles()[0].start, 1797599103.123);

    // The columns are found by name, wherever they stand.
    std::string swapped =
        "Ergebnis;Zeit;Aktivität;Zyklus;Einstellung gelesen;Einstellung gesendet;Status Lesen;"
        "Status Senden\r\n"
        "Abweichung;2026-12-18 14:05:04,123;Dauertest;1;554555;555555;0;0\r\n"
        "gleich;2026-12-18 14:05:04,123;Dauertest;1;666666;666666;0;0\r\n"
        "Übertragungsfehler;2026-12-18 14:05:04,123;Dauertest;2;666666;777777;231;0\r\n";
    FaultPicture by_name;
    r = view::load_results_text(swapped, by_name);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(by_name.same_counts(*live));
}

TEST(ResultsFile, TellsTheRunsOfOneFileApartAndLoadsTheLast) {
    const time_t t0 = 1797599103;
    Program a("Dauertest", 1, t0, 2), b("Dauertest", 1, t0 + 1, 4);
    std::vector<std::string> rows_a = a.run(80, 20), rows_b = b.run(80, 20);
    Program killed("Dauertest", 1, t0, 2), next("Dauertest", 1, t0 + 600, 4);
    std::vector<std::string> rows_killed = killed.run(20, 20, 307), rows_next = next.run(3, 18);
    Program up("Testlauf", 1, t0, 2), down("Testlauf", 2, t0, 4);
    std::vector<std::string> rows_up = up.run(4, 11), rows_down = down.run(4, 11);
    struct Case {
        const char* name;
        std::string text;
        const Program& first;
        const Program& last;
        bool interleaved;
        const char* says; // part of the load message
    } cases[] = {
        {"two programs at once", interleaved(rows_a, rows_b, 7, 5), a, b, true, "stehen ineinander"},
        {"a killed run, then a new endurance test", joined(rows_killed) + joined(rows_next), killed, next,
         false, "1 anderer Lauf ohne Zusammenfassung"},
        {"two plans row by row", interleaved(rows_up, rows_down, 1, 1), up, down, true, "stehen ineinander"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = writer_header() + c.text;
        FaultPicture p;
        view::LoadReport r = view::load_results_text(text, p);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.bad_rows, 0) << r.bad_why;
        EXPECT_EQ(r.rows, c.last.steps);
        EXPECT_TRUE(p.same_counts(c.last.live));
        EXPECT_EQ(p.cycles().size(), c.last.live.cycles().size());
        ASSERT_EQ(r.runs.size(), 2u);
        EXPECT_EQ(r.run, 1) << "the one that began last";
        const view::RunInfo &first = r.runs[0], &last = r.runs[1];
        EXPECT_EQ(first.steps, c.first.steps);
        EXPECT_EQ(last.steps, c.last.steps);
        EXPECT_EQ(first.summary, c.first.ended);
        EXPECT_TRUE(last.summary);
        EXPECT_EQ(first.interleaved, c.interleaved);
        EXPECT_EQ(last.interleaved, c.interleaved);
        EXPECT_EQ(first.first_line, 2);
        bool warning = false;
        std::string message = view::load_message(r, "lauf.csv", &warning);
        EXPECT_NE(message.find(std::to_string(c.last.steps) + " Schritte aus lauf.csv geladen: " +
                               c.last.activity + " vom " + last.start + ", der letzte von 2 Läufen"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_TRUE(warning);

        // The other run, chosen by its number.
        FaultPicture other;
        r = view::load_results_text(text, other, 0);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.run, 0);
        EXPECT_TRUE(other.same_counts(c.first.live));
        message = view::load_message(r, "lauf.csv");
        EXPECT_NE(message.find("Lauf 1 von 2"), std::string::npos) << message;
        EXPECT_EQ(message.find("Dieser Lauf hat keine Zusammenfassung") != std::string::npos, !c.first.ended)
            << message;
        EXPECT_FALSE(view::load_results_text(text, other, 2).ok) << "no third run";
        EXPECT_TRUE(other.same_counts(c.first.live)) << "the picture is left as it was";
    }
    // The start times as the file has them, to the second.
    FaultPicture p;
    view::LoadReport r = view::load_results_text(writer_header() + interleaved(rows_a, rows_b, 7, 5), p);
    ASSERT_EQ(r.runs.size(), 2u);
    EXPECT_EQ(view::run_label(r.runs[0]),
              "2026-12-18 14:05:03  Dauertest, 1600 Schritte, mit einem anderen Lauf "
              "verschränkt");
    EXPECT_EQ(r.runs[1].start, "2026-12-18 14:05:04");
}

// The mode is not locked during an endurance test: a plan committed between two cycles goes on in the
// same run, while a row of another plan that does not go on from it begins one.
TEST(ResultsFile, APlanCommittedBetweenCyclesStaysInItsRun) {
    Program run("Dauertest", 1, 1797599103, 2);
    std::vector<std::string> rows = run.run(3, 11, 22); // two cycles, then the next begins in mode 2
    run.cycle = 2;
    run.mode = 2;
    for (const std::string& r : run.run(2, 11))
        rows.push_back(r);
    Program other("Dauertest", 2, 1797599103, 4);
    std::vector<std::string> beside = other.run(1, 5);
    std::vector<std::string> file(rows.begin(), rows.begin() + 11);
    file.insert(file.end(), beside.begin(), beside.end() - 1); // cycle 1 again, no summary
    file.insert(file.end(), rows.begin() + 11, rows.end());
    FaultPicture p;
    view::LoadReport r = view::load_results_text(writer_header() + joined(file), p, 0);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.runs.size(), 2u);
    EXPECT_EQ(r.runs[0].steps, 44);
    EXPECT_TRUE(r.runs[0].summary);
    EXPECT_TRUE(p.same_counts(run.live));
    EXPECT_EQ(r.runs[1].steps, 5);
    EXPECT_FALSE(r.runs[1].summary);
}

TEST(ResultsFile, BadRowsAreLeftOutAndTheFirstIsNamed) {
    const char* t = "2026-12-18T14:05:03.123+01:00";
    std::string good1 = row(t, "Testlauf", 1, 1, "111111", "111111", 0, 0, "gleich");
    std::string good2 = row(t, "Testlauf", 1, 2, "222222", "212222", 0, 0, "Abweichung");
    std::string short_row = row(t, "Testlauf", 1, 1, "111111", "111111", 0, 0, "gleich");
    short_row.erase(short_row.size() - 3, 1); // the last, empty field
    struct Case {
        const char* name;
        std::string bad;
        const char* why; // part of the reason
    } cases[] = {
        {"a field too few", short_row, "17 statt 18"},
        {"a broken time", row("2026-12-18T14:05", "Testlauf", 1, 1, "111111", "111111", 0, 0, "gleich"),
         "Zeit"},
        {"cycle no number", row(t, "Testlauf", 0, 1, "111111", "111111", 0, 0, "gleich"), "Zyklus"},
        {"a status that is no number",
         writer_row(t, "Testlauf",
                    {{SP_ZYKLUS, "1"},
                     {SP_SCHRITT, "1"},
                     {SP_GESENDET, "111111"},
                     {SP_GELESEN, "111111"},
                     {SP_STATUS_SENDEN, "x"},
                     {SP_STATUS_LESEN, "0"},
                     {SP_ERGEBNIS, "gleich"}}),
         "Status"},
        {"verdict against status", row(t, "Testlauf", 1, 1, "111111", "111111", 230, 0, "gleich"),
         "passen nicht"},
        {"setting too long", row(t, "Testlauf", 1, 1, "1111111", "1111111", 0, 0, "gleich"), "1 bis 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultPicture p;
        view::LoadReport r = view::load_results_text(writer_header() + good1 + c.bad + good2 + c.bad, p);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.rows, 2);
        EXPECT_EQ(r.bad_rows, 2);
        EXPECT_EQ(r.first_bad, 3) << "header line 1, the good row line 2";
        EXPECT_NE(r.bad_why.find(c.why), std::string::npos) << r.bad_why;
        EXPECT_EQ(p.cell(1, 2).wrong, 1);
        EXPECT_EQ(p.steps(), 2);
    }
    // A row longer than any this program writes is cut off there.
    FaultPicture longest;
    view::LoadReport r =
        view::load_results_text(writer_header() + good1 + std::string(70000, 'x') + "\r\n" + good2, longest);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.rows, 2);
    EXPECT_EQ(r.bad_rows, 1);
    EXPECT_EQ(r.first_bad, 3);
    EXPECT_NE(r.bad_why.find("64 KiB"), std::string::npos);
    // A quote that never closes at the end: what came before is kept.
    FaultPicture p;
    r = view::load_results_text(writer_header() + good1 + good2 + "\"" + good1, p);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.rows, 2);
    EXPECT_EQ(r.first_bad, 4);
}

// A text the loader refuses with its reason, leaving the picture it was given as it was.
void expect_refused(const std::string& text, const char* why) {
    FaultPicture p;
    p.begin_run("Testlauf", 6, 0);
    p.step(1, "1", "2", 0, 0, Verdict::mismatch, 0);
    view::LoadReport r = view::load_results_text(text, p);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(why), std::string::npos) << r.error;
    EXPECT_EQ(p.steps(), 1) << "the picture is left as it was";
}

TEST(ResultsFile, WhatIsNoResultsFileIsRefused) {
    struct Case {
        std::string text;
        const char* why;
    } cases[] = {{"", "leer"},
                 {"Zeit;Aktivität;Zyklus\r\n", "\"Einstellung gesendet\" fehlt"},
                 {"\x89PNG\r\n\x1a\n", "\"Zeit\" fehlt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        expect_refused(c.text, c.why);
    }
    for (const char* path : {"/nonexistent/lauf.csv", "/tmp"}) {
        SCOPED_TRACE(path);
        FaultPicture p;
        view::LoadReport r = view::load_results_file(path, p);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
    }
}

TEST(ResultsFile, AnUnclosedQuoteCostsItsOwnLineAlone) {
    Program run("Testlauf", 1, 1797599103, 2);
    std::vector<std::string> rows = run.run(3, 11); // 33 steps and the summary
    std::string broken = rows[5];
    broken.insert(broken.find("gleich"), "\""); // a quote that never closes, in the verdict
    std::string text = writer_header();
    for (std::size_t i = 0; i < rows.size(); ++i)
        text += i == 5 ? broken : rows[i];
    FaultPicture p;
    view::LoadReport r = view::load_results_text(text, p);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bad_rows, 1);
    EXPECT_EQ(r.first_bad, 7) << "the header, then steps 1 to 5";
    EXPECT_EQ(r.rows, 32) << "the rows after it are read";
    EXPECT_NE(r.bad_why.find("Anführungszeichen"), std::string::npos) << r.bad_why;
    EXPECT_NE(view::load_message(r, "lauf.csv")
                  .find("32 Schritte aus lauf.csv geladen. 1 fehlerhafte Zeile "
                        "ausgelassen: Zeile 7"),
              std::string::npos)
        << view::load_message(r, "lauf.csv");

    // A reading with a line end in it is quoted across two lines by the writer: one row.
    Program odd("Testlauf", 1, 1797599103, 2);
    odd.cycle = 1;
    std::string first = odd.step("111111", "111111");
    std::string two_lines = odd.step("123456", "12\r\n34");
    ASSERT_NE(two_lines.find("\"12\r\n34\""), std::string::npos);
    FaultPicture q;
    r = view::load_results_text(writer_header() + first + two_lines + odd.summary(), q);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bad_rows, 0) << r.bad_why;
    EXPECT_EQ(r.rows, 2);
    EXPECT_TRUE(q.same_counts(odd.live));
}

TEST(ResultsFile, AFileThatGivesNoStepSaysWhy) {
    Program run("Testlauf", 1, 1797599103, 2);
    std::string rows = joined(run.run(1, 11));
    std::string cr_only = writer_header() + rows;
    for (std::size_t at = 0; (at = cr_only.find("\r\n", at)) != std::string::npos;)
        cr_only.erase(at + 1, 1);
    Protokollzeile manual;
    struct timespec now = {1797599103, 0};
    ZeileBeginnenUm(&manual, "Senden", &now);
    ZeileText(&manual, SP_GESENDET, "123456");
    ZeileZahl(&manual, SP_STATUS_SENDEN, 0);
    std::size_t n = ZeileSchliessen(&manual);
    std::string short_rows; // a column less than the header names, as another version might write
    for (std::size_t at = 0, end; (end = rows.find("\r\n", at)) != std::string::npos; at = end + 2)
        short_rows += rows.substr(at, end - at - 1) + "\r\n";
    struct Case {
        const char* name;
        std::string text;
        const char* why;
    } cases[] = {
        {"lines that end in CR alone", cr_only, "CR"},
        {"the header alone", writer_header(), "nur die Kopfzeile"},
        {"manual rows only", writer_header() + std::string(manual.text, n), "keinen Schritt"},
        {"every row a column short", writer_header() + short_rows, "17 statt 18 Felder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(c.text, c.why);
    }
}

} // namespace
