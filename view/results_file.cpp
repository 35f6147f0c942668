// Reading a results file back into the fault picture: the columns by their header names, each row
// checked, the runs told apart, the good rows of one run taken, the lines left out counted and the
// first of them named.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <sstream>
#include <tuple>

#include "platform/results_format.h"
#include "view/fault_picture.h"

namespace view {

namespace rf = results_format;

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

// A line of the file up to LF, at most Rows::kLongest bytes of it (the rest of a longer one is skipped).
// Lines are read as the records need them, so a file of a long night takes no more memory than a few
// rows.
struct Line {
    std::string text; // with its line end
    long number = 0;
    bool too_long = false;
};

// One record: its fields and the lines it took.
struct Record {
    std::vector<std::string> fields;
    long line = 0;
    long lines = 1;
    bool too_long = false;
    bool open_quote = false;
    bool bare_cr = false; // a CR that ends no line: the file's lines end in CR alone
};

// Splits a record into its fields line by line: a line that ends inside quotes leaves the splitter
// inside the field, for the next line to go on with.
class Splitter {
  public:
    explicit Splitter(std::vector<std::string>& fields) : fields_(fields) { fields_.clear(); }
    bool bare_cr = false; // a CR that ends no line: the file's lines end in CR alone

    // One line with its line end; true while a quote is open.
    bool feed(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (quoted_) {
                if (c == rf::kQuote && i + 1 < text.size() && text[i + 1] == rf::kQuote) {
                    field_ += rf::kQuote;
                    ++i;
                } else if (c == rf::kQuote) {
                    quoted_ = false;
                } else {
                    field_ += c;
                }
            } else if (c == rf::kQuote) {
                quoted_ = true;
            } else if (c == rf::kSeparator) {
                fields_.push_back(std::move(field_));
                field_.clear();
            } else if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] == '\n'))) {
                // the line end
            } else {
                bare_cr |= c == '\r';
                field_ += c;
            }
        }
        return quoted_;
    }
    // The last field; gives whether the record ended inside quotes.
    bool finish() {
        fields_.push_back(std::move(field_));
        return quoted_;
    }

  private:
    std::vector<std::string>& fields_;
    std::string field_;
    bool quoted_ = false;
};

// Records from the file's lines. A field in quotes may hold line ends, as the writer quotes a reading
// that has them; but no field this program writes holds more than a few, so a quote still open after
// kMoreLines lines or kLongestQuoted bytes is broken, and so is one that closes into another number of
// fields than the header has: only its own line is lost, and the lines looked at after it are read
// again as records of their own.
class Rows {
  public:
    static constexpr std::size_t kLongest = 64 * 1024;
    static constexpr std::size_t kLongestQuoted = 4096;
    static constexpr std::size_t kMoreLines = 8;
    explicit Rows(std::istream& in) : in_(in) {}
    std::size_t expected_fields = 0; // after the header, its number

    bool next(Record& r) {
        if (!fetch(0))
            return false;
        const Line& first = ahead_.front();
        r.line = first.number;
        r.lines = 1;
        r.too_long = first.too_long;
        std::size_t used = r.too_long ? 0 : across_lines(r);
        if (used == 0) {
            Splitter own(r.fields);
            own.feed(first.text);
            r.open_quote = own.finish();
            r.bare_cr = own.bare_cr;
            used = 1;
        }
        r.lines = static_cast<long>(used);
        ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<long>(used));
        return true;
    }

  private:
    // The lines of a whole record from the first line ahead; 0 when its quote is broken.
    std::size_t across_lines(Record& r) {
        Splitter split(r.fields);
        std::size_t used = 0, length = 0;
        while (split.feed(ahead_[used].text)) {
            length += ahead_[used].text.size();
            if (++used > kMoreLines || length > kLongestQuoted || !fetch(used) || ahead_[used].too_long)
                return 0;
        }
        ++used;
        split.finish();
        r.open_quote = false;
        r.bare_cr = split.bare_cr;
        if (used > 1 && expected_fields != 0 && r.fields.size() != expected_fields)
            return 0;
        return used;
    }

    bool fetch(std::size_t index) {
        while (ahead_.size() <= index) {
            Line line;
            if (!read(line))
                return false;
            ahead_.push_back(std::move(line));
        }
        return true;
    }

    bool read(Line& line) {
        int c = in_.get();
        if (c == EOF)
            return false;
        line.number = number_++;
        for (; c != EOF; c = in_.get()) {
            if (line.text.size() < kLongest)
                line.text += static_cast<char>(c);
            else
                line.too_long = true;
            if (c == '\n')
                break;
        }
        return true;
    }

    std::istream& in_;
    std::deque<Line> ahead_;
    long number_ = 1;
};

