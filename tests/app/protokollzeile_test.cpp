// The row format of the results file on its own: columns, quoting, cut texts, numbers, the time stamp
// with its offset, and the header.
#include "app/Protokollzeile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The returned length, not the terminator, decides what is compared, so a wrong count from
// ZeileSchliessen shows up as a missing or extra tail.
std::string closed(Protokollzeile& z) {
    std::size_t n = ZeileSchliessen(&z);
    return std::string(z.text, n);
}

// A row whose time stamp is left out of the comparison: everything after the offset's column.
std::string after_offset(const std::string& row) {
    // Neither the stamp nor the offset contains a semicolon, so the second one ends the offset:
    // "2026-12-18 14:05:03,123;UTC+00:00;Testlauf;" becomes "Testlauf;". A row with fewer than two
    // separators comes back whole, because npos + 1 wraps to 0.
    std::size_t first = row.find(';');
    return row.substr(row.find(';', first + 1) + 1);
}

TEST(Protokollzeile, FieldsGoToTheirColumnsAndTheRestStaysEmpty) {
    Protokollzeile z;
    ZeileBeginnen(&z, "Testlauf");
    ZeileZahl(&z, SP_TESTART, 3);
    ZeileText(&z, SP_TESTART_NAME, "Auf und ab");
    ZeileZahl(&z, SP_SCHRITT, 12); // the cycle's column is skipped
    ZeileText(&z, SP_GESENDET, "123456");
    ZeileText(&z, SP_ERGEBNIS, "gleich");
    std::string row = closed(z);
    EXPECT_EQ(after_offset(row), "Testlauf;3;Auf und ab;;12;123456;;;;gleich;;;;;;\r\n");
    // Every column is there: 17 separators, whatever was given.
    EXPECT_EQ(std::count(row.begin(), row.end(), ';'), SPALTEN - 1);

    Protokollzeile empty;
    ZeileBeginnen(&empty, "");
    // Of the SPALTEN - 1 separators, after_offset removes the two behind the stamp and the offset,
    // which leaves SPALTEN - 3, or 15 for 18 columns.
    EXPECT_EQ(after_offset(closed(empty)), std::string(SPALTEN - 3, ';') + "\r\n");
}

