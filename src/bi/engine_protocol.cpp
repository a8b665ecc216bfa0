/*
 * Carries a BiError across the process boundary as JSON and reads it back by matching the kind's
 * text.
 */
#include "bi/engine_protocol.hpp"

#include <iterator>
#include <string_view>

namespace vx::bi::protocol {

Json error_json(const BiError& e) { return to_ipc(e); }

// An unknown kind gives nothing; a missing message still gives the error, with empty text.
std::optional<BiError> error_from_json(const Json& v) {
  if (!v.is_object() || !v.contains("kind") || !v["kind"].is_string()) return std::nullopt;
  const auto& kind = v["kind"].get_ref<const std::string&>();
  for (std::size_t i = 0; i < std::size(BiError::kind_names); ++i) {
    if (BiError::kind_names[i] != kind) continue;
    BiError e{static_cast<BiError::Kind>(i), {}};
    if (v.contains("message") && v["message"].is_string()) e.message = v["message"].get<std::string>();
    return e;
  }
  return std::nullopt;
}

}  // namespace vx::bi::protocol
