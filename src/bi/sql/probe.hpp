#pragma once
// The engine's proof that a statement parses, without running it: a batch whose first statement
// raises an error carrying a fresh random label. The engine parses a whole batch before executing
// any of it, so the label comes back exactly when the statement parses.

#include <expected>
#include <string>

#include "base/expected.hpp"
#include "bi/engine/session.hpp"
#include "bi/errors.hpp"

namespace vx::bi {

// "bi_probe_" and 32 lower-case hex digits of 16 random bytes.
std::string probe_label();

// Nothing when `statement` parses; else Query with the engine's parse message (Timeout once the
// watchdog fired), or Internal when the engine's answers contradict each other.
Expected<void, BiError> probe_parse(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& statement);

}  // namespace vx::bi
