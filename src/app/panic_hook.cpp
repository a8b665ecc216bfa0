/*
 * Logs the reason for a termination before the process ends, then hands over to the handler that
 * was installed earlier.
 */
#include "app/panic_hook.hpp"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "app/logging.hpp"
#include "ipc/panic.hpp"

namespace vx::app {

namespace {

std::terminate_handler g_previous = nullptr;

[[noreturn]] void on_terminate() {
  std::string message;
  // The exception is still current inside a terminate handler; null means std::terminate was
  // reached without one.
  if (auto ep = std::current_exception()) {
    if (!vx::panic_message(ep, message)) message = "exception sans message";
  } else {
    message = "std::terminate sans exception";
  }
  // The location of a terminate is unknown; the hook itself is named instead.
  log_fatal_failure(message, std::source_location::current());
  if (g_previous) g_previous();
  // Reached if there is no earlier handler or it returns, as a terminate handler must not.
  std::abort();
}

}  // namespace

std::string fatal_failure_description(std::string_view message, const std::source_location& where) {
  std::string out = fmt::format("panicked at {}:{}:{}", where.file_name(), where.line(), where.column());
  if (!message.empty()) {
    out += ":\n";
    out += message;
  }
  return out;
}

void log_fatal_failure(std::string_view message, const std::source_location& where) {
  auto l = logger(kTargetLogfile);
  if (!l->should_log(spdlog::level::err)) return;
  l->error("plantage : {}", fatal_failure_description(message, where));
}

void install_panic_hook() {
  static bool installed = false;
  // A second installation would save on_terminate as its own predecessor, and it would then call
  // itself without end.
  if (installed) return;
  installed = true;
  g_previous = std::set_terminate(on_terminate);
}

}  // namespace vx::app
