// The line every benchmark prints per figure, read by scripts/bench.sh:
//   ratio NAME VALUE (goal OP GOAL)
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// op is "<=" or ">="; returns whether the goal is met.
inline bool ratio(const char* name, double value, const char* op, double goal) {
    std::printf("ratio %s %.6g (goal %s %g)\n", name, value, op, goal);
    std::fflush(stdout);
    return std::strcmp(op, "<=") == 0 ? value <= goal : value >= goal;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline double minimum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

} // namespace bench