struct Columns {
    int time = -1, activity = -1, mode = -1, cycle = -1, step = -1, written = -1, read = -1,
        write_status = -1, read_status = -1, result = -1, steps = -1;
    std::size_t count = 0;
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

// What a row of the file is to the picture.
enum class Kind { other, step, summary, bad };

struct Row {
    std::string_view activity, mode, written, read, time_text;
    long long cycle = 0, step = -1, steps = -1;
    int write_status = 0, read_status = 0;
    Verdict verdict = Verdict::equal;
    double time = 0;
    long line = 0;
};

bool run_activity(std::string_view a) {
    return a == rf::kTestRun || a == rf::kEnduranceTest;
}

// The header: the byte-order mark, then every column the picture needs; the plan, the step and the
// summary's count tell runs apart where the file has them.
bool read_header(Rows& rows, const std::istream& in, Columns& col, LoadReport& report) {
    Record r;
    if (!rows.next(r)) {
        report.error = in.bad() ? "Die Datei kann nicht gelesen werden." : "Die Datei ist leer.";
        return false;
    }
    if (r.bare_cr) {
        report.error =
            "Die Zeilen der Datei enden mit CR allein, nicht mit CR LF oder LF, wie dieses Programm "
            "sie schreibt (wurde die Datei umgewandelt?).";
        return false;
    }
    struct {
        const char* name;
        int* index;
        bool needed;
    } wanted[] = {{rf::kHeader[rf::time], &col.time, true},
                  {rf::kHeader[rf::activity], &col.activity, true},
                  {rf::kHeader[rf::mode], &col.mode, false},
                  {rf::kHeader[rf::cycle], &col.cycle, true},
                  {rf::kHeader[rf::step], &col.step, false},
                  {rf::kHeader[rf::written], &col.written, true},
                  {rf::kHeader[rf::read], &col.read, true},
                  {rf::kHeader[rf::write_status], &col.write_status, true},
                  {rf::kHeader[rf::read_status], &col.read_status, true},
                  {rf::kHeader[rf::result], &col.result, true},
                  {rf::kHeader[rf::steps], &col.steps, false}};
    for (auto& w : wanted) {
        for (std::size_t i = 0; i < r.fields.size(); ++i)
            if (r.fields[i] == w.name)
                *w.index = static_cast<int>(i);
        if (*w.index < 0 && w.needed) {
            report.error = std::string("Das ist keine Ergebnisdatei: die Spalte \"") + w.name + "\" fehlt.";
            return false;
        }
    }
    col.count = r.fields.size();
    rows.expected_fields = col.count;
    return true;
}

std::string_view field(const std::vector<std::string>& f, int index) {
    return index < 0 ? std::string_view() : std::string_view(f[static_cast<std::size_t>(index)]);
}

bool whole(std::string_view s, long long low, long long high, long long& v) {
    return integer(s, v) && v >= low && v <= high;
}

// The numbers and settings of a step row with its verdict; false with `why`.
bool read_step(const std::vector<std::string>& f, const Columns& col, Row& row, std::string& why) {
    std::string_view cycle = field(f, col.cycle);
    if (!whole(cycle, 1, kMaxCycles, row.cycle)) {
        why = "der Zyklus \"" + std::string(cycle) + "\" ist keine Zahl von 1 bis " +
              std::to_string(kMaxCycles);
        return false;
    }
    if (col.step >= 0 && !whole(field(f, col.step), 1, INT64_MAX, row.step)) {
        why = "der Schritt \"" + std::string(field(f, col.step)) + "\" ist keine Zahl ab 1";
        return false;
    }
    long long ws, rs;
    if (!whole(field(f, col.write_status), INT32_MIN, INT32_MAX, ws) ||
        !whole(field(f, col.read_status), INT32_MIN, INT32_MAX, rs)) {
        why = "ein Status ist keine Zahl";
        return false;
    }
    if ((row.verdict != Verdict::failed) != (ws == 0 && rs == 0)) {
        why = "Ergebnis und Status passen nicht zusammen";
        return false;
    }
    row.write_status = static_cast<int>(ws);
    row.read_status = static_cast<int>(rs);
    row.written = field(f, col.written);
    row.read = field(f, col.read);
    if (row.written.empty() || row.written.size() > kMaxDecades) {
        why = "die gesendete Einstellung \"" + std::string(row.written) + "\" hat nicht 1 bis 6 Zeichen";
        return false;
    }
    return true;
}

// A step of a run with its verdict and statuses, or its summary; `why` for a row that cannot be read.
Kind classify(const Record& rec, const Columns& col, Row& row, std::string& why) {
    const auto& f = rec.fields;
    if (rec.too_long) {
        why = "die Zeile ist länger als 64 KiB";
        return Kind::bad;
    }
    if (rec.open_quote) {
        why = "ein Anführungszeichen wird nicht geschlossen";
        return Kind::bad;
    }
    if (f.size() != col.count) {
        why = std::to_string(f.size()) + " statt " + std::to_string(col.count) + " Felder";
        if (rec.bare_cr)
            why += ", die Zeilen enden mit CR allein";
        return Kind::bad;
    }
    row.line = rec.line;
    row.time_text = field(f, col.time);
    if (!parse_time(row.time_text, row.time)) {
        why = "die Zeit \"" + std::string(row.time_text) + "\" ist unlesbar";
        return Kind::bad;
    }
    row.activity = field(f, col.activity);
    if (!run_activity(row.activity))
        return Kind::other; // manual rows and the continuous reading belong to no run
    row.mode = field(f, col.mode);
    std::string_view result = field(f, col.result);
    if (result == rf::kSummary) {
        if (!whole(field(f, col.cycle), 0, kMaxCycles, row.cycle))
            row.cycle = -1;
        if (!whole(field(f, col.steps), 0, INT64_MAX, row.steps))
            row.steps = -1;
        return Kind::summary;
    }
    if (result == rf::kEqual)
        row.verdict = Verdict::equal;
    else if (result == rf::kMismatch)
        row.verdict = Verdict::mismatch;
    else if (result == rf::kFailed)
        row.verdict = Verdict::failed;
    else
        return Kind::other; // the operator's answers and other rows of a run
    return read_step(f, col, row, why) ? Kind::step : Kind::bad;
}

// Tells the runs of a file apart. Without a column that names the program, a run is known by where it
// stands: a step row goes on from the open run it continues (the next step, or step 1 of the next
// cycle), else from one it is further on than with the same plan; otherwise it begins a run. Of two
// that it continues alike, the one with the same plan, for a cycle's first step the one that was further
// on in its cycle, then the one that had a row last: a writer puts a program's rows into the file a few
// at a time.
class Runs {
  public:
    explicit Runs(bool steps_known) : steps_known_(steps_known) {}

