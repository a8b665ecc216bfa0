#pragma once
// The fixed limits of an analytics session, the engine settings they give in the order they are
// issued, and the time-out's text. Plain values: the command side (which never loads the engine)
// and the engine's child process both use them.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vx::bi {

// Commands always take bi_engine_defaults(); only in-process tests build other values (a shorter
// time-out), through the engine functions' parameters.
struct EngineLimits {
  std::string memory_limit;
  std::chrono::nanoseconds query_timeout{};
  unsigned threads = 0;
};

// `processors`: the logical processor count the system reports (0 when unknown).
EngineLimits bi_engine_defaults(unsigned processors);
EngineLimits bi_engine_defaults();  // with std::thread::hardware_concurrency()

// The limits of the instance that generates the sample data: 1 GB, 2 threads, no time-out.
EngineLimits sample_engine_limits();

// The settings a session is opened with, in order.
std::vector<std::pair<std::string, std::string>> engine_settings(const EngineLimits& limits);

// "la requête a dépassé le délai maximal de {} s et a été interrompue", seconds in shortest form.
std::string timeout_message(std::chrono::nanoseconds timeout);

}  // namespace vx::bi
