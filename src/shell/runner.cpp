#include "shell/runner.hpp"

#include <gtk/gtk.h>
#include <keybinder.h>

#include <pthread.h>

#include <cstdio>
#include <exception>

#include "app/logging.hpp"
#include "app/shell.hpp"
#include "base/try.hpp"
#include "platform/external_links.hpp"
#include "platform/interface_language.hpp"
#include "shell/lifecycle.hpp"
#include "shell/main_thread.hpp"
#include "shell/tray.hpp"

// The version the window library was built for, which the executable that opens it checks against
// its own.
extern "C" const char* valtrix_window_version() { return VALTRIX_VERSION; }

namespace vx::shell {

namespace {

constexpr int kContextFailureExitCode = 101;

int gui_runner(app::ShellStart& start) { return run_gui(start); }

}  // namespace

namespace {

struct QuickCapture {
  std::weak_ptr<GuiShell> shell;
  std::string text;
};

// Called by the key grabber on the main thread, once per press (never on release).
void on_quick_capture_shortcut(const char*, void* data) {
  auto* qc = static_cast<QuickCapture*>(data);
  auto shell = qc->shell.lock();
  if (!shell) return;
  shell->focus_main();
  shell->emit(kQuickCaptureEvent, Json(qc->text));
}

}  // namespace

Expected<void, std::string> register_quick_capture(std::weak_ptr<GuiShell> shell, const std::string& text) {
  VX_TRY(auto sc, parse_shortcut(text));
  if (!keybinder_supported()) return std::unexpected("raccourcis globaux non pris en charge par cet affichage");
  static bool initialised = false;
  if (!initialised) {
    keybinder_init();
    initialised = true;
  }
  auto* qc = new QuickCapture{std::move(shell), sc.text()};  // lives as long as the binding
  if (!keybinder_bind(sc.accelerator().c_str(), &on_quick_capture_shortcut, qc)) {
    delete qc;
    return std::unexpected("raccourci déjà utilisé par un autre programme");
  }
  return {};
}

// Links the GTK shell in as the application's GUI runner (when the executable opens the window
// library, or links the shell in).
[[maybe_unused]] const bool kRegistered = [] {
  app::register_gui_shell(&gui_runner);
  install_main_thread_runner([](std::function<void()> fn) { run_on_main(std::move(fn)); });
  return true;
}();

namespace {

struct ContextJob {
  std::optional<AppContext> ctx;
  std::string error;
};

// The context is assembled on a thread with an 8 MiB stack; the main thread keeps its default.
Expected<AppContext, std::string> build_context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t th;
  int rc = pthread_create(
      &th, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<ContextJob*>(p);
        try {
          j->ctx = build_app_context();
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected("context thread could not be created");
  pthread_join(th, nullptr);
  if (!job.ctx) return std::unexpected(job.error);
  return std::move(*job.ctx);
}

}  // namespace

const AssetTable& embedded_assets() {
  static const AssetTable table;
  return table;
}

int run_gui(app::ShellStart& start, std::function<void(GuiShell&)> on_started) {
  auto log = app::logger("valtrix_desktop_lib");
  // NULL arguments: GTK must not strip options from the command line the application keeps.
  if (!gtk_init_check(nullptr, nullptr)) {
    log->error("Erreur du runtime WebKitGTK (build) : cannot open display");
    std::fflush(nullptr);
    return 1;
  }
  platform::prefer_interface_language();
  auto context = build_context_on_big_stack();
  if (!context) {
    log->error("plantage : {}", context.error());
    std::fprintf(stderr, "application context could not be built: %s\n", context.error().c_str());
    std::fflush(nullptr);
    return kContextFailureExitCode;
  }
  ShellOptions opt(std::move(*context));
  opt.assets = &embedded_assets();
  opt.table = start.table;
  opt.states = start.states;
  opt.open_external = [](const std::string& url) { return platform::open_url_external(url); };
  opt.notify = desktop_notifier();
  auto shell = create_gui_shell(opt);

  app::ShellHooks hooks;
  hooks.name = "WebKitGTK";
  hooks.request_exit = [weak = std::weak_ptr<GuiShell>(shell)](int code) {
    if (auto s = weak.lock()) {
      s->request_exit(code);
    } else {
      std::fflush(nullptr);
      std::_Exit(code);
    }
  };
  hooks.focus_main_window = [weak = std::weak_ptr<GuiShell>(shell)] {
    if (auto s = weak.lock()) run_on_main([s] { s->focus_main(); });
  };
  hooks.register_shortcut = [weak = std::weak_ptr<GuiShell>(shell)](const std::string& accelerator) {
    return register_quick_capture(weak, accelerator);
  };
  hooks.print_window = [weak =
                            std::weak_ptr<GuiShell>(shell)](const std::string& window) -> Expected<void, std::string> {
    auto s = weak.lock();
    if (!s) return std::unexpected("impression indisponible");
    return s->print(window);
  };
  hooks.print_to_pdf = [weak = std::weak_ptr<GuiShell>(shell)](
                           const std::string& window, const app::PdfPage& page) -> Expected<std::string, std::string> {
    auto s = weak.lock();
    if (!s) return std::unexpected("impression indisponible");
    return s->print_to_pdf(window, page);
  };
  hooks.set_spell_languages = [weak = std::weak_ptr<GuiShell>(shell)](const std::vector<std::string>& languages) {
    if (auto s = weak.lock()) s->set_spell_languages(languages);
  };
  // The orderly end with the interface, whoever asks for it: the tray's "quit", "Quitter" and
  // Ctrl+Q in the window, and closing the window where no tray could bring it back.
  auto quit = [weak = std::weak_ptr<GuiShell>(shell), states = start.states] {
    auto s = weak.lock();
    if (!s) return;
    auto gate = states ? states->get<QuitGate>() : nullptr;
    auto exit_app = [weak](int code) {
      if (auto sh = weak.lock()) sh->request_exit(code);
    };
    if (!gate) return exit_app(0);
    start_quit_handover(*s, gate, exit_app);
  };
  hooks.request_quit = [quit] { run_on_main(quit); };
  // The tray lives as long as the process.
  static std::unique_ptr<Tray> tray;
  hooks.build_tray = [weak = std::weak_ptr<GuiShell>(shell), quit]() -> Expected<void, std::string> {
    TrayActions actions;
    actions.reveal = [weak] {
      if (auto s = weak.lock()) s->reveal_main();
    };
    actions.quit = quit;
    VX_TRY(auto t, Tray::create(std::move(actions)));
    tray = std::move(t);
    return {};
  };
  shell->set_quit(quit, [] { return tray && tray->has_host(); });
  app::set_shell_hooks(std::move(hooks));
  start.table->set_env({start.states, shell});

  shell->open_main_window();
  if (start.run_setup) {
    if (auto r = start.run_setup(shell); !r) {
      log->error("plantage : {}", r.error());
      std::fflush(nullptr);
      return kContextFailureExitCode;
    }
  }
  if (start.serve_second_starts) start.serve_second_starts(shell);
  if (on_started) on_started(*shell);
  gtk_main();
  std::fflush(nullptr);
  return shell->exit_code();
}

}  // namespace vx::shell