    // The run of a step row; `begun` when it begins one.
    std::size_t take(const Row& s, bool& begun) {
        begun = false;
        Open* best = nullptr;
        std::tuple<int, long long, long> best_score{-1, 0, 0};
        for (Open& o : open_) {
            // A new cycle follows the end of the last: of two runs, the one further on in its cycle.
            std::tuple<int, long long, long> score{continues(o, s), s.step == 1 ? o.step : 0, o.last_line};
            if (std::get<0>(score) >= 0 && score > best_score) {
                best = &o;
                best_score = score;
            }
        }
        if (best == nullptr) {
            begun = true;
            RunInfo info;
            info.activity = std::string(s.activity);
            info.start = std::string(s.time_text.substr(0, 19));
            if (info.start.size() > 10 && info.start[10] == 'T')
                info.start[10] = ' ';
            info.first_line = s.line;
            runs_.push_back(std::move(info));
            open_.push_back(Open{runs_.size() - 1, std::string(s.activity), {}, 0, 0, 0});
            best = &open_.back();
        }
        best->mode = std::string(s.mode); // a plan committed during an endurance test counts from here
        best->cycle = s.cycle;
        best->step = s.step;
        best->last_line = s.line;
        RunInfo& info = runs_[best->run];
        ++info.steps;
        info.last_line = s.line;
        return best->run;
    }

    // A summary ends the open run it belongs to: the same activity, not past its cycle; best the one
    // whose steps it counts, then the one at its cycle, then the same plan.
    void close(const Row& s) {
        std::size_t best = open_.size();
        int best_score = -1;
        for (std::size_t i = 0; i < open_.size(); ++i) {
            const Open& o = open_[i];
            if (o.activity != s.activity || (s.cycle >= 0 && o.cycle > s.cycle))
                continue;
            int score = 4 * (s.steps == runs_[o.run].steps) + 2 * (s.cycle == o.cycle) + (s.mode == o.mode);
            if (score > best_score || (score == best_score && o.last_line > open_[best].last_line)) {
                best = i;
                best_score = score;
            }
        }
        if (best == open_.size())
            return; // a run none of whose steps is in the file
        RunInfo& info = runs_[open_[best].run];
        info.summary = true;
        info.last_line = s.line;
        open_.erase(open_.begin() + static_cast<long>(best));
    }

