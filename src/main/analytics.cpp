// The analytics engine's child process: one dashboard session (settings, sources, lock-down,
// statement) read from its standard input, answered on its standard output. Started by the
// dashboard commands with its limits; see bi/engine/worker.hpp.
#include <unistd.h>

#include "bi/engine/worker.hpp"

int main() { return vx::bi::serve_engine_session(STDIN_FILENO, STDOUT_FILENO); }
