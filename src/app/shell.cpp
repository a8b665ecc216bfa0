/*
 * Keeps one process-wide set of shell hooks and forwards exit and focus requests to it.
 */
#include "app/shell.hpp"

#include <unistd.h>

#include <cstdio>

namespace vx::app {

namespace {
ShellHooks& hooks() {
  // Never deleted, so the hooks stay usable while static objects are destroyed at exit.
  static ShellHooks* h = new ShellHooks();
  return *h;
}
}  // namespace

void set_shell_hooks(ShellHooks h) { hooks() = std::move(h); }
const ShellHooks& shell_hooks() { return hooks(); }

void request_app_exit(int code) {
  if (hooks().request_exit) {
    hooks().request_exit(code);
    return;
  }
  std::fflush(nullptr);
  ::_exit(code);
}

void focus_main_window() {
  if (hooks().focus_main_window) hooks().focus_main_window();
}

}  // namespace vx::app
