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

// The text as the engine parses it: before it parses a statement, the engine replaces some
// Unicode space characters (U+00A0, U+2000 to U+200B, U+202F, U+205F, U+2060, U+3000, U+FEFF)
// with a plain space, wherever its own quick scan does not take them to be inside a quoted text,
// a dollar-quoted text or a "--" comment, and does so again on the result until none is left.
// That scan is not its parser's: it knows no block comment and no backslash escape, so a quote
// inside either opens a quoted text for it. Both gates read the statement in this form, so that
// they separate words exactly where the engine does.
std::string engine_view(std::string_view text);

// The admitted statement (in its engine_view form): the text before the first terminator,
// White_Space-trimmed.
Expected<std::string, BiError> validate_single_statement(std::string_view text);

// From the "/*" at `pos`, the position just after its matching "*/" (comments nest), or `len`.
std::size_t skip_block_comment(const char* text, std::size_t len, std::size_t pos);

Expected<void, BiError> ensure_read_only(std::string_view statement);

}  // namespace vx::bi
