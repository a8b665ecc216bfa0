/*
 * Turns an escaped exception into text. panic_message gets it by rethrowing the pointer and
 * catching by type; panic_description quotes that text after the task number, or leaves the
 * message out when the exception is not a std::exception.
 */
#include "ipc/panic.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace vx {

void log_panic(std::string_view description) { spdlog::error("plantage : {}", description); }

bool panic_message(std::exception_ptr ep, std::string& out) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    out = e.what();
    return true;
  } catch (...) {
    return false;
  }
}

std::string panic_description(std::uint64_t task_id, std::exception_ptr ep) {
  std::string msg;
  if (!panic_message(ep, msg)) return fmt::format("task {} panicked", task_id);
  std::string quoted = "\"";
  // Escaped so that a line break or quote in the message cannot end it early: a"b becomes "a\"b".
  for (char c : msg) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default: quoted.push_back(c);
    }
  }
  quoted += "\"";
  return fmt::format("task {} panicked with message {}", task_id, quoted);
}

}  // namespace vx
