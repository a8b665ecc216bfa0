#include "shell/gui.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "app/logging.hpp"
#include "app/restart.hpp"
#include "app/states.hpp"
#include "ipc/reply_log.hpp"
#include "platform/save_targets.hpp"
#include "shell/policy.hpp"
#include "shell/reply_store.hpp"
#include "shell/shell_commands.hpp"

namespace vx::shell {

namespace {

// Installed in every page before its own scripts. The page sees only invoke and listen; the
// window label and the origin are decided natively for every message.
constexpr const char* kBridgeScript = R"JS(
(() => {
  if (window.__VALTRIX__) return;
  const listeners = new Map();
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.valtrix;
  // A call travels as its JSON text, and its answer comes back as the JSON text of the value,
  // parsed here once: {ok, text}. A large answer waits in the shell under a one-time address
  // instead, {ok, url}, and is parsed as it streams in.
  const open = async (r) => {
    if (!r || typeof r.ok !== "boolean") throw null;
    let value;
    if (typeof r.url === "string") {
      const res = await fetch(r.url).catch(() => null);
      if (!res || !res.ok) throw "réponse introuvable";
      value = await res.json();
    } else {
      value = JSON.parse(r.text);
    }
    if (r.ok) return value;
    throw value;
  };
  // No command takes a longer message (in characters, each at least one byte): it stays here.
  const largest = __VX_LARGEST_REQUEST__;
  const invoke = (cmd, args) => {
    if (!channel) return Promise.reject("bridge unavailable");
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject("invalid message");
    }
    if (message.length > largest) return Promise.reject("requête trop volumineuse");
    return channel.postMessage(message).then(open);
  };
  const listen = (name, cb) => {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(cb);
    return () => listeners.get(name).delete(cb);
  };
  Object.defineProperty(window, "__VALTRIX_EMIT__", {
    value: (name, payload) => {
      for (const cb of listeners.get(name) || []) {
        try { cb({ event: name, payload }); } catch (e) { console.error(e); }
      }
    },
  });
  // Bytes for a command to come (a file to write), sent as the body of one request instead of
  // base64 text inside a call: answers the one-time name the command takes them back by.
  const upload = async (bytes) => {
    const res = await fetch("valtrix://localhost/.upload", { method: "POST", body: bytes }).catch(() => null);
    if (!res || !res.ok) throw "envoi du fichier refusé";
    return res.text();
  };
  Object.defineProperty(window, "__VALTRIX__", { value: Object.freeze({ invoke, listen, upload }) });
})();
)JS";

std::mutex g_current_mu;
std::weak_ptr<GuiShell> g_current;

struct MainCall {
  std::function<void()> fn;
  std::promise<void> done;
};

// No exception may leave a GLib callback; what `fn` throws goes to the caller waiting in
// run_on_main, which would otherwise carry on as if it had run to its end.
gboolean run_main_call(gpointer data) {
  auto* c = static_cast<MainCall*>(data);
  try {
    c->fn();
    c->done.set_value();
  } catch (...) {
    c->done.set_exception(std::current_exception());
  }
  return G_SOURCE_REMOVE;
}

// Runs on the main loop later, without waiting.
void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

std::string json_text(const Json& v) { return write_json(v); }

// Chosen by measurement (see bench/ui): below this the answer inside the message is as quick.
constexpr std::size_t kUrlReplyBytes = 1 << 20;

#ifdef VALTRIX_TEST_SEAMS
// Under test, VALTRIX_TEST_DIALOG_ANSWER answers every dialog instead of the user: the path it
// holds for a file dialog (empty: cancelled), and acceptance for a message box.
std::optional<std::string> seam_dialog_answer() {
  const char* v = std::getenv("VALTRIX_TEST_DIALOG_ANSWER");
  if (!v) return std::nullopt;
  return std::string(v);
}
#endif

void add_filters(GtkFileChooser* chooser, const FileDialogOptions& o) {
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

void start_at(GtkFileChooser* chooser, const std::optional<std::string>& path, bool saving) {
  if (saving) {
    // A name only, in the download folder: never a folder the page's text names.
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const SaveStart start = save_dialog_start(path, downloads != nullptr ? downloads : g_get_home_dir());
    gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
    if (!start.name.empty()) gtk_file_chooser_set_current_name(chooser, start.name.c_str());
    return;
  }
  if (!path || path->empty()) return;
  if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
    return;
  }
  gchar* dir = g_path_get_dirname(path->c_str());
  if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
  gtk_file_chooser_set_filename(chooser, path->c_str());
  g_free(dir);
}

