#include "bi/engine_protocol.hpp"

#include <array>
#include <string_view>

namespace vx::bi::protocol {

namespace {
constexpr std::array<std::string_view, 8> kKinds = {VX_BI_ERROR_KINDS(VX_ERROR_KIND_NAME)};
}  // namespace

Json error_json(const BiError& e) { return serialize_bi_error(e); }

std::optional<BiError> error_from_json(const Json& v) {
  if (!v.is_object() || !v.contains("kind") || !v["kind"].is_string()) return std::nullopt;
  const auto& kind = v["kind"].get_ref<const std::string&>();
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i] != kind) continue;
    BiError e{static_cast<BiError::Kind>(i), {}};
    if (v.contains("message") && v["message"].is_string()) e.message = v["message"].get<std::string>();
    return e;
  }
  return std::nullopt;
}

}  // namespace vx::bi::protocol
