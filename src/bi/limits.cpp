/*
 * Builds the limits an analytics session runs under, lists them as the engine's name and value
 * pairs, and words the time-out message.
 */
#include "bi/limits.hpp"

#include <algorithm>
#include <charconv>
#include <thread>

#include <fmt/format.h>

namespace vx::bi {

EngineLimits bi_engine_defaults(unsigned processors) {
  EngineLimits l;
  l.memory_limit = "2GB";
  l.query_timeout = std::chrono::seconds(30);
  // An unknown count gives 2 threads; otherwise the count is capped at 4, so 1 gives 1 and 16
  // gives 4.
  l.threads = processors == 0 ? 2 : std::min(processors, 4u);
  return l;
}

// The processors counted once: the system reads a file for it each time, and every statement asks.
EngineLimits bi_engine_defaults() {
  static const unsigned processors = std::thread::hardware_concurrency();
  return bi_engine_defaults(processors);
}

EngineLimits sample_engine_limits() {
  EngineLimits limits;
  limits.memory_limit = "1GB";
  limits.threads = 2;
  limits.query_timeout = std::chrono::hours(24);
  return limits;
}

std::vector<std::pair<std::string, std::string>> engine_settings(const EngineLimits& limits) {
  return {
      {"autoinstall_known_extensions", "0"},       {"autoload_known_extensions", "0"},
      {"allow_community_extensions", "false"},     {"max_memory", limits.memory_limit},
      {"threads", std::to_string(limits.threads)}, {"temp_directory", ""},
      {"allow_persistent_secrets", "false"},
  };
}

std::string timeout_message(std::chrono::nanoseconds timeout) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  // Whole seconds and the nanosecond rest are converted apart, then added: 1,500,000,000 ns gives
  // 1 + 0.5, written "1.5".
  double value = static_cast<double>(secs.count()) + static_cast<double>((timeout - secs).count()) / 1e9;
  char buf[64];
  // to_chars ignores the locale and writes no terminating zero, so the text's length comes from
  // r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return fmt::format("la requête a dépassé le délai maximal de {} s et a été interrompue",
                     std::string_view(buf, r.ptr - buf));
}

}  // namespace vx::bi
