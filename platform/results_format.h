// The results file's format, for the program that writes it and the fault picture that reads it back:
// the columns in their order with their header texts, the texts of the rows a run is made of, and the
// row rules (German spreadsheets: ";" between the fields, a field in double quotes when it holds ";",
// a quote or a line end, a quote inside doubled, CR LF at the end; the file begins with a byte-order
// mark). A change to any of it is a new format version: files of the old one are not appended to.
#pragma once

#include <cstddef>
#include <string_view>

namespace results_format {

inline constexpr int kVersion = 1;

// The columns in the file's order.
enum Column : int {
    time,
    utc_offset,
    activity,
    mode,
    mode_name,
    cycle,
    step,
    written,
    read,
    write_status,
    read_status,
    result,
    answer,
    steps,
    mismatches,
    faults,
    duration,
    end,
    column_count
};

inline constexpr const char* kHeader[column_count] = {"Zeit",
                                                      "UTC-Versatz",
                                                      "Aktivität",
                                                      "Testart",
                                                      "Testart (Name)",
                                                      "Zyklus",
                                                      "Schritt",
                                                      "Einstellung gesendet",
                                                      "Einstellung gelesen",
                                                      "Status Senden",
                                                      "Status Lesen",
                                                      "Ergebnis",
                                                      "Antwort",
                                                      "Schritte",
                                                      "Abweichungen",
                                                      "Fehlerhafte Übertragungen",
                                                      "Dauer [s]",
                                                      "Ende"};

inline constexpr char kSeparator = ';';
inline constexpr char kQuote = '"';
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether a field holding `c` goes in quotes. Bitwise, not short-circuit: the writer asks it of every
// byte of a row, and without branches the loop stays one pass.
constexpr bool needs_quotes(char c) {
    return (c == kSeparator) | (c == kQuote) | (c == '\r') | (c == '\n');
}

// The activities whose step rows make a run.
inline constexpr const char* kTestRun = "Testlauf";
inline constexpr const char* kEnduranceTest = "Dauertest";

// The "Ergebnis" of a step row, by verdict, and of the row that ends a run.
inline constexpr const char* kEqual = "gleich";
inline constexpr const char* kMismatch = "Abweichung";
inline constexpr const char* kFailed = "Übertragungsfehler";
inline constexpr const char* kSummary = "Zusammenfassung";

} // namespace results_format
