// The fault picture: for every decade and position, how often a run set it and how often the decade
// read back something else; and per cycle, the mismatching steps and failed transfers. Plain C++, fed
// step by step from a running test or from a results file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace view {

constexpr int kMaxDecades = 6;
constexpr int kPositions = 11; // 0 to 9 and A
// The chart keeps this many cycles; a run beyond them still counts in the grid.
constexpr int kMaxCycles = 1000000;

// A step's verdict as the results file gives it.
enum class Verdict { equal, mismatch, failed };

// Column of a position character ('0' to '9', 'A' or 'a'), -1 for anything else.
int position_index(char c);
char position_char(int index);

struct Cell {
    std::int64_t set = 0;
    std::int64_t wrong = 0;
    // What was read instead, by byte (0: nothing came for this decade).
    std::array<std::int64_t, 256> instead{};
};

struct CycleCounts {
    std::int64_t steps = 0;
    std::int64_t mismatches = 0; // steps whose reading differed
    std::int64_t failed = 0;     // failed writes and reads, as the summary counts them
    double start = 0;            // seconds since the epoch of the cycle's first step, 0 unknown
    bool operator==(const CycleCounts& o) const {
        return steps == o.steps && mismatches == o.mismatches && failed == o.failed;
    }
};

// How a cell is coloured: by the share of its settings that read back wrong.
enum class Share { unset, none, few, many, always };
Share share_of(std::int64_t set, std::int64_t wrong);
inline Share share_of(const Cell& c) {
    return share_of(c.set, c.wrong);
}

class FaultPicture {
  public:
    // A run begins: the picture starts afresh.
    void begin_run(std::string_view activity, int decades, int planned_cycles);
    void set_planned(int planned_cycles) { planned_ = planned_cycles; }
    // One step of cycle `cycle` (from 1); `time` in seconds since the epoch.
    void step(long long cycle, std::string_view written, std::string_view read, int write_status,
              int read_status, Verdict verdict, double time);
    void end_run() {
        running_ = false;
        ++generation_;
    }
    void reset();
    // The number of rows shown while no step is counted.
    void show_decades(int decades);

    const Cell& cell(int decade, int position) const { return cells_[decade][position]; }
    int decades() const { return decades_; }
    bool running() const { return running_; }
    int planned_cycles() const { return planned_; }
    const std::string& activity() const { return activity_; }
    const std::vector<CycleCounts>& cycles() const { return cycles_; } // [0] is cycle 1
    std::int64_t steps() const { return steps_; }
    std::int64_t mismatched_steps() const { return mismatched_; }
    std::int64_t failed_transfers() const { return failed_; }
    // Grows with every change; a view redraws when it differs from what it drew.
    std::uint64_t generation() const { return generation_; }
    // Where the picture came from, e.g. a file's name; empty for a live run.
    const std::string& source() const { return source_; }
    void set_source(std::string s) { source_ = std::move(s); }
    // Taken over from a copy: counts as a change to whoever drew generation `drawn`.
    void changed_since(std::uint64_t drawn) { generation_ = (generation_ > drawn ? generation_ : drawn) + 1; }

    // Counts and cycles alike (the times and the source aside).
    bool same_counts(const FaultPicture& o) const;

    // "Dekade 3, Stellung 5: 42 × gesetzt, 3 × falsch gelesen: 2 × 4, 1 × 6" (decade and position from 0).
    std::string tooltip(int decade, int position) const;
    // What was read instead, most often first: "2 × 4, 1 × 6".
    std::string instead_text(int decade, int position) const;
    // The counts as CSV, as the results file is written: UTF-8 with BOM, ";", decimal comma, CR LF.
    std::string csv() const;

  private:
    Cell cells_[kMaxDecades][kPositions];
    std::vector<CycleCounts> cycles_;
    int decades_ = 0;
    int planned_ = 0;
    bool running_ = false;
    std::string activity_;
    std::string source_;
    std::int64_t steps_ = 0, mismatched_ = 0, failed_ = 0;
    std::uint64_t generation_ = 0;
};

// One run of a results file: a test run or an endurance test. A file holds many, one after the other
// or, when two programs recorded into it at once, with their rows between each other's.
struct RunInfo {
    std::string activity; // "Testlauf" or "Dauertest"
    std::string start;    // its first step's time as the file gives it, to the second: "2026-12-18 20:34:52"
    long steps = 0;       // its step rows
    long first_line = 0;  // its first step row
    long last_line = 0;   // its last row, the summary included
    bool summary = false; // ended by its summary row (a killed program writes none)
    bool interleaved = false; // rows of another run stand between its first and its last
};

// What loading a results file gave.
struct LoadReport {
    bool ok = false;           // a results file was read; its good rows are in the picture
    std::string error;         // why not, when !ok
    long rows = 0;             // step rows of the run now in the picture
    long bad_rows = 0;         // lines left out
    long first_bad = 0;        // line of the first of them, from 1 (the header is line 1)
    std::string bad_why;       // what is wrong with it
    std::vector<RunInfo> runs; // every run of the file, in the order they began
    int run = -1;              // the one now in the picture
};

constexpr int kLastRun = -1;

// Loads one test run or endurance test of a results file into `picture` (replacing it): `run` counts
// the file's runs from 0 in the order they began, kLastRun is the one that began last. A summary row
// ends a run; a step row belongs to the run it goes on from (its cycle and step further on, the same
// activity and plan), else it begins another. The columns are found by their header names; times in
// ISO 8601 ("2026-12-18T14:05:03.123+01:00") or as "2026-12-18 20:34:52,355".
LoadReport load_results_file(const std::string& path, FaultPicture& picture, int run = kLastRun);
LoadReport load_results_text(std::string_view text, FaultPicture& picture, int run = kLastRun);

// What the window says after a load: the steps and where they came from, which run of how many, runs
// written between each other or without a summary, and the lines left out. `warning` is set when any
// of these is to be looked at.
std::string load_message(const LoadReport& report, const std::string& path, bool* warning = nullptr);
// A run as the choice "Lauf" lists it: "2026-12-18 20:34:52  Dauertest, 1600 Schritte".
std::string run_label(const RunInfo& run);

// Seconds since the epoch of a results file's time text; false when it is neither form.
bool parse_time(std::string_view text, double& seconds);

} // namespace view