// GTK's file chooser and message box, shown over the main window. Called from a task; the dialog
// itself runs on the main thread while the task waits.
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  std::vector<std::string> open(const FileDialogOptions& o) override {
#ifdef VALTRIX_TEST_SEAMS
    if (auto a = seam_dialog_answer()) return a->empty() ? std::vector<std::string>{} : std::vector<std::string>{*a};
#endif
    std::vector<std::string> out;
    run_on_main([&] {
      auto action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
      GtkFileChooserNative* d = gtk_file_chooser_native_new(o.title.empty() ? "Ouvrir" : o.title.c_str(), parent_(),
                                                            action, "_Ouvrir", "_Annuler");
      auto* chooser = GTK_FILE_CHOOSER(d);
      gtk_file_chooser_set_select_multiple(chooser, o.multiple);
      add_filters(chooser, o);
      start_at(chooser, o.default_path, false);
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* f = files; f; f = f->next) {
          out.emplace_back(static_cast<char*>(f->data));
          g_free(f->data);
        }
        g_slist_free(files);
      }
      g_object_unref(d);
    });
    return out;
  }

  std::optional<std::string> save(const FileDialogOptions& o) override {
#ifdef VALTRIX_TEST_SEAMS
    if (auto a = seam_dialog_answer()) return a->empty() ? std::nullopt : a;
#endif
    std::optional<std::string> out;
    run_on_main([&] {
      GtkFileChooserNative* d =
          gtk_file_chooser_native_new(o.title.empty() ? "Enregistrer" : o.title.c_str(), parent_(),
                                      GTK_FILE_CHOOSER_ACTION_SAVE, "_Enregistrer", "_Annuler");
      auto* chooser = GTK_FILE_CHOOSER(d);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      add_filters(chooser, o);
      start_at(chooser, o.default_path, true);
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
          out = name;
          g_free(name);
        }
      }
      g_object_unref(d);
    });
    return out;
  }

  bool message(const MessageDialogOptions& o) override {
#ifdef VALTRIX_TEST_SEAMS
    if (seam_dialog_answer()) return true;
#endif
    bool accepted = false;
    run_on_main([&] {
      GtkMessageType type = o.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                            : o.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
      GtkButtonsType buttons = o.buttons == MessageButtons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                               : o.buttons == MessageButtons::YesNo  ? GTK_BUTTONS_YES_NO
                                                                     : GTK_BUTTONS_OK;
      GtkWidget* d = gtk_message_dialog_new(parent_(), GTK_DIALOG_MODAL, type, buttons, "%s", o.message.c_str());
      if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(d), o.title.c_str());
      int r = gtk_dialog_run(GTK_DIALOG(d));
      accepted = r == GTK_RESPONSE_OK || r == GTK_RESPONSE_YES;
      gtk_widget_destroy(d);
    });
    return accepted;
  }

 private:
  std::function<GtkWindow*()> parent_;
};

class GtkTextClipboard final : public Clipboard {
 public:
  // Main thread (the clipboard command is inline, and the bridge calls on the main thread).
  Expected<void, std::string> write_text(const std::string& text) override {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!cb) return std::unexpected(std::string("presse-papiers indisponible"));
    gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    return {};
  }
};

class Shell;

// Replies from this size on wait in the reply store for the page to fetch them; smaller ones travel
// inside the message's answer. Both are parsed once, in the page.
std::size_t url_reply_bytes() {
  std::size_t bytes = kUrlReplyBytes;
#ifdef VALTRIX_TEST_SEAMS
  // The benchmark measures each way on the same replies.
  if (const char* v = std::getenv("VALTRIX_BRIDGE_URL_BYTES"); v && *v) bytes = std::strtoull(v, nullptr, 10);
#endif
  return bytes;
}

void set_property(JSCValue* object, const char* name, JSCValue* value) {
  jsc_value_object_set_property(object, name, value);
  g_object_unref(value);
}

// Sends one answer back to the page that asked, on the main thread whatever thread answers.
class PageResponder final : public Responder {
 public:
  PageResponder(WebKitScriptMessageReply* reply, JSCContext* ctx, std::shared_ptr<ReplyStore> store,
                std::uintptr_t view)
      : reply_(webkit_script_message_reply_ref(reply)),
        ctx_(JSC_CONTEXT(g_object_ref(ctx))),
        store_(std::move(store)),
        view_(view) {}
  ~PageResponder() override {
    if (!answered_.exchange(true)) deliver(false, "\"no answer\"", false);
    else release();
  }
  void respond(bool ok, std::string json) override {
    if (answered_.exchange(true)) return;
    deliver(ok, std::move(json), false);
  }
  void respond_secret(std::string json) override {
    if (answered_.exchange(true)) {
      wipe_string(json);
      return;
    }
    deliver(true, std::move(json), true);
  }
  // The command the page called, once its message is read: a failed reply names it in the log.
  void set_command(std::string cmd) { cmd_ = std::move(cmd); }

