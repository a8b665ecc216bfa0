#include "ipc/reply_log.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "base/json.hpp"

namespace vx {

std::string_view failure_kind(std::string_view json_value) {
  auto first = json_value.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "?";
  if (json_value[first] == '"') return "text";
  if (json_value[first] != '{') return "?";
  auto kind = json_member_text(json_value, "kind");
  if (!kind || kind->size() < 3 || kind->front() != '"' || kind->back() != '"') return "?";
  auto name = kind->substr(1, kind->size() - 2);
  // A kind is a name out of a module's kind list; anything else is not repeated into the log.
  bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  return plain ? name : "?";
}

void log_failed_reply(std::string_view cmd, std::string_view json_value) {
  if (spdlog::should_log(spdlog::level::debug))
    spdlog::debug("commande en échec : {} ({})", cmd, failure_kind(json_value));
}

}  // namespace vx
