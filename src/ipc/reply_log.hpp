#pragma once
// The trace a failed reply leaves: one line at debug level, written by the transport that sends
// the reply, naming the command and the kind of its error. Never the message, which may hold the
// user's data (a path, a name, what they typed).

#include <string_view>

namespace vx {

// The kind a failure reply names: the "kind" of an error object ({"kind":"NotFound",...}), "text"
// for a failure written as a JSON string (a refused argument, a missing state, an unknown
// command), "?" for anything else. Nothing of the message is ever part of it.
std::string_view failure_kind(std::string_view json_value);

// Logs "commande en échec : <cmd> (<kind>)" at debug level.
void log_failed_reply(std::string_view cmd, std::string_view json_value);

}  // namespace vx
