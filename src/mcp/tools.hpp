#pragma once
// The checks of the tool list that the interface starts the server with, and the run's token.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/json.hpp"

namespace vx::mcp {

// A descriptor is an object with a "name" of 1 to 64 ASCII letters, digits, "_" or "-" and an
// object "inputSchema"; any other member is kept as it is. A faulty one gives the name to report
// (empty when "name" is missing or not a string); a sound one gives nothing.
std::optional<std::string> tool_descriptor_fault(const Json& tool);

// Lower-case hexadecimal, two digits per byte.
std::string encode_token_hex(std::span<const std::uint8_t> bytes);

// 32 bytes of the system's random source as 64 lower-case hexadecimal digits.
std::string make_token();

}  // namespace vx::mcp
