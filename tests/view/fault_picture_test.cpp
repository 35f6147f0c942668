// The fault picture's model without any window: the decade-by-decade rule, the cycle counts, the CSV,
// and reading results files back.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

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

const char* const kHeader =
    "\xEF\xBB\xBFZeit;Aktivität;Testart;Zyklus;Schritt;Einstellung gesendet;Einstellung "
    "gelesen;Status Senden;Status Lesen;Ergebnis;Antwort;Schritte;Abweichungen;Fehlerhafte "
    "Übertragungen;Dauer [s];Ende\r\n";

std::string row(const char* time, const char* activity, int cycle, int step, const char* written,
                const char* read, int ws, int rs, const char* result) {
    return std::string(time) + ';' + activity + ";1;" + std::to_string(cycle) + ';' + std::to_string(step) +
           ';' + written + ';' + read + ';' + std::to_string(ws) + ';' + std::to_string(rs) + ';' + result +
           ";;;;;;\r\n";
}

TEST(ResultsFile, LoadsTheLastRunAsItWasCounted) {
    const char* iso = "2026-12-18T14:05:03.123+01:00";
    const char* plain = "2026-12-18 14:05:04,123";
    std::string text = kHeader;
    // An earlier run, a manual row and a continuous reading: not in the picture.
    text += row(iso, "Testlauf", 1, 1, "111111", "000000", 0, 0, "Abweichung");
    text += std::string(iso) + ";Testlauf;1;1;;;;;;Zusammenfassung;;1;1;0;0,100;alle Zyklen durchlaufen\r\n";
    text += std::string(iso) + ";Senden;;;;123456;;0;;;;;;;;\r\n";
    text += std::string(iso) + ";Dauernd lesen;;;1;;123456;;0;;;;;;;\r\n";
    text += std::string(iso) + ";Dauernd lesen;;;1;;;;;Zusammenfassung;;1;;0;0,100;mit Taste beendet\r\n";
    text += row(iso, "Dauertest", 1, 1, "555555", "554555", 0, 0, "Abweichung");
    text += row(plain, "Dauertest", 1, 2, "666666", "666666", 0, 0, "gleich");
    text += std::string(plain) + ";Dauertest;1;2;;;;;;\"Testlauf beenden ?\";Nein;;;;;\r\n";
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

TEST(ResultsFile, BadRowsAreLeftOutAndTheFirstIsNamed) {
    const char* t = "2026-12-18T14:05:03.123+01:00";
    std::string good1 = row(t, "Testlauf", 1, 1, "111111", "111111", 0, 0, "gleich");
    std::string good2 = row(t, "Testlauf", 1, 2, "222222", "212222", 0, 0, "Abweichung");
    struct Case {
        const char* name;
        std::string bad;
        const char* why; // part of the reason
    } cases[] = {
        {"a field too few", std::string(t) + ";Testlauf;1;1;1;111111;111111;0;0;gleich;;;;;\r\n",
         "15 statt 16"},
        {"a broken time", row("2026-12-18T14:05", "Testlauf", 1, 1, "111111", "111111", 0, 0, "gleich"),
         "Zeit"},
        {"cycle no number", row(t, "Testlauf", 0, 1, "111111", "111111", 0, 0, "gleich"), "Zyklus"},
        {"a status that is no number", std::string(t) + ";Testlauf;1;1;1;111111;111111;x;0;gleich;;;;;;\r\n",
         "Status"},
        {"verdict against status", row(t, "Testlauf", 1, 1, "111111", "111111", 230, 0, "gleich"),
         "passen nicht"},
        {"setting too long", row(t, "Testlauf", 1, 1, "1111111", "1111111", 0, 0, "gleich"), "1 bis 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultPicture p;
        view::LoadReport r = view::load_results_text(std::string(kHeader) + good1 + c.bad + good2 + c.bad, p);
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
    view::LoadReport r = view::load_results_text(
        std::string(kHeader) + good1 + std::string(70000, 'x') + "\r\n" + good2, longest);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.rows, 2);
    EXPECT_EQ(r.bad_rows, 1);
    EXPECT_EQ(r.first_bad, 3);
    EXPECT_NE(r.bad_why.find("64 KiB"), std::string::npos);
    // A quote that never closes swallows the rest: what came before is kept.
    FaultPicture p;
    r = view::load_results_text(std::string(kHeader) + good1 + good2 + "\"" + good1, p);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.rows, 2);
    EXPECT_EQ(r.first_bad, 4);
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
        FaultPicture p;
        p.begin_run("Testlauf", 6, 0);
        p.step(1, "1", "2", 0, 0, Verdict::mismatch, 0);
        view::LoadReport r = view::load_results_text(c.text, p);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.why), std::string::npos) << r.error;
        EXPECT_EQ(p.steps(), 1) << "the picture is left as it was";
    }
    for (const char* path : {"/nonexistent/lauf.csv", "/tmp"}) {
        SCOPED_TRACE(path);
        FaultPicture p;
        view::LoadReport r = view::load_results_file(path, p);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
    }
}

} // namespace
