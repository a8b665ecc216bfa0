#pragma once
// Work that must run on the window shell's main thread, reached from code that does not link the
// window libraries. The window shell installs its runner when it is linked in.

#include <functional>

namespace vx::shell {

using MainThreadRunner = void (*)(std::function<void()> fn);
void install_main_thread_runner(MainThreadRunner runner);
// Runs `fn` on the main thread and waits for it, throwing what it throws; false (and `fn` does not
// run) when no window shell is linked in.
bool run_on_main_thread(std::function<void()> fn);

}  // namespace vx::shell
