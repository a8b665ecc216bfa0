#pragma once
// A benchmark main that, after running, prints each measured path as a ratio of its baseline
// measured in the same run:  "ratio <name> / <baseline> = 1.23". Of a line run in repetitions
// (--benchmark_repetitions, or its own Repetitions()) the median is taken (add
// --benchmark_enable_random_interleaving=true on a loaded machine).
//
//   VX_BENCH_RATIO_MAIN({{"BM_ThroughTransport", "BM_DirectCall"}, ...})
//
// A growth line compares one path at two sizes of its input: "growth <large> / <small> = 10.4
// (exponent 1.02 over a size factor of 10)"; an exponent of 1 is linear, above 1 worse than linear.
//
//   int main(int argc, char** argv) {
//     return vx::bench::ratio_main(argc, argv, {{"BM_Scan/50000", "BM_Plain/50000"}},
//                                  {{"BM_Scan/50000", "BM_Scan/5000", 10}});
//   }

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vx::bench {

class CapturingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians[r.run_name.str()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::map<std::string, double> medians;  // by the name without the repetition's suffix
};

inline double find_time(const std::map<std::string, double>& times, const std::string& prefix) {
  for (const auto& [name, t] : times) {
    if (name == prefix || name.rfind(prefix + "/", 0) == 0) return t;
  }
  return -1;
}

struct Growth {
  std::string large;
  std::string small;
  double size_factor;  // the large input's size over the small one's
};

inline int ratio_main(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs,
                      const std::vector<Growth>& growths = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A line run in repetitions is taken by its median, one run once by its time.
  const auto time_of = [&](const std::string& name) {
    const double median = find_time(reporter.medians, name);
    return median > 0 ? median : find_time(reporter.times, name);
  };
  for (const auto& [measured, baseline] : pairs) {
    double m = time_of(measured);
    double b = time_of(baseline);
    if (m > 0 && b > 0) std::printf("ratio %s / %s = %.3f\n", measured.c_str(), baseline.c_str(), m / b);
  }
  for (const auto& g : growths) {
    double l = time_of(g.large);
    double s = time_of(g.small);
    if (l > 0 && s > 0 && g.size_factor > 1)
      std::printf("growth %s / %s = %.3f (exponent %.2f over a size factor of %g)\n", g.large.c_str(), g.small.c_str(),
                  l / s, std::log(l / s) / std::log(g.size_factor), g.size_factor);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace vx::bench

#define VX_BENCH_RATIO_MAIN(...) \
  int main(int argc, char** argv) { return ::vx::bench::ratio_main(argc, argv, __VA_ARGS__); }
