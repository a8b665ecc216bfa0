#pragma once
// The analytics engine as the commands reach it: in a child process of its own (valtrix-analytics,
// beside the executable), one process per session, so that whatever a file or a statement makes
// the engine do to memory, threads or time stays out of the application. This process never loads
// the engine's library.
//
// A child is started with its limits (address space a little above the session's 2 GB, CPU time,
// no core file) and is given the session's settings at once, so that it loads the engine and opens
// its database before the request comes; one such warm child is kept ready for the next call. A
// request answered, failed, timed out or crashed ends its child.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "bi/errors.hpp"

namespace vx::bi {

inline constexpr const char* kEngineOutOfMemory = "le moteur d'analyse a dépassé sa mémoire";
inline constexpr const char* kEngineStopped = "le moteur d'analyse s'est arrêté avant de répondre";

// The row text a reply may bring back at most: the writer's bound on it (40 MiB), one cell's text
// past it and the nulls that close the row, with room to spare. A child that sends more is killed.
inline constexpr std::size_t kMaxReplyRowsBytes = 48u << 20;

// How long past its own time-out a child may take to answer before it is killed: the engine's
// interruption is checked at points of its own choosing, and some readers never reach one.
inline constexpr std::chrono::seconds kEngineGrace{2};

// How long the sample generation may take: the engine's instance has no time-out of its own there.
inline constexpr std::chrono::minutes kSampleDeadline{10};

struct EngineReply {
  Json ok;                    // the "ok" object of the child's last frame
  std::string rows;           // the row text it sent, joined ("[]" when it sent none)
  std::size_t row_count = 0;  // the rows of that text, counted here
};

// The number of rows of a row text shaped as the engine's writer makes it: one JSON array of
// arrays of scalars, with nothing between the tokens; nothing for any other text. The reply line
// carries the row text as it stands, so a text from a child gone wrong must never reach it: a
// line break would end the line early, a fault would make the whole reply unreadable.
std::optional<std::size_t> rows_text_row_count(std::string_view text);

enum class EngineUse {
  Session,  // a dashboard query or description: the session limits, a warm child
  Sample,   // the sample generation: its own limits and settings, no time-out
};

// Runs `request` (bi/engine_protocol.hpp) in a child and reads the reply until `timeout` (and, for
// a session, the grace) has passed. Timeout when it has (timeout_message of `timeout`); Query
// kEngineOutOfMemory when the engine ran out of memory; Query kEngineStopped when the child ended
// without answering (a crash, or killed from outside); Internal when its frames or its row text
// are not what a child sends; the child's own error otherwise.
Expected<EngineReply, BiError> run_in_engine(const std::string& request, EngineUse use,
                                             std::chrono::nanoseconds timeout);

// The child program (default: "valtrix-analytics" beside the running executable). For benchmarks
// and tests that run the commands' work in their own process.
void set_engine_program(std::string path);

}  // namespace vx::bi