 private:
  void deliver(bool ok, std::string json, bool secret) {
    if (!ok && !cmd_.empty()) log_failed_reply(cmd_, json);
    auto* reply = reply_;
    auto* ctx = ctx_;
    reply_ = nullptr;
    ctx_ = nullptr;
    post_to_main([reply, ctx, ok, secret, store = store_, view = view_, json = std::move(json)]() mutable {
      JSCValue* answer = jsc_value_new_object(ctx, nullptr, nullptr);
      set_property(answer, "ok", jsc_value_new_boolean(ctx, ok));
      if (!secret && store && json.size() >= url_reply_bytes()) {
        std::string path = store->put(std::move(json), view);
        set_property(answer, "url", jsc_value_new_string(ctx, (std::string(kAssetOrigin) + path).c_str()));
      } else {
        // The engine keeps its own copy of the text (as UTF-16 when it holds more than Latin-1);
        // ours goes at once, since a reply may carry a secret (a recovery phrase, a token).
        set_property(answer, "text", jsc_value_new_string(ctx, json.c_str()));
        wipe_string(json);
      }
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  }
  void release() {
    if (!reply_) return;
    auto* reply = reply_;
    auto* ctx = ctx_;
    post_to_main([reply, ctx] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  std::shared_ptr<ReplyStore> store_;
  std::string cmd_;
  std::uintptr_t view_;
  std::atomic<bool> answered_{false};
};

struct Window {
  std::string label;
  GtkWidget* win = nullptr;
  WebKitWebView* view = nullptr;
  bool guarded = true;  // navigation limited to our own pages
  bool dead = false;     // destroyed; the record goes at the next turn of the loop
  Shell* shell = nullptr;
  std::deque<std::chrono::steady_clock::time_point> reloads;  // after its web process ended

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  // A window that outlives its record (the main window is only hidden, and a shell may go before
  // its windows in tests) must not call into it: its view's signals stop naming this record.
  ~Window() {
    if (dead || !view) return;
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), this);
    if (win) g_signal_handlers_disconnect_by_data(win, this);
  }
};

// The interface speaks French: the web view's date and time fields, Intl and navigator.language
// follow it whatever the session's locale is (under C.UTF-8 they would be US English).
constexpr const char* const kInterfaceLanguages[] = {"fr-FR", "fr", nullptr};

// A page whose web process keeps ending (a page that crashes it as it loads) is not reloaded
// forever: past this many reloads within the window, the view shows a message instead.
constexpr std::size_t kMaxReloads = 3;
constexpr auto kReloadWindow = std::chrono::seconds(60);

const char* termination_cause(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "arrêt brutal";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "limite de mémoire dépassée";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "arrêt demandé";
  }
  return "cause inconnue";
}

// What the view shows once it stops reloading: our own page (the navigation guard lets it
// through), with a link that tries the address that was open once more.
std::string gave_up_page(const std::string& retry_uri) {
  std::string href;
  for (char c : retry_uri) {
    switch (c) {
      case '&': href += "&amp;"; break;
      case '<': href += "&lt;"; break;
      case '>': href += "&gt;"; break;
      case '"': href += "&quot;"; break;
      case '\'': href += "&#39;"; break;
      default: href += c;
    }
  }
  return "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>VALTRIX</title></head>"
         "<body style=\"font: 15px system-ui, sans-serif; margin: 20vh auto; max-width: 32em; color: #1d2330\">"
         "<h1 style=\"font-size: 20px\">L'affichage de VALTRIX s'est arrêté plusieurs fois</h1>"
         "<p>Vos données sont intactes. <a href=\"" +
         href +
         "\">Recharger la page</a>, ou quittez VALTRIX (Ctrl+Q) "
         "et relancez-le.</p></body></html>";
}

class Shell final : public GuiShell, public std::enable_shared_from_this<Shell> {
 public:
  explicit Shell(ShellOptions o) : opt_(std::move(o)), commands_(make_services()) {
    ctx_ = make_context();
    webkit_web_context_register_uri_scheme(ctx_, "valtrix", &Shell::on_scheme_request, this, nullptr);
    auto* sec = webkit_web_context_get_security_manager(ctx_);
    webkit_security_manager_register_uri_scheme_as_secure(sec, "valtrix");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "valtrix");
    // The system's dictionaries (hunspell, through enchant); a document names its own language.
    webkit_web_context_set_spell_checking_enabled(ctx_, TRUE);
    constexpr const char* kSpellLanguages[] = {"fr_FR", nullptr};
    webkit_web_context_set_spell_checking_languages(ctx_, kSpellLanguages);
    watch_replies();
  }

