#pragma once
// The life of the engine's child process (valtrix-analytics): one analytics session, told over its
// channel what to open, register and run (the frames of bi/engine_protocol.hpp), answered as it
// goes. Whatever the session does to memory, threads or time happens in this process only; the
// parent kills it when its deadline passes. The session opens before the request comes; the
// process then restricts itself to what the request hands it, and only then starts the engine's
// threads and reads the sources.

namespace vx::bi {

// Serves one session read from `in` and answered on `out`, then ends the process without the
// engine's teardown (the process's end frees everything at once). Returns only when the channel
// gave no session to serve: the exit status then.
int serve_engine_session(int in, int out);

}  // namespace vx::bi
