#pragma once

#include "base/expected.hpp"
#include "bi/errors.hpp"
// The text gates a dashboard statement passes before any engine session exists: one statement
// of at most 200,000 bytes (a byte lexer that knows comments, quoted identifiers, literals and
// dollar quotes), and a read-only start with none of the engine's logging or secret functions.
// Every refusal is InvalidInput.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vx::bi {

inline constexpr std::size_t kMaxStatementBytes = 200000;

// The admitted statement: the text before the first terminator, White_Space-trimmed.
Expected<std::string, BiError> validate_single_statement(std::string_view text);

// From the "/*" at `pos`, the position just after its matching "*/" (comments nest), or `len`.
std::size_t skip_block_comment(const char* text, std::size_t len, std::size_t pos);

Expected<void, BiError> ensure_read_only(std::string_view statement);

}  // namespace vx::bi
