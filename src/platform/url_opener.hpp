#pragma once
// Hands an address to the desktop's default handler (the opener program, xdg-open unless the build
// names another). The program is started with the address as its one argument, never through a
// shell, and is not waited for.

#include <expected>
#include <string>

#include "base/expected.hpp"

namespace vx::platform {

// In headless mode standard output carries the transport; children started from then on get the
// process's standard error as their standard output instead.
void reserve_stdout_for_transport();

// Nothing, or the system's text for why the opener could not be started.
Expected<void, std::string> open_with_default_handler(const std::string& address);

}  // namespace vx::platform
