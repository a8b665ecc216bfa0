#include "app/startup.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/logging.hpp"
#include "app/modes.hpp"
#include "app/opened_files.hpp"
#include "app/panic_hook.hpp"
#include "app/restart.hpp"
#include "app/setup.hpp"
#include "app/shell.hpp"
#include "app/states.hpp"
#include "ipc/headless.hpp"
#include "ipc/registry.hpp"
#include "ipc/runtime_hold.hpp"
#include "platform/fs_scope.hpp"
#include "platform/fs_util.hpp"
#include "platform/package_identity.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "platform/url_opener.hpp"

namespace vx::app {

namespace {

GuiShellRunner g_gui_runner = nullptr;

// Exit code of a start-up that fails fatally (a broken invariant ends the process this way).
constexpr int kFatalExitCode = 101;

struct Process {
  StateMap states;
  CommandTable table;
  std::unique_ptr<platform::SingleInstance> instance;
};

// One instance per application-data folder (outside portable mode): true when another one holds
// it and took this start's command line (this start then ends).
bool handed_over(const std::vector<std::string>& args, Process& proc) {
  auto log = logger(kTarget);
  auto app_data = resolve_app_data_dir(std::nullopt);
  auto runtime_dir = platform::private_runtime_dir();
  if (app_data && runtime_dir) {
    std::string name = std::string(app_identifier()) + "-" + platform::instance_tag(*app_data);
    platform::InstanceHandover mine{args, platform::path_text(current_folder())};
    auto claimed = platform::SingleInstance::claim(*runtime_dir, name, mine, &proc.instance);
    if (claimed && *claimed == platform::SingleInstance::Outcome::HandedOver) {
      log->info("une autre instance est déjà ouverte : arguments transmis");
      std::fflush(nullptr);
      return true;
    }
    if (!claimed) log->warn("instance unique indisponible : {}", claimed.error());
    // Keeps the interface's granted files from one run to the next.
    platform::process_fs_scope().persist_to(*app_data / "fs-scope.json");
  } else {
    log->warn("instance unique indisponible : {}", app_data ? runtime_dir.error() : app_data.error());
  }
  return false;
}

// The headless shell: the dispatcher on standard input and output, until the input ends.
int run_headless(const ShellStart& start, Process& proc) {
  auto log = logger(kTarget);
  auto transport = std::make_shared<HeadlessTransport>(stdout);
  ShellHooks hooks;
  hooks.name = "valtrix-headless";
  hooks.request_exit = [transport](int code) {
    // The command that asked still has to send its reply: end once every pending reply is out.
    std::thread([transport, code] {
      transport->wait_idle();
      std::fflush(nullptr);
      ::_exit(code);
    }).detach();
  };
  hooks.print_window = [](const std::string&) -> Expected<void, std::string> {
    return std::unexpected("impression indisponible sans interface graphique");
  };
  set_shell_hooks(std::move(hooks));
  proc.table.set_env({&proc.states, transport});

  // The threads only later work needs (the second starts' listener, the worker of timers due in a
  // minute) start once the first reply is out: a start that waited for them, and shared the
  // processors with their own start, answered later.
  hold_timer_thread();
  transport->after_start([] { let_go_timer_thread(); });
  if (auto r = start.run_setup(transport); !r) {
    log_fatal_failure(r.error());
    std::fflush(nullptr);
    return kFatalExitCode;
  }
  transport->after_start([serve = start.serve_second_starts, transport] { serve(transport); });
  transport->run(proc.table, std::cin);
  std::fflush(nullptr);
  // Every reply is written and every stream flushed: the process ends here, as the exit command
  // ends it, without running the static objects' and libraries' finalizers (nothing of ours
  // needs them: the data is already on disk). A restart still shuts down in order through main().
  if (!restart_requested()) ::_exit(0);
  return 0;
}

}  // namespace

void register_gui_shell(GuiShellRunner runner) { g_gui_runner = runner; }

int run(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
  }
  // Writes to a closed console or socket must fail with EPIPE, not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  // Headless: standard output is the transport, so the console copy of the log goes to stderr.
  install_logging(headless ? 2 : 1);
  if (headless) platform::reserve_stdout_for_transport();
  install_panic_hook();
  auto log = logger(kTarget);
  log->info("VALTRIX Desktop — démarrage");

  auto portable_dir = detect_portable_dir();
  try {
    if (portable_dir) {
      select_webview_data_folder(RunMode::Portable, portable_dir);
    } else if (platform::app_user_model_id()) {
      select_webview_data_folder(RunMode::Store, portable_dir);
    }
  } catch (const std::exception& e) {
    log_fatal_failure(e.what());
    std::fflush(nullptr);
    return kFatalExitCode;
  }

  static Process* proc = new Process();  // lives until the process ends; commands may still run
  auto args = collect_args_lossy(argc, argv);

  // One instance per application-data folder, outside portable mode; a later start hands over its
  // command line and ends.
  if (!portable_dir && handed_over(args, *proc)) return 0;

  auto portable_state = std::make_shared<PortableMode>();
  portable_state->dir = portable_dir;
  proc->states.manage(portable_state);
  auto opened = std::make_shared<OpenedFiles>();
  proc->states.manage(opened);

  build_command_table(proc->table);

  ShellStart start;
  start.states = &proc->states;
  start.table = &proc->table;
  start.portable_dir = portable_dir;
  start.args = args;
  start.run_setup = [portable_dir, args](std::shared_ptr<AppHandle> app) {
    SetupInput in;
    in.states = &proc->states;
    in.app = std::move(app);
    in.portable_dir = portable_dir;
    in.args = args;
    in.cwd = current_folder();
    return setup_app(in);
  };
  start.serve_second_starts = [opened](std::shared_ptr<AppHandle> app) {
    if (!proc->instance) return;
    proc->instance->serve(
        [app, opened](platform::InstanceHandover h) { on_second_instance(app.get(), *opened, h.args, h.cwd); });
  };

  if (!headless) {
    if (g_gui_runner) return g_gui_runner(start);
    log->error(
        "Erreur du runtime {} (build) : interface graphique indisponible dans cette version ; utilisez --headless",
        shell_hooks().name);
    std::fflush(nullptr);
    return 1;
  }

  return run_headless(start, *proc);
}

}  // namespace vx::app