  bool emit(std::string_view event, const Json& payload) override {
    std::string script = "window.__VALTRIX_EMIT__ && window.__VALTRIX_EMIT__(" + json_text(Json(std::string(event))) +
                         "," + json_text(payload) + ");";
    auto self = shared_from_this();
    post_to_main([self, script] {
      for (auto& [label, w] : self->windows_) {
        if (w->dead) continue;
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    });
    return true;
  }

  void open_main_window() override {
    const WindowConfig& mc = opt_.context.config.main_window;
    if (find(mc.label)) return;
    auto* w = make_window(mc.label, mc.title, mc.width, mc.height, mc.min_width, mc.min_height, true);
    load(*w, std::string(kAssetOrigin) + "/" + mc.url);
    gtk_widget_show_all(w->win);
  }

  Expected<void, std::string> open_help(const std::string& page_path,
                                        const std::optional<std::string>& anchor) override {
    if (auto* w = find(std::string(kHelpLabel))) {
      const char* current = webkit_web_view_get_uri(w->view);
      if (!current) return std::unexpected("no URL in the help window");
      GError* err = nullptr;
      GUri* base = g_uri_parse(current, G_URI_FLAGS_NONE, &err);
      if (!base) {
        std::string m = err ? err->message : "invalid URL";
        g_clear_error(&err);
        return std::unexpected(m);
      }
      std::string path = "/" + page_path;
      GUri* next = g_uri_build(G_URI_FLAGS_NONE, g_uri_get_scheme(base), nullptr, g_uri_get_host(base),
                               g_uri_get_port(base), path.c_str(), nullptr, anchor ? anchor->c_str() : nullptr);
      char* text = g_uri_to_string(next);
      webkit_web_view_load_uri(w->view, text);
      g_free(text);
      g_uri_unref(next);
      g_uri_unref(base);
      gtk_window_deiconify(GTK_WINDOW(w->win));
      gtk_widget_show_all(w->win);
      gtk_window_present(GTK_WINDOW(w->win));
      return {};
    }
    auto* w =
        make_window(std::string(kHelpLabel), std::string(help_window_title(page_path)), 1100, 780, 520, 400, true);
    std::string uri = std::string(kAssetOrigin) + "/" + page_path;
    if (anchor) uri += "#" + *anchor;
    load(*w, uri);
    gtk_widget_show_all(w->win);
    return {};
  }

  void open_foreign_window(const std::string& label, const std::string& html, const std::string& base_uri) override {
    auto* w = make_window(label, label, 640, 480, 200, 200, false);
    webkit_web_view_load_html(w->view, html.c_str(), base_uri.c_str());
    gtk_widget_show_all(w->win);
  }

  void load_path(const std::string& label, const std::string& path) override {
    if (auto* w = find(label)) load(*w, std::string(kAssetOrigin) + path);
  }
  std::string uri_of(const std::string& label) override {
    auto* w = find(label);
    const char* u = w ? webkit_web_view_get_uri(w->view) : nullptr;
    return u ? u : "";
  }
  std::string title_of(const std::string& label) override {
    auto* w = find(label);
    const char* t = w ? webkit_web_view_get_title(w->view) : nullptr;
    return t ? t : "";
  }
  std::string window_title_of(const std::string& label) override {
    auto* w = find(label);
    const char* t = w ? gtk_window_get_title(GTK_WINDOW(w->win)) : nullptr;
    return t ? t : "";
  }
  bool has_window(const std::string& label) override { return find(label) != nullptr; }
  Expected<void, std::string> save_png(const std::string& label, const std::string& path) override {
    auto* w = find(label);
    GdkWindow* gw = w ? gtk_widget_get_window(w->win) : nullptr;
    if (!gw) return std::unexpected("no such window: " + label);
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
    if (!pb) return std::unexpected("window capture failed");
    GError* err = nullptr;
    bool ok = gdk_pixbuf_save(pb, path.c_str(), "png", &err, nullptr);
    g_object_unref(pb);
    if (!ok) {
      std::string m = err ? err->message : "write failed";
      g_clear_error(&err);
      return std::unexpected(m);
    }
    return {};
  }
  bool is_visible(const std::string& label) override {
    auto* w = find(label);
    return w && gtk_widget_get_visible(w->win);
  }
  void close_window(const std::string& label) override {
    if (auto* w = find(label)) gtk_window_close(GTK_WINDOW(w->win));
  }
  void evaluate(const std::string& label, const std::string& script) override {
    if (auto* w = find(label)) {
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
  void focus_main() override {
    auto* w = find(std::string(kMainLabel));
    if (!w) return;
    gtk_widget_show_all(w->win);
    gtk_window_deiconify(GTK_WINDOW(w->win));
    gtk_window_present(GTK_WINDOW(w->win));
  }
  void set_quit(std::function<void()> quit, std::function<bool()> has_tray_host) override {
    quit_ = std::move(quit);
    has_tray_host_ = std::move(has_tray_host);
  }
  void reveal_main() override {
    auto* w = find(std::string(kMainLabel));
    if (!w) return;
    gtk_widget_show_all(w->win);
    gtk_window_present(GTK_WINDOW(w->win));
    gtk_window_deiconify(GTK_WINDOW(w->win));
  }
  Expected<void, std::string> print(const std::string& label) override {
    bool found = false;
    auto self = shared_from_this();
    run_on_main([&] { found = find(label) != nullptr; });
    if (!found) return std::unexpected("fenêtre introuvable : " + label);
    // The dialog runs a loop of its own; started from the loop, it leaves the caller's answer free.
    post_to_main([self, label] {
      auto* w = self->find(label);
      if (!w) return;
      WebKitPrintOperation* op = webkit_print_operation_new(w->view);
      webkit_print_operation_run_dialog(op, GTK_WINDOW(w->win));
      g_object_unref(op);
    });
    return {};
  }
  Expected<std::string, std::string> print_to_pdf(const std::string& label, const app::PdfPage& page) override {
    // A private folder for the one file the print writes; read back, then removed.
    std::string folder = (std::filesystem::temp_directory_path() / "valtrix-pdf-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return std::unexpected(std::string("impression impossible : dossier temporaire"));
    const std::string file = folder + "/document.pdf";
    struct Outcome {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      std::string error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto finish = [](Outcome* o, std::string error) {
      std::lock_guard lock(o->mu);
      if (o->done) return;
      o->done = true;
      o->error = std::move(error);
      o->cv.notify_all();
    };
    auto self = shared_from_this();
    post_to_main([self, label, page, file, outcome, finish] {
      auto* w = self->find(label);
      if (!w) return finish(outcome.get(), "fenêtre introuvable : " + label);
      GtkPrintSettings* settings = gtk_print_settings_new();
      // The file printer, under the name GTK gives it in the user's language.
      gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
      g_free(uri);
      GtkPaperSize* paper = gtk_paper_size_new_custom("valtrix", "valtrix", page.width_mm, page.height_mm, GTK_UNIT_MM);
      GtkPageSetup* setup = gtk_page_setup_new();
      gtk_page_setup_set_paper_size(setup, paper);
      gtk_page_setup_set_top_margin(setup, page.top_mm, GTK_UNIT_MM);
      gtk_page_setup_set_right_margin(setup, page.right_mm, GTK_UNIT_MM);
      gtk_page_setup_set_bottom_margin(setup, page.bottom_mm, GTK_UNIT_MM);
      gtk_page_setup_set_left_margin(setup, page.left_mm, GTK_UNIT_MM);
      gtk_print_settings_set_paper_size(settings, paper);
      WebKitPrintOperation* op = webkit_print_operation_new(w->view);
      webkit_print_operation_set_print_settings(op, settings);
      webkit_print_operation_set_page_setup(op, setup);
      auto* held = new std::shared_ptr<Outcome>(outcome);
      g_signal_connect_data(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* err, gpointer d) {
                              auto* o = static_cast<std::shared_ptr<Outcome>*>(d);
                              std::lock_guard lock((*o)->mu);
                              if ((*o)->error.empty())
                                (*o)->error = std::string("impression impossible : ") + (err ? err->message : "");
                            }),
                            held, nullptr, GConnectFlags(0));
      g_signal_connect_data(
          op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer d) {
            auto* out = static_cast<std::shared_ptr<Outcome>*>(d);
            {
              std::lock_guard lock((*out)->mu);
              (*out)->done = true;
              (*out)->cv.notify_all();
            }
            g_object_unref(o);
          }),
          held, [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<Outcome>*>(d); }, GConnectFlags(0));
      webkit_print_operation_print(op);
      g_object_unref(setup);
      gtk_paper_size_free(paper);
      g_object_unref(settings);
    });
    {
      std::unique_lock lock(outcome->mu);
      // A print that never ends (a page that does not answer) is given up.
      if (!outcome->cv.wait_for(lock, std::chrono::minutes(3), [&] { return outcome->done; })) {
        outcome->error = "impression trop longue : abandonnée";
      }
    }
    std::string bytes;
    std::error_code ec;
    if (outcome->error.empty()) {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (bytes.empty()) outcome->error = "impression impossible : aucun fichier produit";
    }
    std::filesystem::remove_all(folder, ec);
    if (!outcome->error.empty()) return std::unexpected(outcome->error);
    return bytes;
  }
  void set_spell_languages(const std::vector<std::string>& languages) override {
    auto self = shared_from_this();
    post_to_main([self, languages] {
      std::vector<const char*> list;
      for (const auto& l : languages) list.push_back(l.c_str());
      list.push_back(nullptr);
      webkit_web_context_set_spell_checking_enabled(self->ctx_, TRUE);
      webkit_web_context_set_spell_checking_languages(self->ctx_, list.data());
    });
  }
  void request_exit(int code) override {
    exit_code_ = code;
    post_to_main([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }
  int exit_code() const override { return exit_code_; }

 private:
  static WebKitWebContext* make_context() {
    // The web view's storage goes where the start-up chose, when it chose.
    const char* dir = std::getenv("WEBVIEW2_USER_DATA_FOLDER");
    if (dir && *dir) {
      std::string cache = std::string(dir) + "/cache";
      auto* mgr =
          webkit_website_data_manager_new("base-data-directory", dir, "base-cache-directory", cache.c_str(), nullptr);
      auto* ctx = webkit_web_context_new_with_website_data_manager(mgr);
      g_object_unref(mgr);
      webkit_web_context_set_preferred_languages(ctx, kInterfaceLanguages);
      return ctx;
    }
    auto* ctx = webkit_web_context_new();
    webkit_web_context_set_preferred_languages(ctx, kInterfaceLanguages);
    return ctx;
  }

  // The view's web process ended (a crash, the memory limit): the core still holds the session,
  // so the page loaded again at the same address (its hash names the screen) comes back signed in
  // on the screen that was open.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->dead) return;
    auto log = app::logger(app::kTarget);
    const auto now = std::chrono::steady_clock::now();
    while (!w->reloads.empty() && now - w->reloads.front() > kReloadWindow) w->reloads.pop_front();
    const char* uri = webkit_web_view_get_uri(view);
    if (w->reloads.size() >= kMaxReloads) {
      log->error("processus web de la fenêtre {} terminé ({}) : {} fois en une minute, la page n'est plus rechargée",
                 w->label, termination_cause(reason), w->reloads.size() + 1);
      std::string retry = uri && is_asset_url(uri) ? std::string(uri) : std::string(kAssetOrigin) + "/index.html";
      w->reloads.clear();  // the link starts a new count
      webkit_web_view_load_html(view, gave_up_page(retry).c_str(), (std::string(kAssetOrigin) + "/").c_str());
      return;
    }
    w->reloads.push_back(now);
    log->warn("processus web de la fenêtre {} terminé ({}) : page rechargée ({})", w->label, termination_cause(reason),
              uri ? uri : "");
    webkit_web_view_reload(view);
  }

  Window* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() || it->second->dead ? nullptr : it->second.get();
  }

  void load(Window& w, const std::string& uri) { webkit_web_view_load_uri(w.view, uri.c_str()); }

  Window* make_window(const std::string& label, const std::string& title, int w, int h, int min_w, int min_h,
                      bool guarded) {
    auto win = std::make_unique<Window>();
    win->label = label;
    win->guarded = guarded;
    win->shell = this;
    // One content manager per view, so that a message names its view and therefore its label.
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string bridge = bridge_script();
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "valtrix", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::valtrix", G_CALLBACK(&Shell::on_message), win.get());
    win->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx_, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    WebKitSettings* s = webkit_web_view_get_settings(win->view);
    webkit_settings_set_enable_javascript(s, TRUE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    g_signal_connect(win->view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), win.get());
    g_signal_connect(win->view, "web-process-terminated", G_CALLBACK(&Shell::on_web_process_terminated), win.get());

    win->win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win->win), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win->win), w, h);
    GdkGeometry geo{};
    geo.min_width = min_w;
    geo.min_height = min_h;
    gtk_window_set_geometry_hints(GTK_WINDOW(win->win), nullptr, &geo, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(win->win), GTK_WIDGET(win->view));
    g_signal_connect(win->win, "delete-event", G_CALLBACK(&Shell::on_delete), win.get());
    g_signal_connect(win->win, "key-press-event", G_CALLBACK(&Shell::on_key_press), win.get());
    g_signal_connect(win->win, "destroy", G_CALLBACK(&Shell::on_destroy), win.get());
    auto* raw = win.get();
    windows_[label] = std::move(win);
    return raw;
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->label != kMainLabel) return FALSE;
    Shell* shell = w->shell;
    if (shell->quit_ && !(shell->has_tray_host_ && shell->has_tray_host_())) {
      shell->quit_();  // the window stays until the end, which the interface may still delay a moment
      return TRUE;
    }
    gtk_widget_hide(widget);
    return TRUE;
  }

  // Ctrl+Q quits from the main window, before the page sees the key: it works even when the page
  // is hung or gone.
  static gboolean on_key_press(GtkWidget*, GdkEventKey* ev, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->label != kMainLabel || !w->shell->quit_) return FALSE;
    const auto mods = ev->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(ev->keyval);
    if (mods != GDK_CONTROL_MASK || key != GDK_KEY_q) return FALSE;
    w->shell->quit_();
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->dead = true;
    Shell* shell = w->shell;
    std::string label = w->label;
    // The record is owned by the map; drop it once GTK is done with the signal, unless a new
    // window with the same label has taken its place meanwhile.
    post_to_main([shell, label, w] {
      auto it = shell->windows_.find(label);
      if (it != shell->windows_.end() && it->second.get() == w) shell->windows_.erase(it);
    });
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = req ? webkit_uri_request_get_uri(req) : "";
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (w->label == kHelpLabel) {
      HelpLinkAction a = new_window ? help_new_window_decision(uri) : help_navigation_decision(uri);
      if (a == HelpLinkAction::Allow) return FALSE;
      if (a == HelpLinkAction::OpenExternal) w->shell->open_external(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (!w->guarded) return FALSE;
    if (!new_window && is_asset_url(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  void open_external(const std::string& uri) {
    if (!opt_.open_external) return;
    if (auto r = opt_.open_external(uri); !r) {
      g_warning("aide : lien externe non ouvert : %s", r.error().c_str());
    }
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto responder = std::make_shared<PageResponder>(reply, jsc_value_get_context(value), w->shell->replies_,
                                                     reinterpret_cast<std::uintptr_t>(w->view));
    // The origin is that of the page the view shows now, checked here for every message.
    const char* uri = webkit_web_view_get_uri(w->view);
    if (!uri || !is_asset_url(uri)) {
      responder->respond(false, json_text(Json("commande refusée : origine non autorisée")));
      return TRUE;
    }
    // The page sends the call's JSON text. It may carry a password: our copy of the text is wiped
    // once read (the parsed payload is wiped by the command layer once answered). A text longer
    // than its command takes is refused before it is decoded.
    Expected<Json, JsonError> parsed = std::unexpected(JsonError{});
    std::optional<std::string> refused;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      if (text) {
        const std::string_view view(text);
        refused = w->shell->refused_before_decoding(view);
        if (!refused) parsed = parse_json(view);
        explicit_bzero(text, view.size());
        g_free(text);
      }
    }
    if (refused) {
      responder->respond(false, std::move(*refused));
      return TRUE;
    }
    if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
      if (parsed) wipe_json_strings(*parsed);
      responder->respond(false, json_text(Json("invalid message")));
      return TRUE;
    }
    Call call;
    call.cmd = (*parsed)["cmd"].get<std::string>();
    if (auto a = parsed->find("args"); a != parsed->end()) call.payload = std::move(*a);
    call.window = w->label;
    responder->set_command(call.cmd);
    call.responder = responder;
    w->shell->route(std::move(call));
    return TRUE;
  }

  // The refusal of a message its command will not decode (ipc/command.hpp), or none.
  std::optional<std::string> refused_before_decoding(std::string_view text) {
    if (!opt_.table) return std::nullopt;
    if (!request_limits_) request_limits_ = request_limits(*opt_.table);
    return refusal_before_decoding(*opt_.table, *request_limits_, text, text.size());
  }

  std::string bridge_script() {
    std::string script(kBridgeScript);
    const std::string largest = std::to_string(opt_.table ? request_limits(*opt_.table).largest : kMaxRequestBytes);
    const std::string_view mark = "__VX_LARGEST_REQUEST__";
    script.replace(script.find(mark), mark.size(), largest);
    return script;
  }

  void route(Call&& call) {
    if (call.cmd.starts_with("plugin:")) {
      // Only our own pages reach this point (on_message checked the origin).
      commands_.handle(std::move(call), true);
      return;
    }
    std::string name = call.cmd;
    auto responder = call.responder;
    if (!opt_.table || !opt_.table->handle(std::move(call))) {
      responder->respond(false, json_text(Json(command_not_found_text(name))));
    }
  }

  // What the shell's commands may use: this shell's windows, the desktop's dialogs and clipboard,
  // the updater and the application's file scope.
  std::shared_ptr<ShellServices> make_services() {
    auto s = std::make_shared<ShellServices>();
    s->identity = opt_.context.config;
    s->engine_version = webkit_version_text();
    s->emit = [this](std::string_view event, const Json& payload) { return emit(event, payload); };
    s->restart = [this] {
      // The process starts again once it has shut down in order (see main()). The exit is asked
      // for one turn of the loop later, so the page gets its answer first.
      app::request_restart();
      post_to_main([this] { request_exit(0); });
    };
    s->notify = opt_.notify;
    s->updater = std::make_shared<UpdaterCommands>(opt_.updater);
    s->dialogs = opt_.dialogs ? opt_.dialogs : std::make_shared<GtkDialogs>([this]() -> GtkWindow* {
      auto* w = find(std::string(kMainLabel));
      return w ? GTK_WINDOW(w->win) : nullptr;
    });
    s->clipboard = std::make_shared<GtkTextClipboard>();
    s->scope = &platform::process_fs_scope();
    StateMap* states = opt_.states;
    s->storage = [states]() -> std::optional<StorageState> {
      auto st = states ? states->get<StorageState>() : nullptr;
      if (!st) return std::nullopt;
      return *st;
    };
    return s;
  }

  static std::string webkit_version_text() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto u = parse_url(uri ? uri : "");
    if (!u || u->host != kAssetHost || !self->opt_.assets) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    if (path && std::string_view(path).starts_with(ReplyStore::kPathPrefix)) {
      self->serve_reply(request, path);
      return;
    }
    if (path && std::string_view(path) == "/.upload") {
      self->serve_upload(request);
      return;
    }
    auto served = serve_asset(*self->opt_.assets, path ? path : "");
    if (!served) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(resp, served->media_type.c_str());
    webkit_uri_scheme_response_set_status(resp, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->media_type.c_str());
    if (!served->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A large reply, fetched once by the page it was meant for. The stream reads straight from the
  // body, which is wiped when the engine lets go of the stream.
  void serve_reply(WebKitURISchemeRequest* request, const char* path) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto body = replies_->take(path, reinterpret_cast<std::uintptr_t>(view));
    if (!body) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "réponse introuvable");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    auto* held = new std::string(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(),
        [](gpointer p) {
          auto* s = static_cast<std::string*>(p);
          wipe_string(*s);
          delete s;
        },
        held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(resp, "application/json");
    webkit_uri_scheme_response_set_status(resp, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/json");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // The body of a page's POST, kept for the write command that follows (platform/save_targets.hpp);
  // the answer is the name it is kept under. Only the main window showing our own page may hand
  // bytes over (the one window whose commands may write them); larger than a file may be
  // written: refused as soon as it passes. The body is read a piece at a time as the engine hands
  // it over, the main loop answering everything else meanwhile.
  struct UploadRead {
    WebKitURISchemeRequest* request;
    GInputStream* in;
    std::string bytes;
    ~UploadRead() {
      wipe_string(bytes);
      g_object_unref(in);
      g_object_unref(request);
    }
  };
  static constexpr gsize kUploadPiece = gsize{1} << 20;

  static void refuse_upload(WebKitURISchemeRequest* request) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "envoi refusé");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  }

  void serve_upload(WebKitURISchemeRequest* request) {
    auto* main = find(std::string(kMainLabel));
    const char* shown = main ? webkit_web_view_get_uri(main->view) : nullptr;
    if (!main || webkit_uri_scheme_request_get_web_view(request) != main->view || !shown || !is_asset_url(shown)) {
      return refuse_upload(request);
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (!method || std::string_view(method) != "POST" || !in) {
      if (in) g_object_unref(in);
      return refuse_upload(request);
    }
    auto* read = new UploadRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), in, {}};
    g_input_stream_read_bytes_async(in, kUploadPiece, G_PRIORITY_DEFAULT, nullptr, &Shell::on_upload_piece, read);
  }

  static void on_upload_piece(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<UploadRead> read(static_cast<UploadRead*>(data));
    GBytes* piece = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
    if (!piece) return refuse_upload(read->request);
    gsize n = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(piece, &n));
    if (n > 0 && read->bytes.size() + n <= platform::kWriteFileLimit) read->bytes.append(p, n);
    g_bytes_unref(piece);
    if (read->bytes.size() + n > platform::kWriteFileLimit) return refuse_upload(read->request);
    if (n > 0) {
      GInputStream* in = read->in;
      g_input_stream_read_bytes_async(in, kUploadPiece, G_PRIORITY_DEFAULT, nullptr, &Shell::on_upload_piece,
                                      read.release());
      return;
    }
    auto* name = new std::string(platform::put_upload(std::move(read->bytes)));
    GBytes* body = g_bytes_new_with_free_func(
        name->data(), name->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, name);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(resp, "text/plain");
    webkit_uri_scheme_response_set_status(resp, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(read->request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(body);
  }

  // Replies that were never fetched (the page went away meanwhile) are wiped once past their time.
  void watch_replies() {
    auto life = static_cast<guint>(replies_->life().count());
    std::weak_ptr<ReplyStore> weak = replies_;
    g_timeout_add_full(
        G_PRIORITY_LOW, life,
        [](gpointer d) -> gboolean {
          auto* w = static_cast<std::weak_ptr<ReplyStore>*>(d);
          if (auto s = w->lock()) {
            s->sweep();
            return G_SOURCE_CONTINUE;
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<ReplyStore>(weak), [](gpointer d) { delete static_cast<std::weak_ptr<ReplyStore>*>(d); });
  }

  ShellOptions opt_;
  ShellCommands commands_;
  std::shared_ptr<ReplyStore> replies_ = std::make_shared<ReplyStore>();
  std::optional<RequestLimits> request_limits_;  // of the table, once a message asks
  WebKitWebContext* ctx_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::atomic<int> exit_code_{0};
  std::function<void()> quit_;
  std::function<bool()> has_tray_host_;
};

}  // namespace

std::shared_ptr<GuiShell> create_gui_shell(ShellOptions options) {
  auto s = std::make_shared<Shell>(std::move(options));
  std::lock_guard lock(g_current_mu);
  g_current = s;
  return s;
}

std::shared_ptr<GuiShell> current_shell() {
  std::lock_guard lock(g_current_mu);
  return g_current.lock();
}

void run_on_main(std::function<void()> fn) {
  MainCall c{std::move(fn), {}};
  auto fut = c.done.get_future();
  g_main_context_invoke(nullptr, &run_main_call, &c);
  fut.get();
}

bool spin_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (done()) return true;
    g_usleep(5000);
  }
  return true;
}

}  // namespace vx::shell
