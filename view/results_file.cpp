// Reading a results file back into the fault picture: the columns by their header names, each row
// checked, the good ones taken, the first bad one named.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "view/fault_picture.h"

namespace view {

namespace {

// Reads exactly n decimal digits starting at `at`; a sign, a blank or a string that is too short
// makes it fail. On failure `value` may already hold part of the number, so callers use it only
// after true.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
    if (at + n > s.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long long days_from_civil(int y, int m, int d) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps it out of the month formula.
    y -= m <= 2;
    // Rounds down for negative years too, as plain division would round towards zero; yoe then
    // stays within 0 to 399.
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    // Day of the year counted from 1 March: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 =
    // 306.
    long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 days make 400 years, and 719468 moves the zero to 1970-01-01: for that date era is 4
    // and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The whole field must be the number: "12 " and "+12" fail, and so does a value beyond long long.
bool integer(std::string_view s, long long& v) {
    if (s.empty())
        return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// One record of the file: its fields and the line it starts on. False at the end; `broken` when the
// text ends inside quotes; `too_long` for a record beyond any row this program writes. Read as it
// goes, so a file of a long night takes no more memory than a row.
class Rows {
  public:
    static constexpr std::size_t kLongest = 64 * 1024;
    explicit Rows(std::istream& in) : in_(in) {}
    bool too_long = false;
    bool next(std::vector<std::string>& fields, long& line, bool& broken) {
        fields.clear();
        broken = too_long = false;
        int c = in_.get();
        if (c == EOF)
            return false;
        // Taken before reading on, because line ends inside quotes advance line_ within the same
        // record.
        line = line_;
        std::string field;
        std::size_t length = 0;
        bool quoted = false;
        for (; c != EOF; c = in_.get()) {
            // The limit bounds memory when a quote is left open or line ends are absent. The
            // caller must test too_long first, since `fields` then holds only what was complete
            // before the limit.
            if (++length > kLongest) { // skipped up to the next line end
                while (c != EOF && c != '\n')
                    c = in_.get();
                ++line_;
                too_long = true;
                return true;
            }
            if (quoted) {
                // Inside quotes a doubled quote stands for one: "a""b" yields a"b. The peek tells
                // it from the closing quote.
                if (c == '"' && in_.peek() == '"') {
                    field += '"';
                    in_.get();
                } else if (c == '"') {
                    quoted = false;
                } else {
                    // A line end inside quotes belongs to the field, but still counts as a line so
                    // that later reports name the right one.
                    line_ += c == '\n';
                    field += static_cast<char>(c);
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ';') {
                fields.push_back(std::move(field));
                // A moved-from string has no defined content, so it is emptied before the next
                // field.
                field.clear();
            } else if (c == '\n') {
                ++line_;
                // Files with CRLF line ends would otherwise keep the '\r' in the last field, and a
                // header name or number there would not match.
                if (!field.empty() && field.back() == '\r')
                    field.pop_back();
                fields.push_back(std::move(field));
                return true;
            } else {
                field += static_cast<char>(c);
            }
        }
        // The last record may lack its line end; it is still delivered, and the next call returns
        // false.
        broken = quoted;
        fields.push_back(std::move(field));
        return true;
    }

  private:
    std::istream& in_;
    long line_ = 1;
};

struct Columns {
    int time = -1, activity = -1, cycle = -1, written = -1, read = -1, write_status = -1, read_status = -1,
        result = -1;
};

} // namespace

// Gives seconds since 1970-01-01 UTC, and sets `seconds` only on success. "2024-05-01T12:00:00" is
// taken as local time, while a trailing "Z" or "+02:00" fixes the zone; anything else after the
// seconds or the fraction is refused.
bool parse_time(std::string_view s, double& seconds) {
    int y, mo, d, h, mi, se;
    if (s.size() < 19 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60)
        return false;
    std::size_t at = 19;
    double fraction = 0;
    if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
        double scale = 0.1;
        std::size_t first = ++at;
        // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 + 5 * 0.01.
        for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, scale /= 10)
            fraction += (s[at] - '0') * scale;
        if (at == first)
            return false;
    }
    long long day_seconds = h * 3600LL + mi * 60LL + se;
    if (at == s.size()) { // local time
        struct tm t {};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = se;
        // Lets mktime decide whether summer time applies; with 0 a summer time would come out an
        // hour late.
        t.tm_isdst = -1;
        seconds = static_cast<double>(mktime(&t)) + fraction;
        return true;
    }
    long long offset = 0;
    if (s[at] == 'Z' && at + 1 == s.size()) {
        offset = 0;
    } else if ((s[at] == '+' || s[at] == '-') && at + 6 == s.size() && s[at + 3] == ':') {
        int oh, om;
        if (!digits(s, at + 1, 2, oh) || !digits(s, at + 4, 2, om) || oh > 23 || om > 59)
            return false;
        // The offset is subtracted below: 12:00:00+02:00 gives 7200 and so 10:00:00 UTC.
        offset = (oh * 3600LL + om * 60LL) * (s[at] == '-' ? -1 : 1);
    } else {
        return false;
    }
    seconds = static_cast<double>(days_from_civil(y, mo, d) * 86400 + day_seconds - offset) + fraction;
    return true;
}

namespace {

// Builds everything in a picture of its own and replaces the caller's only at the end, so a file
// refused for its header leaves the old picture as it was.
LoadReport load(std::istream& in, FaultPicture& picture) {
    LoadReport report;
    char bom[3];
    if (!(in.read(bom, 3) && std::string_view(bom, 3) == "\xEF\xBB\xBF")) {
        // A text under three bytes leaves the stream failed, and seekg would do nothing until that
        // is cleared.
        in.clear();
        in.seekg(0);
    }
    Rows rows(in);
    std::vector<std::string> f;
    long line = 0;
    bool broken = false;
    if (!rows.next(f, line, broken)) {
        report.error = in.bad() ? "Die Datei kann nicht gelesen werden." : "Die Datei ist leer.";
        return report;
    }
    Columns col;
    struct {
        const char* name;
        int* index;
    } wanted[] = {{"Zeit", &col.time},
                  {"Aktivität", &col.activity},
                  {"Zyklus", &col.cycle},
                  {"Einstellung gesendet", &col.written},
                  {"Einstellung gelesen", &col.read},
                  {"Status Senden", &col.write_status},
                  {"Status Lesen", &col.read_status},
                  {"Ergebnis", &col.result}};
    // Columns may stand in any order and extra ones are ignored; if a name occurs twice, the last
    // one counts.
    for (auto& w : wanted) {
        for (std::size_t i = 0; i < f.size(); ++i)
            if (f[i] == w.name)
                *w.index = static_cast<int>(i);
        if (*w.index < 0) {
            report.error = std::string("Das ist keine Ergebnisdatei: die Spalte \"") + w.name + "\" fehlt.";
            return report;
        }
    }
    const std::size_t columns = f.size();
    FaultPicture loaded;
    bool closed = true; // no run open: the next step row begins one
    std::string open_activity;
    auto bad = [&](long at, const std::string& why) {
        if (report.bad_rows++ == 0) {
            report.first_bad = at;
            report.bad_why = why;
        }
    };
    while (rows.next(f, line, broken)) {
        if (f.size() == 1 && f[0].empty())
            continue; // an empty line
        if (rows.too_long) {
            bad(line, "die Zeile ist länger als 64 KiB");
            continue;
        }
        if (broken) {
            bad(line, "ein Anführungszeichen wird nicht geschlossen");
            // The open quote has swallowed the rest of the file, so nothing is left to read; the
            // rows before it are kept.
            break;
        }
        // This check makes every f[col...] below a valid index.
        if (f.size() != columns) {
            bad(line, std::to_string(f.size()) + " statt " + std::to_string(columns) + " Felder");
            continue;
        }
        double time = 0;
        if (!parse_time(f[col.time], time)) {
            bad(line, "die Zeit \"" + f[col.time] + "\" ist unlesbar");
            continue;
        }
        const std::string& activity = f[col.activity];
        if (activity != "Testlauf" && activity != "Dauertest")
            continue; // manual rows and the continuous reading belong to no run
        const std::string& result = f[col.result];
        if (result == "Zusammenfassung") {
            // Only a summary of the same activity ends the open run, but after any summary the
            // next step row begins a new one.
            if (!closed && activity == open_activity)
                loaded.end_run();
            closed = true;
            continue;
        }
        Verdict verdict;
        if (result == "gleich")
            verdict = Verdict::equal;
        else if (result == "Abweichung")
            verdict = Verdict::mismatch;
        else if (result == "Übertragungsfehler")
            verdict = Verdict::failed;
        else
            continue; // the operator's answers and other rows of a run
        long long cycle, ws, rs;
        if (!integer(f[col.cycle], cycle) || cycle < 1 || cycle > kMaxCycles) {
            bad(line,
                "der Zyklus \"" + f[col.cycle] + "\" ist keine Zahl von 1 bis " + std::to_string(kMaxCycles));
            continue;
        }
        // The range is checked here because both values are narrowed to int when the step is
        // passed on.
        if (!integer(f[col.write_status], ws) || !integer(f[col.read_status], rs) || ws < INT32_MIN ||
            ws > INT32_MAX || rs < INT32_MIN || rs > INT32_MAX) {
            bad(line, "ein Status ist keine Zahl");
            continue;
        }
        // A transfer error needs at least one nonzero status, the other two results need both
        // zero: "gleich" with 0 and 5 is refused, as is "Übertragungsfehler" with 0 and 0.
        if ((verdict != Verdict::failed) != (ws == 0 && rs == 0)) {
            bad(line, "Ergebnis und Status passen nicht zusammen");
            continue;
        }
        const std::string& written = f[col.written];
        if (written.empty() || written.size() > kMaxDecades) {
            bad(line, "die gesendete Einstellung \"" + written + "\" hat nicht 1 bis 6 Zeichen");
            continue;
        }
        // A change of activity also begins a run, for a run that was broken off without a summary.
        if (closed || activity != open_activity) {
            loaded.begin_run(activity, 0, 0);
            open_activity = activity;
            closed = false;
        }
        loaded.step(cycle, written, f[col.read], static_cast<int>(ws), static_cast<int>(rs), verdict, time);
    }
    // The file may stop in the middle of a run, with no summary row to end it.
    loaded.end_run();
    report.rows = static_cast<long>(loaded.steps());
    // Must be read before the assignment, which replaces the picture's contents.
    std::uint64_t drawn = picture.generation();
    picture = loaded;
    picture.changed_since(drawn);
    // Bad rows do not make the load fail; they are only counted, and a file with nothing but a
    // header loads as an empty picture.
    report.ok = true;
    return report;
}

} // namespace

LoadReport load_results_text(std::string_view text, FaultPicture& picture) {
    std::istringstream in{std::string(text)};
    return load(in, picture);
}

LoadReport load_results_file(const std::string& path, FaultPicture& picture) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LoadReport r;
        r.error = "Die Datei kann nicht geöffnet werden: " + path + " (" + std::strerror(errno) + ").";
        return r;
    }
    LoadReport r = load(in, picture);
    if (!r.ok)
        r.error += " (" + path + ")";
    else {
        // Set after loading, since the load replaces the whole picture. Only the part after the
        // last slash is kept.
        std::size_t slash = path.rfind('/');
        picture.set_source(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    return r;
}

} // namespace view
