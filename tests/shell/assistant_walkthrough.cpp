// Drives the assistant in the real application under a display: the local model server (a fake
// one on 127.0.0.1 started here) chosen in the settings, a note written, a question asked in the
// conversation and its answer shown as it streams in, with the note as its source (a link that
// opens it), the conversation kept and reopened; a passage of a document rewritten from the
// selection, shown as a proposal and placed by the user; then the local MCP server started from
// the assistant screen and called by the official MCP SDK client (node), the window answering a
// read of the open document at once and a proposed change once the user accepted it, then the
// same on a note, whose proposed change the user refuses; a task proposed by the client and
// accepted, and a search of the notes answered without the window. Saves a PNG of each screen on
// the way.
//
//   shell_assistant_walkthrough <out-folder>
//
// Runs against a fresh temporary home folder; exits 0 once every step passed, 1 on any failure or
// after 240 s, 77 (skipped) without a display or without node.

#include <gtk/gtk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.hpp"
#include "base/json.hpp"
#include "shell/runner.hpp"
#include "support/https_server.hpp"
#include "walk.hpp"

namespace {

using vx::shell::GuiShell;

std::string g_out;
std::string g_home;
vx::test::HttpsServer* g_model = nullptr;  // the fake local model server

constexpr const char* kModel = "phare:7b";
// The answer comes in three pieces, the last one after a pause long enough to see it mid-way.
constexpr const char* kChatFirst = "Le phare de Sein ";
constexpr const char* kChatSecond = "a été allumé ";
constexpr const char* kChatLast = "en 1839 [1].";
constexpr const char* kChatAnswer = "Le phare de Sein a été allumé en 1839 [1].";
constexpr const char* kNoteText = "Le phare de Sein fut allumé en 1839, à la pointe ouest de l'île.";
constexpr const char* kRewritten = "Marie gardait le phare de Sein, face à la mer.";
constexpr const char* kProposed = "Le gardien tenait un journal de bord.";

using vx::walk::Step;

vx::walk::Walk* g_walk = nullptr;

// One outside client run: `node client.mjs <url> <token> <tool> <arguments>` on its own thread,
// so that the window keeps answering while the client waits for it.
struct ClientRun {
  std::atomic<bool> done{false};
  std::string output;
};

std::string g_url;
std::string g_token;
int g_held = -1;

// Listens on the port of `url` ("http://127.0.0.1:<port>/mcp"), as another program would.
bool hold_port(const std::string& url) {
  const auto colon = url.rfind(':');
  const int port = colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
  g_held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // As any server takes a port whose last connections are still winding down.
  const int reuse = 1;
  ::setsockopt(g_held, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool held = port > 0 && g_held >= 0 && ::bind(g_held, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::listen(g_held, 4) == 0;
  if (!held) std::fprintf(stderr, "walkthrough: port %d not held\n", port);
  return held;
}
std::vector<std::shared_ptr<ClientRun>> g_runs;

std::shared_ptr<ClientRun> run_client(const std::string& tool, const std::string& args_json) {
  auto run = std::make_shared<ClientRun>();
  // url and token are [A-Za-z0-9:/.] and hex; the arguments are written here without a quote.
  std::string cmd = "cd '" VALTRIX_MCP_SDK_CLIENT_DIR "' && node client.mjs '" + g_url + "' '" + g_token + "' '" +
                    tool + "' '" + args_json + "' 2>&1";
  std::thread([run, cmd] {
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    run->output = std::move(out);
    run->done = true;
  }).detach();
  g_runs.push_back(run);
  return run;
}

// The client's printed result: the tool answer's text and its isError flag, or why there is none.
bool client_answered(const ClientRun& run, const std::string& want_text, bool want_error) {
  auto line = run.output.substr(0, run.output.find('\n'));
  auto j = vx::parse_json(line);
  if (!j || !j->is_object() || !j->contains("result")) {
    std::fprintf(stderr, "walkthrough: the MCP client printed %s\n", run.output.c_str());
    return false;
  }
  const auto& r = (*j)["result"];
  std::string text = r.value("content", vx::Json::array()).empty() ? "" : r["content"][0].value("text", "");
  bool is_error = r.value("isError", false);
  if (text.find(want_text) == std::string::npos || is_error != want_error) {
    std::fprintf(stderr, "walkthrough: the MCP client got %s\n", line.c_str());
    return false;
  }
  // The window's four tools and the core's five over the user's data.
  if (!j->contains("tools") || (*j)["tools"].size() != 9) {
    std::fprintf(stderr, "walkthrough: the MCP client listed %s\n", line.c_str());
    return false;
  }
  return true;
}

// The last body the fake model server received on `path`, or empty.
std::string last_body(const std::string& path) {
  std::string out;
  for (const auto& r : g_model->recorded())
    if (r.path == path) out = r.body;
  return out;
}

bool shot(GuiShell& s, const char* file) { return g_walk->shot(s, file); }

// A picture once the page has drawn what the previous step found: that step's act calls paint().
Step picture(const char* name, const char* file) {
  return {name, "window.__painted === 1", "", [file](GuiShell& s) { return shot(s, file); }};
}

std::vector<Step> steps() {
  static std::shared_ptr<ClientRun> read_run;
  static std::shared_ptr<ClientRun> edit_run;
  static std::shared_ptr<ClientRun> note_read;
  static std::shared_ptr<ClientRun> note_edit;
  static std::shared_ptr<ClientRun> task_run;
  static std::shared_ptr<ClientRun> search_run;
  const std::string origin = g_model->origin();
  return {
      {"account form", "h1() === 'Bienvenue' && $('form')",
       "const f = $('form'); const set = (n, v) => { f.elements[n].value = v; };"
       "set('displayName', 'Camille Martin'); set('email', 'camille@example.org');"
       "set('password', 'cheval-batterie-7'); set('confirm', 'cheval-batterie-7'); f.requestSubmit();"},
      {"recovery phrase", "h1() === 'Votre phrase de récupération' && $('#noted')", "click('#noted');"},
      {"phrase noted", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"home page", "h1().startsWith('Bonjour Camille')", "click('#nav-mindro');"},
      {"assistant settings", "$('#ai-tab-settings')", "click('#ai-tab-settings');"},
      {"the local level", "$('#ai-settings') && $('#ai-settings input[value=N1]')",
       "click('#ai-settings input[value=N1]');"},
      {"the local server", "$('#ai-local-url')",
       "input('#ai-local-url', '" + origin + "'); input('#ai-local-model', '" + kModel + "');"},
      {"list its models",
       "$('#ai-local-url').value === '" + origin + "' && $('#ai-local-model').value === '" + kModel + "'",
       "$$('#ai-settings button').find((b) => b.textContent === 'Lister les modèles installés').click();"},
      {"its models", "text('#ai-settings').includes('" + std::string(kModel) + "')", "click('#ai-save');"},
      {"settings saved", "text('#ai-settings').includes('Réglages enregistrés.')", "paint();"},
      picture("the local settings", "screenshot-assistant-local.png"),
      // A note the assistant will answer from.
      {"notes first", "true", "click('#nav-nuvra');"},
      {"a note to answer from", "h1() === 'Notes' && $('#note-new') && !$('#note-new').disabled",
       "click('#note-new');"},
      {"write the note", "$('#note-title') && $('#note-title').value === 'Sans titre' && $('.cm-content')",
       "input('#note-title', 'Le phare de Sein'); type(\"" + std::string(kNoteText) + "\");"},
      {"the note kept", "saved() && text('.cm-content').includes('1839')", "click('#nav-mindro');"},
      {"ask", "$('#ai-input') && $('#ai-own-data') && $('#ai-own-data').checked",
       "input('#ai-input', 'Quand le phare de Sein a-t-il été allumé ?'); setTimeout(() => click('#ai-send'), 50);"},
      {"mid-way",
       "$('#ai-streaming') && text('#ai-streaming > p').includes('" + std::string(kChatSecond) +
           "') && !text('#ai-streaming > p').includes('1839') && $('#ai-stop') && $('#ai-streaming a.ai-source')",
       "paint();"},
      picture("the streamed reply mid-way", "screenshot-assistant-streaming.png"),
      {"the answer",
       "!$('#ai-streaming') && text('.ai-msg.assistant').includes('" + std::string(kChatAnswer) +
           "') && $('.ai-msg.assistant a.ai-source')",
       "$('.ai-msg.assistant details.ai-sent').open = true; paint();",
       [](GuiShell&) {
         const auto body = last_body("/api/chat");
         if (body.find("Quand le phare de Sein") == std::string::npos || body.find(kModel) == std::string::npos ||
             body.find("pointe ouest de l'île") == std::string::npos ||
             body.find("\"stream\":true") == std::string::npos) {
           std::fprintf(stderr, "walkthrough: the model server got %s\n", body.c_str());
           return false;
         }
         return true;
       }},
      picture("the answer with its sources", "screenshot-assistant-chat.png"),
      {"a new conversation", "true", "click('#ai-new');"},
      {"the kept one listed", "$$('#ai-conversations .ai-conv').length === 1 && !$('.ai-msg')",
       "$('#ai-conversations .ai-conv-open').click();"},
      {"reopened", "text('.ai-msg.assistant').includes('" + std::string(kChatAnswer) + "') && $('.ai-conv.sel')",
       "paint();"},
      picture("the kept conversation", "screenshot-assistant-conversations.png"),
      {"the source opens", "true", "$('.ai-msg.assistant a.ai-source').click();"},
      {"the note it names", "h1() === 'Notes' && $('#note-title') && $('#note-title').value === 'Le phare de Sein'",
       ""},
      // A passage rewritten from the document editor's selection.
      {"documents", "true", "click('#nav-scribo');"},
      {"new document", "h1() === 'Documents' && $('#doc-new') && !$('#doc-new').disabled", "click('#doc-new');"},
      {"write", "$('#doc-title') && $('#doc-title').value === 'Document sans titre' && $('.ProseMirror')",
       "input('#doc-title', 'Le phare'); $('.ProseMirror').focus();"
       "document.execCommand('insertText', false, 'Marie veillait sur la côte.');"},
      {"select it", "docSaved() && text('.ProseMirror p') === 'Marie veillait sur la côte.'",
       "selectIn('.ProseMirror p');"},
      {"the writing tasks", "getSelection().toString() === 'Marie veillait sur la côte.'", "click('#tool-assistant');"},
      {"rewrite", "$('#writing-panel')", "click('#writing-rewrite');"},
      {"in a style", "$('#writing-tone')",
       "input('#writing-tone', 'littéraire'); setTimeout(() => click('#writing-run'), 50);"},
      {"the proposal", "text('#writing-proposal').includes('" + std::string(kRewritten) + "')", "paint();",
       [](GuiShell&) {
         const auto body = last_body("/api/generate");
         if (body.find("style littéraire") == std::string::npos) {
           std::fprintf(stderr, "walkthrough: the model server got %s\n", body.c_str());
           return false;
         }
         return true;
       }},
      picture("the proposal's picture", "screenshot-writing.png"),
      {"not written yet", "text('.ProseMirror p') === 'Marie veillait sur la côte.'", "click('#writing-replace');"},
      {"placed by the user",
       "text('.ProseMirror p') === '" + std::string(kRewritten) + "' && !$('#writing-proposal') && docSaved()",
       "click('#nav-mindro');"},
      // The local MCP server, called by the official SDK client.
      {"the MCP tab", "$('#ai-tab-mcp')", "click('#ai-tab-mcp');"},
      {"start it", "$('#mcp-start')", "click('#mcp-start');"},
      {"its address",
       "text('#mcp-url').startsWith('http://127.0.0.1:') && text('#mcp-url').endsWith('/mcp') && text('#mcp-token').includes('•')",
       "paint();"},
      picture("the server's picture", "screenshot-mcp.png"),
      {"show the token", "true", "click('#mcp-reveal');"},
      {"the token read", "/^[0-9a-f]{64}$/.test(text('#mcp-token')) && text('#mcp-url') + ' ' + text('#mcp-token')",
       "click('#mcp-reveal');",
       [](GuiShell&) {
         const std::string& v = g_walk->value();
         g_url = v.substr(0, v.find(' '));
         g_token = v.substr(v.find(' ') + 1);
         return g_token.size() == 64;
       }},
      {"copy the token", "text('#mcp-token').includes('•')", "click('#mcp-copy-token');"},
      // Copied whole, or, where the page may not use the clipboard, said so with the token shown.
      {"the token copied",
       "(text('#mcp-info') === 'Copié dans le presse-papiers.' && text('#mcp-token').includes('•') && 'copied') || (text('.error').includes('La copie') && /^[0-9a-f]{64}$/.test(text('#mcp-token')) && 'shown')",
       "",
       [](GuiShell&) {
         const std::string& how = g_walk->value();
         if (how == "copied") {
           gchar* got = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
           const bool same = got && g_token == got;
           g_free(got);
           if (!same) std::fprintf(stderr, "walkthrough: the clipboard does not hold the token\n");
           return same;
         }
         std::fprintf(stderr, "walkthrough: the clipboard refused the copy; the token was shown instead\n");
         return how == "shown";
       }},
      {"hide it again", "true", "if (!text('#mcp-token').includes('•')) click('#mcp-reveal');"},
      {"back to the document", "text('#mcp-token').includes('•')", "click('#nav-scribo');"},
      {"open it", "$$('#doc-list li button').some((b) => b.textContent.includes('Le phare'))",
       "$$('#doc-list li button').find((b) => b.textContent.includes('Le phare')).click();"},
      {"the client reads it", "text('.ProseMirror p') === '" + std::string(kRewritten) + "'", "",
       [](GuiShell&) {
         read_run = run_client("read_document", "{}");
         return true;
       }},
      {"the read shown", "text('#mcp-activity').includes('read_document')", "",
       [](GuiShell&) { return client_answered(*read_run, kRewritten, false); },
       [] { return read_run && read_run->done.load(); }},
      {"the client proposes", "true", "",
       [](GuiShell&) {
         edit_run = run_client("propose_edit", std::string("{\"text\":\"") + kProposed + "\",\"mode\":\"append\"}");
         return true;
       }},
      {"the proposal shown",
       "text('#mcp-proposals').includes('" + std::string(kProposed) + "') && $$('.ProseMirror p').length === 1",
       "paint();"},
      picture("the proposal's picture", "screenshot-mcp-proposal.png"),
      {"accept it", "true", "$('#mcp-proposals .mcp-accept').click();"},
      {"accepted and applied",
       "$$('.ProseMirror p').length === 2 && text('.ProseMirror p:last-child') === '" + std::string(kProposed) + "'",
       "", [](GuiShell&) { return client_answered(*edit_run, "accepté", false); },
       [] { return edit_run && edit_run->done.load(); }},
      // The same tools on a note.
      {"notes", "true", "click('#nav-nuvra');"},
      {"a new note", "h1() === 'Notes' && $('#note-new') && !$('#note-new').disabled", "click('#note-new');"},
      {"write it", "$('#note-title') && $('#note-title').value === 'Sans titre' && $('.cm-content')",
       "input('#note-title', 'Carnet de bord'); type('Relevé du vent : force 6.');"},
      {"the client reads the note", "saved() && text('.cm-content') === 'Relevé du vent : force 6.'", "",
       [](GuiShell&) {
         note_read = run_client("read_document", "{}");
         return true;
       }},
      {"the note read", "text('#mcp-activity').includes('Carnet de bord')", "",
       [](GuiShell&) {
         return client_answered(*note_read, "Note «\u00a0Carnet de bord\u00a0»\n\nRelevé du vent", false);
       },
       [] { return note_read && note_read->done.load(); }},
      {"the client proposes on the note", "true", "",
       [](GuiShell&) {
         note_edit = run_client("propose_edit", "{\"text\":\"Mer agitée.\"}");
         return true;
       }},
      {"refuse it", "text('#mcp-proposals').includes('Mer agitée.')", "$('#mcp-proposals .mcp-refuse').click();"},
      {"the note unchanged", "!$('#mcp-proposals') && text('.cm-content') === 'Relevé du vent : force 6.'", "",
       [](GuiShell&) { return client_answered(*note_edit, "refusé", true); },
       [] { return note_edit && note_edit->done.load(); }},
      {"in the log", "true", "click('#nav-mindro');"},
      {"the calls listed", "$('#ai-tab-mcp')", "click('#ai-tab-mcp');"},
      // A task proposed by the client, and what it reads without the window.
      {"the client proposes a task", "$('#mcp-state')", "",
       [](GuiShell&) {
         task_run = run_client("propose_task", "{\"title\":\"Repeindre la lanterne\",\"due_date\":\"2030-05-14\"}");
         return true;
       }},
      {"the task proposed", "text('#mcp-task-proposals').includes('Repeindre la lanterne')", "paint();"},
      picture("the task's picture", "screenshot-mcp-task.png"),
      {"accept the task", "true", "$('#mcp-task-proposals .mcp-accept').click();"},
      {"the task created", "!$('#mcp-task-proposals')", "",
       [](GuiShell&) { return client_answered(*task_run, "la tâche est créée", false); },
       [] { return task_run && task_run->done.load(); }},
      {"the client searches", "true", "",
       [](GuiShell&) {
         search_run = run_client("search_notes_documents", "{\"query\":\"phare\"}");
         return true;
       }},
      {"found without the window", "true", "",
       [](GuiShell&) { return client_answered(*search_run, "Le phare de Sein", false); },
       [] { return search_run && search_run->done.load(); }},
      {"every call",
       "$$('#mcp-log li').length === 5 && text('#mcp-log').includes('accepté') && text('#mcp-log').includes('refusé')",
       "click('#mcp-stop');"},
      {"stopped", "text('#mcp-state') === 'Le serveur est arrêté.' && !$('#mcp-url')", "",
       [](GuiShell&) { return hold_port(g_url); }},
      // Its port taken by another program meanwhile: another port and a new token, said as such.
      {"start it again", "$('#mcp-start')", "click('#mcp-start');"},
      {"the address changed", "text('#mcp-moved').includes('est occupé par') && $('#mcp-url')", "paint();"},
      picture("the moved server's picture", "screenshot-mcp-moved.png"),
      {"stop it again", "true", "click('#mcp-stop');",
       [](GuiShell&) {
         ::close(g_held);
         g_held = -1;
         return true;
       }},
      {"stopped again", "text('#mcp-state') === 'Le serveur est arrêté.' && !$('#mcp-moved')", ""},
  };
}

int runner(vx::app::ShellStart& start) {
  static vx::walk::Walk walk(steps(), g_out, 1200, vx::walk::kEditorHelpers);
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_assistant_walkthrough <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  if (std::system("node --version > /dev/null 2>&1") != 0 ||
      !std::filesystem::exists(VALTRIX_MCP_SDK_CLIENT_DIR "/node_modules/@modelcontextprotocol/sdk")) {
    std::fprintf(stderr, "walkthrough: node or the MCP SDK client is missing, skipped\n");
    return 77;
  }
  g_out = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(g_out);

  vx::test::HttpsServer model(vx::test::HttpsServer::Scheme::Http);
  model.route("/api/tags", {200, std::string(R"({"models":[{"name":")") + kModel + R"("}]})", {}});
  auto line = [](const std::string& piece, bool done) {
    return std::string(R"({"model":")") + kModel + R"(","message":{"role":"assistant","content":")" + piece +
           R"("},"done":)" + (done ? R"(true,"done_reason":"stop","prompt_eval_count":9,"eval_count":11})" : "false}") +
           "\n";
  };
  vx::test::HttpResponse streamed;
  streamed.chunks = {{std::chrono::milliseconds(100), line(kChatFirst, false), 1},
                     {std::chrono::milliseconds(100), line(kChatSecond, false), 1},
                     {std::chrono::milliseconds(4000), line(kChatLast, false), 1},
                     {std::chrono::milliseconds(0), line("", true), 1}};
  model.route("/api/chat", streamed);
  model.route(
      "/api/generate",
      {200, std::string(R"({"model":")") + kModel + R"(","response":"  )" + kRewritten + R"( ","done":true})", {}});
  g_model = &model;

  char tmpl[] = "/tmp/vx-assistant-walk-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  g_home = home;
  vx::walk::use_private_home(home);
  vx::app::register_gui_shell(&runner);
  char* args[] = {argv[0], nullptr};
  int rc = vx::app::run(1, args);
  g_model = nullptr;
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  // A client still waiting for an answer is left to its own time-out; its thread owns its state.
  std::fflush(nullptr);
  std::_Exit(rc);
}
