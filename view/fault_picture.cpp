#include "view/fault_picture.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace view {

int position_index(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c == 'A' || c == 'a')
        return 10;
    return -1;
}

char position_char(int index) {
    return index == 10 ? 'A' : static_cast<char>('0' + index);
}

Share share_of(std::int64_t set, std::int64_t wrong) {
    if (set == 0)
        return Share::unset;
    if (wrong == 0)
        return Share::none;
    if (wrong >= set)
        return Share::always;
    // Up to one in ten is "a few": a relay that starts to fail; more is a relay that mostly fails.
    return wrong * 10 <= set ? Share::few : Share::many;
}

void FaultPicture::begin_run(std::string_view activity, int decades, int planned_cycles) {
    reset();
    activity_ = activity;
    decades_ = std::clamp(decades, 0, kMaxDecades);
    planned_ = planned_cycles;
    running_ = true;
}

void FaultPicture::reset() {
    for (auto& row : cells_)
        for (auto& c : row)
            c = Cell{};
    cycles_.clear();
    steps_ = mismatched_ = failed_ = 0;
    running_ = false;
    source_.clear();
    ++generation_;
}

void FaultPicture::show_decades(int decades) {
    if (steps_ == 0) {
        decades_ = std::clamp(decades, 0, kMaxDecades);
        ++generation_;
    }
}

// Decade by decade: the setting "555555" read as "554555" is a mismatch of the third decade at 5
// and a match of the other five. A character that is no position counts nowhere.
void FaultPicture::step(long long cycle, std::string_view written, std::string_view read, int write_status,
                        int read_status, Verdict verdict, double time) {
    ++steps_;
    ++generation_;
    std::int64_t failed = (write_status != 0) + (read_status != 0);
    failed_ += failed;
    bool mismatch = verdict == Verdict::mismatch;
    mismatched_ += mismatch;
    if (cycle >= 1 && cycle <= kMaxCycles) {
        if (static_cast<std::size_t>(cycle) > cycles_.size())
            cycles_.resize(static_cast<std::size_t>(cycle));
        CycleCounts& c = cycles_[static_cast<std::size_t>(cycle) - 1];
        if (c.steps == 0)
            c.start = time;
        ++c.steps;
        c.mismatches += mismatch;
        c.failed += failed;
    }
    // A failed transfer read nothing to compare.
    if (verdict == Verdict::failed)
        return;
    std::size_t n = std::min<std::size_t>(written.size(), kMaxDecades);
    if (static_cast<int>(n) > decades_)
        decades_ = static_cast<int>(n);
    for (std::size_t i = 0; i < n; ++i) {
        int p = position_index(written[i]);
        if (p < 0)
            continue;
        Cell& c = cells_[i][p];
        ++c.set;
        unsigned char r = i < read.size() ? static_cast<unsigned char>(read[i]) : 0;
        if (r == 'a')
            r = 'A';
        if (r != static_cast<unsigned char>(position_char(p))) {
            ++c.wrong;
            ++c.instead[r];
        }
    }
}

bool FaultPicture::same_counts(const FaultPicture& o) const {
    if (decades_ != o.decades_ || steps_ != o.steps_ || mismatched_ != o.mismatched_ ||
        failed_ != o.failed_ || cycles_ != o.cycles_)
        return false;
    for (int d = 0; d < kMaxDecades; ++d)
        for (int p = 0; p < kPositions; ++p) {
            const Cell &a = cells_[d][p], &b = o.cells_[d][p];
            if (a.set != b.set || a.wrong != b.wrong || a.instead != b.instead)
                return false;
        }
    return true;
}

static std::string byte_text(int b) {
    if (b == 0)
        return "nichts";
    // The separator and the quote as hex, so the CSV needs no quoting.
    if (b > 0x20 && b < 0x7F && b != ';' && b != '"')
        return std::string(1, static_cast<char>(b));
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", b);
    return hex;
}

std::string FaultPicture::instead_text(int decade, int position) const {
    const Cell& c = cells_[decade][position];
    std::vector<std::pair<std::int64_t, int>> seen;
    for (int b = 0; b < 256; ++b)
        if (c.instead[b] != 0)
            seen.emplace_back(c.instead[b], b);
    std::stable_sort(seen.begin(), seen.end(), [](auto& x, auto& y) { return x.first > y.first; });
    std::string out;
    for (auto& [count, b] : seen) {
        if (!out.empty())
            out += ", ";
        out += std::to_string(count) + " × " + byte_text(b);
    }
    return out;
}

std::string FaultPicture::tooltip(int decade, int position) const {
    const Cell& c = cells_[decade][position];
    std::string out = "Dekade " + std::to_string(decade + 1) + ", Stellung " + position_char(position) +
                      ": " + std::to_string(c.set) + " × gesetzt, " + std::to_string(c.wrong) +
                      " × falsch gelesen";
    if (c.wrong != 0)
        out += ": " + instead_text(decade, position);
    return out;
}

std::string FaultPicture::csv() const {
    std::string out = "\xEF\xBB\xBF"
                      "Dekade;Stellung;gesetzt;falsch gelesen;Anteil falsch [%];gelesen statt\r\n";
    for (int d = 0; d < decades_; ++d)
        for (int p = 0; p < kPositions; ++p) {
            const Cell& c = cells_[d][p];
            char share[32] = "";
            if (c.set != 0) {
                std::snprintf(share, sizeof share, "%.1f",
                              100.0 * static_cast<double>(c.wrong) / static_cast<double>(c.set));
                for (char* q = share; *q != '\0'; ++q)
                    if (*q == '.')
                        *q = ',';
            }
            out += std::to_string(d + 1) + ';' + position_char(p) + ';' + std::to_string(c.set) + ';' +
                   std::to_string(c.wrong) + ';' + share + ';' + instead_text(d, p) + "\r\n";
        }
    return out;
}

} // namespace view
