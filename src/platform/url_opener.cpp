#include "platform/url_opener.hpp"

#include <unistd.h>

#include <atomic>
#include <vector>

#include <glib.h>

#include "platform/interface_language.hpp"

namespace vx::platform {

namespace {
std::atomic<bool> g_stdout_reserved{false};

void stdout_to_stderr(gpointer) { ::dup2(2, 1); }
}  // namespace

void reserve_stdout_for_transport() { g_stdout_reserved = true; }

Expected<void, std::string> open_with_default_handler(const std::string& address) {
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib double-forks, so the opener never lingers as a zombie.
  gchar* argv[] = {const_cast<gchar*>(VALTRIX_URL_OPENER), const_cast<gchar*>(address.c_str()), nullptr};
  // The handler is the user's program: it gets the session's language, not the interface's.
  std::vector<std::string> env = environment_for_user_programs();
  std::vector<gchar*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  GError* err = nullptr;
  gboolean ok = g_spawn_async(nullptr, argv, envp.data(), G_SPAWN_SEARCH_PATH,
                              g_stdout_reserved ? stdout_to_stderr : nullptr, nullptr, nullptr, &err);
  if (!ok) {
    std::string text = err && err->message ? err->message : "échec du lancement";
    if (err) g_error_free(err);
    return std::unexpected(std::move(text));
  }
  return {};
}

}  // namespace vx::platform
