#pragma once
// Reading a 16-byte id stored in app_settings as a JSON string of 32 hex digits (the tenant id
// and the installation id share the format and differ only in their texts).

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/expected.hpp"

namespace vx::db_detail {

// `key` names the setting in the texts ("app_settings.tenant_id"); `size_hint` ends the size
// text ("attendu 32 chars").
Expected<std::array<std::uint8_t, 16>, AppError> decode_id_setting(std::string_view key, std::string_view size_hint,
                                                                   const std::string& stored);

}  // namespace vx::db_detail
