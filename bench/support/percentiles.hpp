#pragma once
// Each iteration of a benchmark timed on its own, so that its p50 and p99 (microseconds) are
// counters of the run and can be compared as ratios after it:
//
//   void BM_Search(benchmark::State& state) {
//     vx::bench::timed(state, "BM_Search", [&](std::size_t i) { search(words[i % n]); });
//   }
//   ...
//   vx::bench::print_percentile_ratios({{"BM_Search", "BM_PlainMatch"}});  // after ratio_main

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vx::bench {

// name -> (p50, p99) in microseconds, of the benchmarks run through `timed`.
inline std::map<std::string, std::pair<double, double>>& percentiles() {
  static std::map<std::string, std::pair<double, double>> kept;
  return kept;
}

template <class F>
void timed(benchmark::State& state, const std::string& name, F&& one) {
  std::vector<double> us;
  std::size_t i = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    one(i++);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double p) { return us[std::min(us.size() - 1, static_cast<std::size_t>(p * us.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  percentiles()[name] = {at(0.50), at(0.99)};
}

// "ratio p50 <measured> / <baseline> = x" and the same for p99, for each pair both of whose sides ran.
inline void print_percentile_ratios(const std::vector<std::pair<std::string, std::string>>& pairs) {
  const auto& kept = percentiles();
  for (const auto& [measured, baseline] : pairs) {
    auto m = kept.find(measured), b = kept.find(baseline);
    if (m == kept.end() || b == kept.end()) continue;
    std::printf("ratio p50 %s / %s = %.3f\n", measured.c_str(), baseline.c_str(), m->second.first / b->second.first);
    std::printf("ratio p99 %s / %s = %.3f\n", measured.c_str(), baseline.c_str(), m->second.second / b->second.second);
  }
}

}  // namespace vx::bench
