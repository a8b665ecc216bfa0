// Reading large objects and arrays with the strict reader against a plain parse of the same text
// (nlohmann's own reader, which keeps objects in a tree map), at 1, 10 and 100 MB. The reader must
// stay linear: the ratio should be flat across sizes (goal at most 2).

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// {"k0000000":"v","k0000001":"v",...} of about `bytes` bytes.
std::string object_text(std::size_t bytes) {
  std::string s = "{";
  for (std::size_t i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    s += "\"k" + std::to_string(10000000 + i) + "\":\"v\"";
  }
  s += '}';
  return s;
}

// [{"a":1,"b":"x"},...] of about `bytes` bytes.
std::string array_text(std::size_t bytes) {
  std::string s = "[";
  for (std::size_t i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    s += "{\"a\":" + std::to_string(i) + ",\"b\":\"x\"}";
  }
  s += ']';
  return s;
}

const std::string& text_of(bool object, std::size_t mib) {
  static std::string texts[2][3];
  int which = mib == 1 ? 0 : mib == 10 ? 1 : 2;
  std::string& t = texts[object ? 1 : 0][which];
  if (t.empty()) t = object ? object_text(mib * kMiB) : array_text(mib * kMiB);
  return t;
}

void strict(benchmark::State& state, bool object, std::size_t mib) {
  const std::string& text = text_of(object, mib);
  for (auto _ : state) {
    auto v = vx::parse_json(text);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
}

void plain(benchmark::State& state, bool object, std::size_t mib) {
  const std::string& text = text_of(object, mib);
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
}

#define VX_JSON_SIZES(kind, is_object)                                                                   \
  BENCHMARK_CAPTURE(strict, kind##_1MB, is_object, 1)->Unit(benchmark::kMillisecond);                    \
  BENCHMARK_CAPTURE(plain, kind##_1MB, is_object, 1)->Unit(benchmark::kMillisecond);                     \
  BENCHMARK_CAPTURE(strict, kind##_10MB, is_object, 10)->Unit(benchmark::kMillisecond)->Iterations(3);   \
  BENCHMARK_CAPTURE(plain, kind##_10MB, is_object, 10)->Unit(benchmark::kMillisecond)->Iterations(3);    \
  BENCHMARK_CAPTURE(strict, kind##_100MB, is_object, 100)->Unit(benchmark::kMillisecond)->Iterations(1); \
  BENCHMARK_CAPTURE(plain, kind##_100MB, is_object, 100)->Unit(benchmark::kMillisecond)->Iterations(1);

VX_JSON_SIZES(object, true)
VX_JSON_SIZES(array, false)

}  // namespace

VX_BENCH_RATIO_MAIN({{"strict/object_1MB", "plain/object_1MB"},
                     {"strict/object_10MB", "plain/object_10MB"},
                     {"strict/object_100MB", "plain/object_100MB"},
                     {"strict/array_1MB", "plain/array_1MB"},
                     {"strict/array_10MB", "plain/array_10MB"},
                     {"strict/array_100MB", "plain/array_100MB"}})