    std::size_t count() const { return runs_.size(); }

    // The runs, each marked where another's rows stand between its first and its last.
    std::vector<RunInfo> finish() {
        const std::size_t n = runs_.size();
        std::vector<long> later_first(n + 1, LONG_MAX);
        for (std::size_t i = n; i-- > 0;)
            later_first[i] = std::min(later_first[i + 1], runs_[i].first_line);
        long earlier_last = 0;
        for (std::size_t i = 0; i < n; ++i) {
            RunInfo& r = runs_[i];
            r.interleaved = earlier_last > r.first_line || later_first[i + 1] < r.last_line;
            earlier_last = std::max(earlier_last, r.last_line);
        }
        return std::move(runs_);
    }

  private:
    struct Open {
        std::size_t run;
        std::string activity, mode;
        long long cycle, step;
        long last_line;
    };

    // How well step row `s` goes on from open run `o`: 3 the next step of the same plan, 2 the next
    // step of another (a plan changed during the run), 1 further on with the same plan; -1 not at all.
    int continues(const Open& o, const Row& s) const {
        if (o.activity != s.activity)
            return -1;
        bool next = steps_known_ ? (s.cycle == o.cycle && s.step == o.step + 1) ||
                                       (s.cycle == o.cycle + 1 && s.step == 1)
                                 : s.cycle == o.cycle || s.cycle == o.cycle + 1;
        bool further = s.cycle > o.cycle || (s.cycle == o.cycle && (!steps_known_ || s.step > o.step));
        bool same_plan = s.mode == o.mode;
        if (next)
            return same_plan ? 3 : 2;
        return further && same_plan ? 1 : -1;
    }

    bool steps_known_;
    std::vector<RunInfo> runs_;
    std::vector<Open> open_;
};

// Why a file with a header gave no step.
std::string no_step(const LoadReport& report, long others) {
    if (report.bad_rows > 0)
        return "Die Datei enthält keinen lesbaren Schritt: " + std::to_string(report.bad_rows) +
               " fehlerhafte Zeilen, die erste ist Zeile " + std::to_string(report.first_bad) + " (" +
               report.bad_why + ").";
    if (others == 0)
        return "Die Datei enthält nur die Kopfzeile, keinen Schritt eines Testlaufs oder Dauertests.";
    return "Die Datei enthält keinen Schritt eines Testlaufs oder Dauertests, nur " + std::to_string(others) +
           " andere Zeilen (Senden, Lesen, Zusammenfassungen).";
}

void skip_byte_order_mark(std::istream& in) {
    char bom[rf::kByteOrderMark.size()];
    if (!(in.read(bom, sizeof bom) && std::string_view(bom, sizeof bom) == rf::kByteOrderMark)) {
        in.clear();
        in.seekg(0);
    }
}

// The records after the header: the runs told apart, the steps of the wanted run taken, the rest
// counted.
class Reading {
  public:
    Reading(const Columns& col, int wanted) : col_(col), runs_(col.step >= 0), wanted_(wanted) {}

    void add(const Record& rec, LoadReport& report) {
        if (rec.fields.size() == 1 && rec.fields[0].empty() && !rec.too_long && !rec.open_quote)
            return; // an empty line
        switch (classify(rec, col_, row_, why_)) {
        case Kind::bad:
            if (report.bad_rows == 0) {
                report.first_bad = rec.line;
                report.bad_why = why_;
            }
            report.bad_rows += rec.lines;
            break;
        case Kind::other:
            ++others_;
            break;
        case Kind::summary:
            ++others_;
            runs_.close(row_);
            break;
        case Kind::step:
            step();
            break;
        }
    }

    // The report of the whole file, and the wanted run into `picture` when it is there.
    void finish(LoadReport& report, FaultPicture& picture) {
        report.runs = runs_.finish();
        if (report.runs.empty()) {
            report.error = no_step(report, others_);
            return;
        }
        if (wanted_ < kLastRun || wanted_ >= static_cast<int>(report.runs.size())) {
            report.error = "Diesen Lauf gibt es in der Datei nicht (mehr).";
            return;
        }
        report.run = wanted_ == kLastRun ? static_cast<int>(report.runs.size()) - 1 : wanted_;
        loaded_.end_run();
        report.rows = static_cast<long>(loaded_.steps());
        std::uint64_t drawn = picture.generation();
        picture = loaded_;
        picture.changed_since(drawn);
        report.ok = true;
    }

