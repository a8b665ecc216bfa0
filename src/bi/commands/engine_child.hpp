#pragma once
// The analytics engine as the commands reach it: in a child process of its own (valtrix-analytics,
// beside the executable), one process per session, so that whatever a file or a statement makes
// the engine do to memory, threads or time stays out of the application. This process never loads
// the engine's library.
//
// A child is started with its limits (memory in use a little above the session's 2 GB, CPU time,
// no core file), with nothing of this process but its channel and its standard error, and is
// given the session's settings at once, so that it loads the engine and opens its database before
// the request comes; one such warm child is kept ready for the next call. The request hands it
// the source files already opened and checked here; it restricts itself before it reads them
// (platform/child_sandbox.hpp).
//
// A dashboard's statements come one after another over the same sources: the child that answered
// one is kept for the next statement of that session (the same sources, opened again and found to
// be the same files, the same inline rows), which it runs on the tables it already holds, with no
// file opened and nothing registered again. Each statement has its own time-out, reply bound and
// watchdog; the child's memory limits hold across them, and its CPU time limit is twice one
// statement's, a child being kept only while it has used less than one statement's. Another set
// of sources is another session and another child: nothing of one session is seen by the next. A
// child that timed out, crashed, ran out of memory or failed in itself is never kept; one kept
// that died or was stopped meanwhile is replaced by a fresh child given the whole request. Kept
// children end after an idle time; at most two are kept (the number of query permits). A child,
// kept or warm, is the tenant's whose session took or started it (engine_session_opened).

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A request as it is sent: its text in parts (joined, the request's JSON; an inline source's rows
// go as the text the query holds, never copied into one request text), and the descriptors it
// hands over (the opened source files, in the order the request names them). Both stay the
// caller's.
// A query that a kept child may run has `session`: the identity of its sources as opened here
// (equal texts, the same tables), and `warm_parts`, the request without its sources, for a child
// that already holds them. Without it, the request gets a child of its own, ended after.
struct EngineRequest {
  std::vector<std::string_view> parts;
  std::vector<int> fds;
  std::optional<std::string> session;
  std::vector<std::string_view> warm_parts;
};

enum class EngineUse {
  Session,  // a dashboard query or description: the session limits, a warm child
  Sample,   // the sample generation: its own limits and settings, no time-out
};

// Runs `request` (bi/engine_protocol.hpp) in a child and reads the reply until `timeout` (and, for
// a session, the grace) has passed. Timeout when it has (timeout_message of `timeout`); Query
// kEngineOutOfMemory when the engine ran out of memory; Query kEngineStopped when the child ended
// without answering (a crash, or killed from outside); Internal when its frames or its row text
// are not what a child sends; the child's own error otherwise.
Expected<EngineReply, BiError> run_in_engine(const EngineRequest& request, EngineUse use,
                                             std::chrono::nanoseconds timeout);
Expected<EngineReply, BiError> run_in_engine(const std::string& request, EngineUse use,
                                             std::chrono::nanoseconds timeout);

// Starts the warm child for the next session now, on a thread of its own, unless one is ready:
// for when a statement is about to come (the dashboards' screen opened), so that the first one
// does not wait for the engine to load.
void start_engine_ahead();

// The children follow the application's session: each is one tenant's, and serves no other.
// As a login begins, a child starts beside the password's key derivation, nobody's yet, so that
// the session's first statement finds the engine loaded; unused, it ends after `idle` (a session
// that never opens the dashboards carries it no longer). Once the session opens, it is the
// tenant's, and every child of another tenant ends; a refused login ends it; when the session
// ends, every child does.
inline constexpr std::chrono::seconds kLoginEngineIdle{30};
void engine_login_started(std::chrono::milliseconds idle = kLoginEngineIdle);
void engine_session_opened(const std::string& tenant);
void engine_login_refused();
void engine_session_closed();

// Whether children are started ahead at all (start_engine_ahead, engine_login_started): not by
// default in an instrumented build, whose engine cannot start under its limits.
void set_engine_start_ahead(bool on);

// The child program (default: "valtrix-analytics" beside the running executable). For benchmarks
// and tests that run the commands' work in their own process.
void set_engine_program(std::string path);

// For tests: the children kept for later statements, the warm one kept for the next session,
// and letting the kept ones go.
std::vector<int> kept_engine_pids();
std::optional<int> spare_engine_pid();
void drop_kept_engines();

}  // namespace vx::bi
