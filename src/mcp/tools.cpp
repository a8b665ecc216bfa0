/*
 * Checks tool descriptors one at a time and makes the bearer token from random bytes written as
 * hexadecimal.
 */
#include "mcp/tools.hpp"

#include <sodium.h>

#include "db/random.hpp"

namespace vx::mcp {

// Test the optional, not the string: an empty string is still a fault.
std::optional<std::string> tool_descriptor_fault(const Json& tool) {
  if (!tool.is_object()) return std::string();
  auto name_it = tool.find("name");
  if (name_it == tool.end() || !name_it->is_string()) return std::string();
  const auto& name = name_it->get_ref<const std::string&>();
  bool name_ok = !name.empty() && name.size() <= 64;
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) name_ok = false;
  }
  if (!name_ok) return name;
  auto schema = tool.find("inputSchema");
  if (schema == tool.end() || !schema->is_object()) return name;
  return std::nullopt;
}

std::string encode_token_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // High half first: 0x3F gives "3f".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string make_token() {
  std::array<std::uint8_t, 32> raw{};
  fill_random(raw);
  std::string token = encode_token_hex(raw);
  // Wipes the raw bytes through sodium, since a plain memset just before return may be optimised
  // away. The returned string still holds the secret.
  sodium_memzero(raw.data(), raw.size());
  return token;
}

}  // namespace vx::mcp