  private:
    void step() {
        bool begun = false;
        std::size_t run = runs_.take(row_, begun);
        // The last run is the newest so far until another begins.
        bool shown =
            wanted_ == kLastRun ? run + 1 == runs_.count() : run == static_cast<std::size_t>(wanted_);
        if (shown && begun)
            loaded_.begin_run(row_.activity, 0, 0);
        if (shown)
            loaded_.step(row_.cycle, row_.written, row_.read, row_.write_status, row_.read_status,
                         row_.verdict, row_.time);
    }

    const Columns& col_;
    Runs runs_;
    int wanted_;
    FaultPicture loaded_;
    long others_ = 0;
    Row row_;
    std::string why_;
};

LoadReport load(std::istream& in, FaultPicture& picture, int wanted) {
    LoadReport report;
    skip_byte_order_mark(in);
    Rows rows(in);
    Columns col;
    if (!read_header(rows, in, col, report))
        return report;
    Reading reading(col, wanted);
    Record rec;
    while (rows.next(rec))
        reading.add(rec, report);
    if (in.bad()) {
        report.error = "Die Datei kann nicht zu Ende gelesen werden.";
        return report;
    }
    reading.finish(report, picture);
    return report;
}

} // namespace

LoadReport load_results_text(std::string_view text, FaultPicture& picture, int run) {
    std::istringstream in{std::string(text)};
    return load(in, picture, run);
}

LoadReport load_results_file(const std::string& path, FaultPicture& picture, int run) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LoadReport r;
        r.error = "Die Datei kann nicht geöffnet werden: " + path + " (" + std::strerror(errno) + ").";
        return r;
    }
    LoadReport r = load(in, picture, run);
    if (!r.ok)
        r.error += " (" + path + ")";
    else {
        std::size_t slash = path.rfind('/');
        picture.set_source(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    return r;
}

std::string run_label(const RunInfo& run) {
    std::string s = run.start + "  " + run.activity + ", " + std::to_string(run.steps) + " Schritte";
    if (!run.summary)
        s += ", ohne Zusammenfassung";
    if (run.interleaved)
        s += ", mit einem anderen Lauf verschränkt";
    return s;
}

std::string load_message(const LoadReport& r, const std::string& path, bool* warning) {
    if (!r.ok) {
        if (warning != nullptr)
            *warning = true;
        return r.error;
    }
    std::string s = std::to_string(r.rows) + " Schritte aus " + path + " geladen";
    const std::size_t n = r.runs.size();
    const RunInfo& shown = r.runs[static_cast<std::size_t>(r.run)];
    if (n > 1) {
        s += ": " + shown.activity + " vom " + shown.start + ", ";
        s += static_cast<std::size_t>(r.run) + 1 == n ? "der letzte" : "Lauf " + std::to_string(r.run + 1);
        s += " von " + std::to_string(n) + " Läufen der Datei (die anderen unter \"Lauf\")";
    }
    s += '.';
    long interleaved = 0, unfinished = 0;
    for (const RunInfo& run : r.runs) {
        interleaved += run.interleaved;
        unfinished += !run.summary;
    }
    if (interleaved > 0)
        s += " Die Zeilen von " + std::to_string(interleaved) +
             " Läufen stehen ineinander: mehrere Programme haben zugleich in die Datei aufgezeichnet; "
             "jeder Lauf wird für sich gezeigt.";
    if (!shown.summary)
        s += " Dieser Lauf hat keine Zusammenfassung: er läuft noch oder wurde nicht ordentlich beendet "
             "(Absturz, SIGKILL).";
    if (long others = unfinished - !shown.summary; others > 0)
        s += " " + std::to_string(others) + (others == 1 ? " anderer Lauf" : " andere Läufe") +
             " ohne Zusammenfassung.";
    if (r.bad_rows == 1)
        s += " 1 fehlerhafte Zeile ausgelassen: Zeile " + std::to_string(r.first_bad) + " (" + r.bad_why +
             ").";
    else if (r.bad_rows > 1)
        s += " " + std::to_string(r.bad_rows) + " fehlerhafte Zeilen ausgelassen, die erste ist Zeile " +
             std::to_string(r.first_bad) + " (" + r.bad_why + ").";
    if (warning != nullptr)
        *warning = interleaved > 0 || unfinished > 0 || r.bad_rows > 0;
    return s;
}

} // namespace view
