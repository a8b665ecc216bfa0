#pragma once
// Verification of minisign signatures, which every downloaded update must pass before it is
// installed.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace vx::shell {

// Standard base64 (with padding); spaces and line breaks are skipped. None when it does not decode.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text);

// `public_key`: the configured key (base64 of the whole public key file, or the key line alone).
// `signature`: the text of the .minisig file. `message`: the downloaded bytes.
// Returns the trusted comment on success.
Expected<std::string, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                   std::string_view message);

}  // namespace vx::shell
