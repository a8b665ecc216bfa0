/*
 * Turns the start-up input into a running application: it settles the folders, fills the shared
 * state map, starts the modules and then calls the shell's hooks. Each stage relies on the one
 * before: the log file needs the application-data folder, the reset must finish before AuthState
 * is given the database path, and the modules receive a map that already holds the core states. An
 * error return stops the sequence where it stands and undoes nothing, while a missing log file or
 * shortcut only leaves a warning.
 */
#include "app/setup.hpp"
#include "base/try.hpp"
#include "db/sqlite.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/dashboard_engine.hpp"
#include "app/data_dir.hpp"
#include "app/logging.hpp"
#include "app/modes.hpp"
#include "app/opened_files.hpp"
#include "app/shell.hpp"
#include "app/states.hpp"
#include "app/store_takeover.hpp"
#include "auth/auth_state.hpp"
#include "db/tenant.hpp"
#include "ipc/state_registry.hpp"
#include "platform/fs_util.hpp"
#include "platform/own_folders.hpp"
#include "platform/package_identity.hpp"
#include "platform/paths.hpp"

#ifndef VALTRIX_VERSION
#define VALTRIX_VERSION "0.0.0"
#endif

namespace vx::app {

using platform::path_text;

namespace {

constexpr std::string_view kOsName = "linux";
#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

// lstat looks at the name itself, so a link whose target is gone still counts as present and gets
// removed. Any lstat failure, a refused permission included, reads as absent.
bool exists_no_follow(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Not owned here: the map belongs to the caller of setup_app and must outlive every reader. It
// stays null when setup fails before the states are registered.
std::atomic<StateMap*> g_states{nullptr};

}  // namespace

StateMap* registered_states() { return g_states.load(); }

Expected<fs::path, std::string> resolve_app_data_dir(const std::optional<fs::path>& portable_dir) {
  if (portable_dir) return *portable_dir;
  VX_TRY(auto base, platform::user_data_home());
  return base / app_identifier();
}

// A null pointer, "", "0", "true" or "11" leaves the data untouched. Items already absent are no
// error, so a start on an empty folder with the switch set succeeds. The database goes before the
// keys: if its removal fails, the auth folder is still whole.
Expected<void, std::string> apply_reset_switch(const fs::path& data_dir, const char* switch_value) {
  if (!switch_value || std::strcmp(switch_value, "1") != 0) return {};
  auto log = logger(kTarget);
  fs::path db = data_dir / kDatabaseFileName;
  fs::path auth = data_dir / kAuthFolderName;
  if (exists_no_follow(db)) {
    log->warn("VALTRIX_RESET_DB=1 — suppression de la DB existante : {}", path_text(db));
    if (::unlink(db.c_str()) != 0)
      return std::unexpected(std::string("failed to remove db file: ") + std::strerror(errno));
    for (const char* suffix : {"-wal", "-shm"}) {
      // Appending with += adds no separator: "valtrix.db" becomes "valtrix.db-wal", where the /
      // operator would name a child of the database file.
      fs::path side = db;
      side += suffix;
      // A log left beside the new database would be replayed into it: its removal is not optional.
      if (exists_no_follow(side) && ::unlink(side.c_str()) != 0)
        return std::unexpected("failed to remove db file " + path_text(side.filename()) + ": " + std::strerror(errno));
    }
  }
  if (exists_no_follow(auth)) {
    log->warn("VALTRIX_RESET_DB=1 — suppression du dossier auth : {}", path_text(auth));
    std::error_code ec;
    // If the name is a link, only the link goes and the folder it leads to keeps its contents.
    fs::remove_all(auth, ec);
    if (ec) return std::unexpected("failed to remove auth dir: " + platform::error_text(ec));
  }
  return {};
}

Expected<void, std::string> setup_app(const SetupInput& in) {
  auto log = logger(kTarget);

  auto app_data = resolve_app_data_dir(in.portable_dir);
  if (!app_data) return std::unexpected("failed to resolve app_data_dir: " + app_data.error());
  const fs::path& app_data_dir = *app_data;

  if (auto opened = open_log_file(app_data_dir / kLogFolderName)) {
    log->info("journal : {}", path_text(*opened));
  } else {
    log->warn("journal sur disque indisponible : {}", platform::error_text(opened.error()));
  }
  log->info("VALTRIX {} ({} {})", VALTRIX_VERSION, kOsName, kArch);

  fs::path default_data_dir = app_data_dir;
  // Portable mode wins over the package identity: with a portable folder, the default data folder
  // is the portable folder even inside a package.
  if (!in.portable_dir && platform::app_user_model_id()) {
    auto home = platform::home_dir();
    if (!home) return std::unexpected("dossier de l'utilisateur introuvable : " + home.error());
    default_data_dir = *home / kStoreFolderName;
    // Must come before resolve_data_dir, which is handed this folder as the default. A failure
    // ends start-up here, before any state is registered.
    if (auto r = prepare_store_data_dir(default_data_dir, app_data_dir); !r) {
      return std::unexpected("reprise des données impossible (une autre VALTRIX est-elle ouverte ?) : " + r.error());
    }
  }

  auto resolved = resolve_data_dir(app_data_dir, default_data_dir);
  log->info("data_dir : {} (custom={})", path_text(resolved.data_dir), resolved.is_custom ? "true" : "false");
  fs::path auth_dir = resolved.data_dir / kAuthFolderName;
  fs::path db_path = resolved.data_dir / kDatabaseFileName;
  log->info("DB path : {}", path_text(db_path));

  // Acts on the resolved folder, so with a custom location it is that database which goes, not the
  // default one. Run later, it could unlink a database already open, whose connections would go on
  // writing to a file without a name.
  if (auto r = apply_reset_switch(resolved.data_dir, std::getenv(kResetSwitchVar)); !r) return r;

  StateMap& states = *in.states;
  // Published before the modules start, so code they run can already call registered_states(). The
  // map is dereferenced just above without a check: in.states must not be null.
  g_states = in.states;
  auto auth = std::make_shared<AuthState>(auth_dir, db_path);
  states.manage(auth);
  follow_sessions_with_the_dashboards_engine(auth);
  states.manage(std::make_shared<TenantContextHolder>());
  states.manage(std::make_shared<QuitGate>());
  auto storage = std::make_shared<StorageState>();
  storage->app_data_dir = app_data_dir;
  storage->data_dir = resolved.data_dir;
  storage->default_data_dir = default_data_dir;
  storage->is_custom = resolved.is_custom;
  states.manage(storage);
  // Known by identity from now on: another program moving them while the application runs does
  // not make them the user's files.
  for (const fs::path& f : {app_data_dir, resolved.data_dir, auth_dir, default_data_dir}) platform::hold_own_folder(f);

  // Each linked module's own states (and background work), beside its commands.
  start_module_states(ModuleStart{states, in.app});

  const auto& hooks = shell_hooks();
  if (hooks.build_tray) {
    VX_CHECK(hooks.build_tray());
  }
  if (hooks.register_shortcut) {
    if (auto r = hooks.register_shortcut(std::string(kQuickCaptureAccelerator)); !r) {
      log->warn("Impossible d'enregistrer le raccourci global Quick Capture : {}", r.error());
    }
  }

  // The 1 skips the program's own name at args[0]. A map without OpenedFiles simply queues
  // nothing.
  if (auto opened = states.get<OpenedFiles>()) {
    queue_opened_files(in.app.get(), *opened, collect_file_args(in.args, 1, in.cwd));
  }

  log->info("{} runtime initialisé", hooks.name);
  return {};
}

}  // namespace vx::app
