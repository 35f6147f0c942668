// Google Benchmark's console report, plus ratios of pairs of benchmarks measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration)
                ns_[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Prints "label: a / b = ratio" for each pair; the names are the benchmarks' own.
    void print(const std::vector<std::pair<std::string, std::string>>& pairs, const char* label) const {
        for (const auto& [a, b] : pairs) {
            auto ia = ns_.find(a), ib = ns_.find(b);
            if (ia == ns_.end() || ib == ns_.end() || ib->second <= 0)
                continue;
            std::printf("%s: %s / %s = %.3f (%.0f ns vs %.0f ns)\n", label, a.c_str(), b.c_str(),
                        ia->second / ib->second, ia->second, ib->second);
        }
    }

  private:
    std::map<std::string, double> ns_;
};

} // namespace bench