TEST(Protokollzeile, TextsAreQuotedWhenTheyNeedItAndCutAtTheFieldSize) {
    // FELD_MAX counts the characters taken from the text, not those written. The surrounding
    // quotes and the doubled ones come on top, so a field of nothing but quotes grows to 2 *
    // FELD_MAX + 2 characters.
    const std::string cut(FELD_MAX, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string field;
    } cases[] = {
        {"plain", "12A456", "12A456"},
        {"separator", "1;2", "\"1;2\""},
        {"quote doubled", "a\"b\"", "\"a\"\"b\"\"\""},
        {"carriage return", "a\rb", "\"a\rb\""},
        {"line feed", "a\nb", "\"a\nb\""},
        {"umlauts need nothing", "Übertragungsfehler", "Übertragungsfehler"},
        {"long text cut", cut + "yyyy", cut},
        {"only the kept part decides on quotes", cut + ";", cut},
        {"quoted and cut", ";" + cut, "\";" + cut.substr(1) + "\""},
        {"all quotes", std::string(FELD_MAX, '"'), "\"" + std::string(2 * FELD_MAX, '"') + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Protokollzeile z;
        ZeileBeginnen(&z, "Senden");
        ZeileText(&z, SP_GESENDET, c.text.c_str());
        // A second field of the same size shows that a cut or fully quoted text neither spills
        // into its neighbours nor uses up the room for later columns.
        ZeileText(&z, SP_ERGEBNIS, c.text.c_str()); // the same text in a later column
        EXPECT_EQ(after_offset(closed(z)), "Senden;;;;;" + c.field + ";;;;" + c.field + ";;;;;;\r\n");
    }
    Protokollzeile z;
    ZeileBeginnen(&z, nullptr);
    ZeileText(&z, SP_GESENDET, nullptr);
    EXPECT_EQ(after_offset(closed(z)), std::string(SPALTEN - 3, ';') + "\r\n")
        << "a null text is an empty field";
}

// LLONG_MIN is the delicate case, since its magnitude does not fit a long long and a plain
// negation would overflow. 2147483648 is the first value beyond a 32-bit int.
TEST(Protokollzeile, NumbersAreWrittenWholeEvenAtTheEndsOfTheirRange) {
    struct Case {
        long long value;
        const char* text;
    } cases[] = {{0, "0"},
                 {7, "7"},
                 {10, "10"},
                 {-1, "-1"},
                 {2147483648LL, "2147483648"},
                 {LLONG_MAX, "9223372036854775807"},
                 {LLONG_MIN, "-9223372036854775808"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Protokollzeile z;
        ZeileBeginnen(&z, "Dauertest");
        ZeileZahl(&z, SP_SCHRITTE, c.value);
        // The separators between the two columns are worked out from their positions: 13 - 2 = 11
        // in the header's order, and the four after the number make up the 15.
        EXPECT_EQ(after_offset(closed(z)),
                  "Dauertest" + std::string(SP_SCHRITTE - SP_AKTIVITAET, ';') + c.text + ";;;;\r\n");
    }
    // Durations get a decimal comma and three places, rounded and not cut: 12.3456 becomes 12,346.
    // The comma is not the separator, so the field needs no quotes.
    struct Dauer {
        double value;
        const char* text;
    } durations[] = {{0.0, "0,000"}, {12.3456, "12,346"}, {3600.0005, "3600,001"}};
    for (const auto& d : durations) {
        SCOPED_TRACE(d.text);
        Protokollzeile z;
        ZeileBeginnen(&z, "Testlauf");
        ZeileKomma(&z, SP_DAUER, d.value);
        EXPECT_EQ(after_offset(closed(z)), std::string("Testlauf;;;;;;;;;;;;;;") + d.text + ";\r\n");
    }
}

// POSIX zone strings need no time-zone data: "XYZ+3:30" is 3 h 30 min behind UTC.
TEST(Protokollzeile, TheTimeIsLocalWithMillisecondsAndItsOffsetAsText) {
    const char* before = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer getenv returned; afterwards that pointer is
    // only tested for null.
    std::string kept = before != nullptr ? before : "";
    struct Case {
        const char* zone;
        time_t at; // each case a second of its own: the date is made once a second
        // Milliseconds are cut, not rounded: 999999999 ns gives ,999 and the second stays as it
        // is.
        long nsec;
        const char* start;
    } cases[] = {
        {"UTC0", 1797602703, 123000000, "2026-12-18 14:05:03,123;UTC+00:00;"},
        {"ABC-1", 1797602704, 999999999, "2026-12-18 15:05:04,999;UTC+01:00;"},
        {"XYZ+3:30", 1797602705, 0, "2026-12-18 10:35:05,000;UTC-03:30;"},
        {"NPT-5:45", 1797602706, 5000000, "2026-12-18 19:50:06,005;UTC+05:45;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        setenv("TZ", c.zone, 1);
        // The changed TZ is taken over here. The sign in a POSIX zone is the reverse of the one in
        // the row: "NPT-5:45" lies ahead of UTC, so 14:05:06 becomes 19:50:06 with UTC+05:45.
        tzset();
        Protokollzeile z;
        struct timespec now = {c.at, c.nsec};
        ZeileBeginnenUm(&z, "Dauernd lesen", &now);
        EXPECT_EQ(closed(z), std::string(c.start) + "Dauernd lesen;;;;;;;;;;;;;;;\r\n");
    }
    if (before != nullptr)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    // Without this the last case's zone could stay in force for later tests.
    tzset();
}

TEST(Protokollzeile, TheHeaderNamesEveryColumnAfterTheByteOrderMark) {
    char header[SPALTEN * 40];
    std::size_t n = Kopfzeile(header, sizeof header);
    EXPECT_EQ(
        std::string(header, n),
        "\xEF\xBB\xBFZeit;UTC-Versatz;Aktivität;Testart;Testart (Name);Zyklus;Schritt;Einstellung gesendet;"
        "Einstellung gelesen;Status Senden;Status Lesen;Ergebnis;Antwort;Schritte;Abweichungen;"
        "Fehlerhafte Übertragungen;Dauer [s];Ende\r\n");
    // The length leaves out the terminator, which must still be there.
    EXPECT_EQ(header[n], '\0');
    // Room for exactly the three bytes of the mark, the four of "Zeit" and the terminator. The
    // result is the length written, 7, not the length the full header would need.
    char small[8];
    EXPECT_EQ(Kopfzeile(small, sizeof small), 7u) << "cut to the room given, terminated";
    EXPECT_EQ(std::string(small), "\xEF\xBB\xBFZeit");
}

} // namespace
