#pragma once
// A restart asked by the interface (after an update, say): the shell ends its loop as for any
// exit, and once the process has shut down in order, main() starts the executable again in place.

namespace vx::app {

void request_restart();
bool restart_requested();
// Replaces the process with a fresh start of the same executable and arguments. Returns only
// when that fails (the reason is written to standard error).
void restart_in_place(char** argv);

}  // namespace vx::app
