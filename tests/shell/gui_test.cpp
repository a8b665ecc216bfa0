// The GTK shell in a real web engine. Needs a display; every wait is bounded.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ipc/command.hpp"
#include "shell/gui.hpp"
#include "shell/policy.hpp"
#include "shell/runner.hpp"
#include "web_processes.hpp"

namespace vx {
namespace {
// A reply that carries a secret, as a recovery phrase does.
struct Sealed {
  std::string secret;
};
}  // namespace
template <>
struct Encoder<Sealed> {
  static Json encode(const Sealed& s) { return Json{{"secret", s.secret}}; }
};
template <>
struct SecretReply<Sealed> {
  static constexpr bool enabled = true;
  static void wipe(Sealed& s) { wipe_string(s.secret); }
};
}  // namespace vx

namespace vx::shell {
namespace {

constexpr int kWaitMs = 20000;

// The secret of the test is held only with every byte XOR-ed with kMask, so that searching the
// process for it does not find the search's own needle.
constexpr unsigned char kMask = 0x5a;

// How many times `masked` (XOR-ed with kMask) stands in the writable memory of this process. Only
// pages that are there are read (the engine reserves gigabytes it never touches).
int copies_in_memory(const std::string& masked) {
  const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t kRun = 256;  // pages read at a time
  const std::size_t kChunk = kRun * kPage;
  void* buf = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buf == MAP_FAILED) return -1;
  const auto* data = static_cast<const unsigned char*>(buf);
  const std::uintptr_t own = reinterpret_cast<std::uintptr_t>(buf);
  int mem = open("/proc/self/mem", O_RDONLY);
  int pagemap = open("/proc/self/pagemap", O_RDONLY);
  std::ifstream maps("/proc/self/maps");
  const unsigned char first = static_cast<unsigned char>(masked[0]) ^ kMask;
  int found = 0;
  auto search = [&](std::size_t n) {
    for (std::size_t i = 0; i + masked.size() <= n;) {
      const void* hit = std::memchr(data + i, first, n - masked.size() + 1 - i);
      if (!hit) break;
      std::size_t k = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
      std::size_t j = 1;
      while (j < masked.size() && (data[k + j] ^ kMask) == static_cast<unsigned char>(masked[j])) ++j;
      if (j == masked.size()) ++found;
      i = k + 1;
    }
  };
  std::string line;
  std::vector<std::uint64_t> entries(kRun);
  while (mem >= 0 && pagemap >= 0 && std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    if (line.find("[vvar") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
    std::uintptr_t lo = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    std::uintptr_t hi = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    if (lo == own) continue;
    // Steps overlap by a page, so that a copy across two steps is read whole in the second.
    for (std::uintptr_t at = lo; at < hi; at += kChunk - kPage) {
      std::size_t pages = std::min<std::uintptr_t>(kRun, (hi - at) / kPage);
      if (pages <= 1 && at != lo) break;
      if (pread(pagemap, entries.data(), pages * 8, static_cast<off_t>(at / kPage * 8)) !=
          static_cast<ssize_t>(pages * 8))
        break;
      // Runs of pages that are in memory (bit 63) or swapped out (bit 62), read and searched whole;
      // a copy cannot straddle a page that is not there.
      for (std::size_t p = 0; p < pages;) {
        if (!(entries[p] >> 62)) {
          ++p;
          continue;
        }
        std::size_t q = p;
        while (q < pages && (entries[q] >> 62)) ++q;
        ssize_t got = pread(mem, buf, (q - p) * kPage, static_cast<off_t>(at + p * kPage));
        if (got > 0) search(static_cast<std::size_t>(got));
        p = q;
      }
    }
  }
  if (mem >= 0) close(mem);
  if (pagemap >= 0) close(pagemap);
  munmap(buf, kChunk);
  return found;
}

class MapSource final : public AssetSource {
 public:
  explicit MapSource(std::map<std::string, std::string> f) : f_(std::move(f)) {}
  std::optional<std::string> get(std::string_view key) const override {
    auto it = f_.find(std::string(key));
    if (it == f_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> f_;
};

// Each page reports what it saw through its document title.
const char* kReportJs = R"JS(
const report = (p) => p.then((v) => "ok:" + JSON.stringify(v), (e) => "err:" + JSON.stringify(e));
const run = async () => {
  const parts = [];
  parts.push(await report(window.__VALTRIX__.invoke("cmd_test_echo", { text: "bonjour" })));
  parts.push(await report(window.__VALTRIX__.invoke("plugin:app|version")));
  parts.push(await report(window.__VALTRIX__.invoke("cmd_no_such_thing", {})));
  document.title = "done " + parts.join(" | ");
};
window.addEventListener("load", () => { document.title = "loaded"; run(); });
)JS";

const MapSource& fixture() {
  static const MapSource src({
      {"/index.html",
       "<!doctype html><html><head><title>start</title><script src=\"/t/report.js\"></script>"
       "<script>document.title = 'inline ran';</script></head><body>main</body></html>"},
      {"/aide/t.html",
       "<!doctype html><html><head><title>help</title><script src=\"/t/report.js\"></script>"
       "</head><body>help</body></html>"},
      {"/t/report.js", kReportJs},
      {"/t/listen.js",
       "window.__VALTRIX__.listen('test://ping', (e) => { document.title = 'event:' + "
       "JSON.stringify(e.payload); });"},
      {"/csp.html",
       "<!doctype html><html><head><title>csp</title><script>window.inlineRan = true;</script>"
       "<script src=\"/t/csp.js\"></script></head></html>"},
      {"/t/csp.js",
       "let ev = 'no'; try { eval('1'); ev = 'yes'; } catch (e) {}"
       "document.title = 'csp inline=' + (window.inlineRan === true) + ' eval=' + ev;"},
      {"/notify.html",
       "<!doctype html><html><head><title>notify</title><script src=\"/t/notify.js\"></script></head></html>"},
      {"/t/notify.js",
       "const n = (a) => window.__VALTRIX__.invoke('plugin:notification|notify', a).then("
       "(v) => 'ok:' + JSON.stringify(v), (e) => 'err:' + JSON.stringify(e));"
       "Promise.all([n({ options: { title: 'Rappel', body: 'Réunion à 10 h' } }), n({ options: { body: 'x' } })])"
       ".then((r) => { document.title = 'notified ' + r.join(' | '); });"},
      {"/listen-capture.html",
       "<!doctype html><html><head><title>listen</title><script src=\"/t/capture.js\"></script></head></html>"},
      {"/t/capture.js",
       "let count = 0; window.__VALTRIX__.listen('valtrix:quick-capture', (e) => { count++;"
       "setTimeout(() => { document.title = 'event:' + JSON.stringify(e.payload) + ' count:' + count; }, 300); });"},
      {"/update.html",
       "<!doctype html><html><head><title>update</title><script src=\"/t/update.js\"></script></head></html>"},
      {"/t/update.js",
       "window.__VALTRIX__.invoke('plugin:updater|check').then((v) => 'ok:' + JSON.stringify(v),"
       "(e) => 'err:' + JSON.stringify(e)).then((r) => { document.title = 'checked ' + r; });"},
      {"/sealed.html",
       "<!doctype html><html><head><title>sealed</title><script src=\"/t/sealed.js\"></script></head></html>"},
      {"/t/sealed.js",
       "window.__VALTRIX__.invoke('cmd_test_sealed', {}).then((v) => { document.title = 'sealed ' +"
       "v.secret.length + ' ' + v.secret.includes('\u0153'); }, (e) => { document.title = 'sealed err ' + e; });"},
      {"/large.html",
       "<!doctype html><html><head><title>large</title><script src=\"/t/large.js\"></script></head></html>"},
      {"/t/large.js", R"JS((async () => {
        const v = await window.__VALTRIX__.invoke('cmd_test_large', { n: 150000 });
        const raw = await window.webkit.messageHandlers.valtrix.postMessage(JSON.stringify({ cmd: 'cmd_test_large', args: { n: 150000 } }));
        const first = await fetch(raw.url).then((r) => r.json());
        const again = await fetch(raw.url).then((r) => 'served', () => 'refused');
        const small = await window.__VALTRIX__.invoke('cmd_test_large', { n: 3 });
        document.title = 'large ' + v.length + ' ' + v[149999].text + ' ' + typeof raw.url + ' ' + first.length + ' ' + again + ' ' + small.length;
      })().catch((e) => { document.title = 'large err ' + e; });)JS"},
      {"/listen.html",
       "<!doctype html><html><head><title>listen</title><script src=\"/t/listen.js\"></script>"
       "</head></html>"},
  });
  return src;
}

class GuiShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ok_ = gtk_init_check(nullptr, nullptr); }
  void SetUp() override {
    if (!display_ok_) GTEST_SKIP() << "no display";
    table_.sync<NoError>(
        "cmd_test_echo", CommandKind::Inline,
        [this](std::string text) -> std::expected<std::string, NoError> {
          ++echo_calls_;
          return "echo " + text;
        },
        Arg<std::string>{"text"});
    table_.sync<NoError>("cmd_test_sealed", CommandKind::Inline, [this]() -> std::expected<Sealed, NoError> {
      Sealed s;
      s.secret.reserve(masked_.size());
      for (char c : masked_) s.secret.push_back(static_cast<char>(static_cast<unsigned char>(c) ^ kMask));
      return s;
    });
    table_.sync<NoError>(
        "cmd_test_large", CommandKind::Inline,
        [](std::int64_t n) -> std::expected<Json, NoError> {
          Json rows = Json::array();
          for (std::int64_t i = 0; i < n; ++i) rows.push_back(Json{{"row", i}, {"text", "ligne " + std::to_string(i)}});
          return rows;
        },
        Arg<std::int64_t>{"n"});
    ShellOptions o;
    o.assets = assets_;
    o.table = &table_;
    o.states = &states_;
    o.open_external = [this](const std::string& u) -> std::expected<void, std::string> {
      external_.push_back(u);
      return {};
    };
    o.notify = [this](const std::string& title, const std::string& body) -> std::expected<void, std::string> {
      notes_.push_back(title + "/" + body);
      return {};
    };
    // No network in these tests: an address the updater refuses before connecting.
    o.updater.endpoint = "http://127.0.0.1:9/maj/latest.json";
    shell_ = create_gui_shell(o);
    table_.set_env({&states_, shell_});
  }
  void TearDown() override {
    if (!shell_) return;
    for (const char* l : {"main", "aide", "other"}) {
      if (shell_->has_window(l)) shell_->close_window(l);
    }
    spin_until([] { return false; }, 50);
  }

  bool wait_title(const std::string& label, const std::string& prefix) {
    return spin_until([&] { return shell_->title_of(label).starts_with(prefix); }, kWaitMs);
  }

  static inline bool display_ok_ = false;
  const AssetSource* assets_ = &fixture();
  StateMap states_;
  CommandTable table_;
  std::shared_ptr<GuiShell> shell_;
  std::atomic<int> echo_calls_{0};
  std::vector<std::string> external_;
  std::vector<std::string> notes_;
  // A secret of 64 random hex digits around a character beyond Latin-1, held masked.
  std::string masked_ = [] {
    std::random_device rd;
    std::string m;
    for (int i = 0; i < 64; ++i) {
      m.push_back(static_cast<char>("0123456789abcdef"[rd() % 16] ^ kMask));
      if (i == 31) {
        m.push_back(static_cast<char>(0xc5 ^ kMask));
        m.push_back(static_cast<char>(0x93 ^ kMask));
      }
    }
    return m;
  }();
};

// A waiting caller learns that the work failed (a dialog's or the help window's command would
// otherwise answer as if it had run), whether it runs at once or on the loop.
TEST(RunOnMain, WhatTheWorkThrowsReachesTheCaller) {
  EXPECT_THROW(run_on_main([] { throw std::runtime_error("on the main thread"); }), std::runtime_error);
  std::atomic<bool> done{false};
  std::string caught;
  std::thread task([&] {
    try {
      run_on_main([] { throw std::runtime_error("from a task"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done = true;
  });
  EXPECT_TRUE(spin_until([&] { return done.load(); }, kWaitMs));
  task.join();
  EXPECT_EQ(caught, "from a task");
}

TEST_F(GuiShellTest, MainWindowInvokesCommandsAndShellCommands) {
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done")) << shell_->title_of("main");
  EXPECT_EQ(shell_->title_of("main"),
            "done ok:\"echo bonjour\" | ok:\"" VALTRIX_VERSION "\" | err:\"Command cmd_no_such_thing not found\"");
  EXPECT_EQ(echo_calls_, 1);
  EXPECT_EQ(shell_->window_title_of("main"), "VALTRIX");
  EXPECT_EQ(shell_->uri_of("main"), "valtrix://localhost/index.html");
}

TEST_F(GuiShellTest, ASecretReplyLeavesNoCopyInThisProcess) {
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done"));
  shell_->load_path("main", "/sealed.html");
  ASSERT_TRUE(wait_title("main", "sealed ")) << shell_->title_of("main");
  EXPECT_EQ(shell_->title_of("main"), "sealed 65 true") << "the page got the secret whole";
  spin_until([] { return false; }, 300);  // the answer's last hops on the loop
  // The engine's own copies of the text are UTF-16 (the secret holds more than Latin-1); every
  // copy in UTF-8 was ours, or the command layer's. Its last 32 bytes are searched on their own:
  // a released buffer keeps a copy whose first bytes the allocator has written over.
  EXPECT_EQ(copies_in_memory(masked_), 0);
  EXPECT_EQ(copies_in_memory(masked_.substr(masked_.size() - 32)), 0);
}

TEST_F(GuiShellTest, ALargeReplyIsFetchedOnceFromTheScheme) {
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done"));
  shell_->load_path("main", "/large.html");
  ASSERT_TRUE(wait_title("main", "large ")) << shell_->title_of("main");
  EXPECT_EQ(shell_->title_of("main"), "large 150000 ligne 149999 string 150000 refused 3");
}

TEST_F(GuiShellTest, PolicyBlocksUnhashedInlineScriptsAndEval) {
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done"));
  shell_->load_path("main", "/csp.html");
  ASSERT_TRUE(wait_title("main", "csp ")) << shell_->title_of("main");
  EXPECT_EQ(shell_->title_of("main"), "csp inline=false eval=no");
}

TEST_F(GuiShellTest, HelpWindowGetsNoCommandThrough) {
  ASSERT_TRUE(shell_->open_help("aide/t.html", std::nullopt));
  ASSERT_TRUE(wait_title("aide", "done")) << shell_->title_of("aide");
  EXPECT_EQ(shell_->title_of("aide"),
            "done err:\"commande refusée depuis la fenêtre d'aide\" | err:\"commande du shell refusée : "
            "plugin:app|version\" | err:\"commande refusée depuis la fenêtre d'aide\"");
  EXPECT_EQ(echo_calls_, 0);
  EXPECT_EQ(shell_->window_title_of("aide"), "VALTRIX — Aide");
}

TEST_F(GuiShellTest, PageFromAnotherOriginGetsNoCommandThrough) {
  // Even under the main window's label: the native side checks the page's origin.
  shell_->open_foreign_window("main",
                              std::string("<!doctype html><html><head><title>x</title><script>") + kReportJs +
                                  "</script></head><body></body></html>",
                              "https://example.invalid/");
  ASSERT_TRUE(wait_title("main", "done")) << shell_->title_of("main");
  const std::string refused = "err:\"commande refusée : origine non autorisée\"";
  EXPECT_EQ(shell_->title_of("main"), "done " + refused + " | " + refused + " | " + refused);
  EXPECT_EQ(echo_calls_, 0);
}

TEST_F(GuiShellTest, NavigationAwayFromTheInterfaceIsRefused) {
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done"));
  shell_->evaluate("main", "location.href = 'https://example.invalid/';");
  EXPECT_FALSE(spin_until([&] { return !shell_->uri_of("main").starts_with("valtrix://localhost/"); }, 1500));
  shell_->load_path("main", "/listen.html");
  ASSERT_TRUE(wait_title("main", "listen"));
  EXPECT_TRUE(shell_->emit("test://ping", Json{{"n", 1}}));
  ASSERT_TRUE(wait_title("main", "event:")) << shell_->title_of("main");
  EXPECT_EQ(shell_->title_of("main"), "event:{\"n\":1}");
}

TEST_F(GuiShellTest, ClosingMainHidesItClosingHelpDestroysIt) {
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done"));
  ASSERT_TRUE(shell_->open_help("aide/t.html", std::nullopt));
  ASSERT_TRUE(wait_title("aide", "done"));
  shell_->close_window("main");
  shell_->close_window("aide");
  ASSERT_TRUE(spin_until([&] { return !shell_->has_window("aide"); }, kWaitMs));
  EXPECT_TRUE(shell_->has_window("main"));
  EXPECT_FALSE(shell_->is_visible("main"));
  shell_->reveal_main();
  EXPECT_TRUE(shell_->is_visible("main"));
  shell_->close_window("main");
  EXPECT_TRUE(spin_until([&] { return !shell_->is_visible("main"); }, kWaitMs));
  shell_->focus_main();
  EXPECT_TRUE(shell_->is_visible("main"));
}

TEST_F(GuiShellTest, WithAQuitGivenClosingMainQuitsOnlyWhereNoTrayShowsAndCtrlQQuits) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
  int quits = 0;
  bool tray_host = true;
  shell_->set_quit([&] { ++quits; }, [&] { return tray_host; });
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done"));
  shell_->close_window("main");  // a tray shows the icon: hidden, as before
  ASSERT_TRUE(spin_until([&] { return !shell_->is_visible("main"); }, kWaitMs));
  EXPECT_EQ(quits, 0);
  shell_->reveal_main();
  tray_host = false;
  shell_->close_window("main");  // none does: the end instead, and the window stays meanwhile
  ASSERT_TRUE(spin_until([&] { return quits == 1; }, kWaitMs));
  EXPECT_TRUE(shell_->is_visible("main"));
  // Ctrl+Q reaches the shell before the page, from the keyboard as the X server delivers it.
  const std::string press =
      "timeout 10 xdotool search --onlyvisible --pid " + std::to_string(::getpid()) + " windowfocus key ctrl+q";
  std::thread presser([press] { (void)std::system(press.c_str()); });
  bool got = spin_until([&] { return quits == 2; }, kWaitMs);
  presser.join();
  EXPECT_TRUE(got) << "Ctrl+Q did not quit";
}

TEST_F(GuiShellTest, NotificationsFromTheInterface) {
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done"));
  shell_->load_path("main", "/notify.html");
  ASSERT_TRUE(wait_title("main", "notified")) << shell_->title_of("main");
  EXPECT_EQ(shell_->title_of("main"), "notified ok:null | err:\"invalid args `options` for command `notify`\"");
  EXPECT_EQ(notes_, std::vector<std::string>{"Rappel/Réunion à 10 h"});
}

TEST_F(GuiShellTest, QuickCaptureShortcutBringsMainForwardAndTellsThePage) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done"));
  shell_->load_path("main", "/listen-capture.html");
  ASSERT_TRUE(wait_title("main", "listen"));
  ASSERT_TRUE(register_quick_capture(shell_, "CommandOrControl+Alt+Space"));
  shell_->close_window("main");  // hidden in the tray
  ASSERT_TRUE(spin_until([&] { return !shell_->is_visible("main"); }, kWaitMs));
  // The key press comes from another X client, as it would from another program.
  std::thread presser([] { (void)std::system("timeout 10 xdotool key ctrl+alt+space"); });
  bool got = wait_title("main", "event:");
  presser.join();
  ASSERT_TRUE(got) << shell_->title_of("main");
  EXPECT_EQ(shell_->title_of("main"), "event:\"control+alt+Space\" count:1");
  EXPECT_TRUE(shell_->is_visible("main"));
}

TEST_F(GuiShellTest, PrintOpensTheEnginesDialogForThatWindow) {
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done"));
  EXPECT_EQ(shell_->print("nope"), std::unexpected(std::string("fenêtre introuvable : nope")));
  // The dialog runs its own loop; a timer inside that loop finds it and cancels it.
  static std::atomic<int> seen;
  seen = 0;
  guint timer = g_timeout_add(
      100,
      [](gpointer) -> gboolean {
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next) {
          if (std::string(G_OBJECT_TYPE_NAME(l->data)) == "GtkPrintUnixDialog" &&
              gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            ++seen;
            gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
          }
        }
        g_list_free(tops);
        return seen > 0 ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      nullptr);
  ASSERT_TRUE(shell_->print("main"));
  bool shown = spin_until([] { return seen > 0; }, kWaitMs);
  if (!shown) g_source_remove(timer);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(shell_->is_visible("main"));
}

TEST_F(GuiShellTest, UpdaterCommandsReachTheUpdater) {
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done"));
  shell_->load_path("main", "/update.html");
  ASSERT_TRUE(wait_title("main", "checked")) << shell_->title_of("main");
  EXPECT_EQ(shell_->title_of("main"),
            "checked err:\"mise à jour : adresse non https refusée : http://127.0.0.1:9/maj/latest.json\"");
}

// Windows of the earlier tests stay hidden in this process: only the processes a test's own
// window started are its to end.
std::set<pid_t> started_since(const std::set<pid_t>& earlier) {
  std::set<pid_t> out;
  for (pid_t p : vx::test::web_processes()) {
    if (!earlier.contains(p)) out.insert(p);
  }
  return out;
}

TEST_F(GuiShellTest, AKilledWebProcessGivesBackTheSamePage) {
  const auto earlier = vx::test::web_processes();
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done"));
  // A screen of the interface is named by the address's hash.
  shell_->evaluate("main", "location.hash = '#/notes/n1'; document.title = 'on the screen';");
  ASSERT_TRUE(wait_title("main", "on the screen"));
  ASSERT_EQ(shell_->uri_of("main"), "valtrix://localhost/index.html#/notes/n1");
  const auto before = started_since(earlier);
  ASSERT_FALSE(before.empty());
  for (pid_t p : before) ASSERT_EQ(::kill(p, SIGKILL), 0);
  // The page is loaded again in a new process, at the same address, and calls the core again.
  ASSERT_TRUE(spin_until([&] { return shell_->title_of("main").starts_with("done") && echo_calls_ == 2; }, kWaitMs))
      << shell_->title_of("main");
  EXPECT_EQ(shell_->uri_of("main"), "valtrix://localhost/index.html#/notes/n1");
  for (pid_t p : started_since(earlier)) EXPECT_FALSE(before.contains(p));
}

TEST_F(GuiShellTest, AWebProcessThatKeepsEndingIsNotReloadedForever) {
  const auto earlier = vx::test::web_processes();
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done"));
  for (int round = 1; round <= 3; ++round) {
    for (pid_t p : started_since(earlier)) ::kill(p, SIGKILL);
    ASSERT_TRUE(
        spin_until([&] { return echo_calls_ == round + 1 && shell_->title_of("main").starts_with("done"); }, kWaitMs))
        << "round " << round << ": " << shell_->title_of("main");
  }
  for (pid_t p : started_since(earlier)) ::kill(p, SIGKILL);
  // The fourth time within a minute: a page of ours that says so, with a link to try again.
  ASSERT_TRUE(wait_title("main", "VALTRIX")) << shell_->title_of("main");
  shell_->evaluate("main", "document.title = 'link ' + document.querySelector('a').getAttribute('href');");
  ASSERT_TRUE(wait_title("main", "link ")) << shell_->title_of("main");
  EXPECT_EQ(shell_->title_of("main"), "link valtrix://localhost/index.html");
  shell_->evaluate("main", "document.querySelector('a').click();");
  EXPECT_TRUE(spin_until([&] { return echo_calls_ == 5; }, kWaitMs));
}

TEST_F(GuiShellTest, TheWebViewSpeaksTheInterfacesLanguage) {
  shell_->open_main_window();
  ASSERT_TRUE(wait_title("main", "done"));
  shell_->evaluate("main",
                   "const i = document.createElement('input'); i.type = 'date'; i.value = '2026-12-19';"
                   "document.body.append(i); document.title = 'lang ' + navigator.language + ' ' +"
                   "new Date(2026, 11, 19).toLocaleDateString() + ' ' + new Intl.NumberFormat().format(1234.5);");
  ASSERT_TRUE(wait_title("main", "lang ")) << shell_->title_of("main");
  EXPECT_EQ(shell_->title_of("main"), "lang fr-FR 19/12/2026 1\u202f234,5");
}

class EmbeddedHelpTest : public GuiShellTest {
 protected:
  void SetUp() override {
    assets_ = &embedded_assets();
    GuiShellTest::SetUp();
  }
};

TEST_F(EmbeddedHelpTest, HelpPageServedWithItsPolicyAndReusedWindow) {
  ASSERT_TRUE(shell_->open_help("aide/index.html", std::nullopt));
  ASSERT_TRUE(wait_title("aide", "Aide de VALTRIX")) << shell_->title_of("aide");
  // The page's own inline script is among the hashes of its policy and ran; a script element
  // outside those hashes does not run.
  shell_->evaluate("aide",
                   "const s = document.createElement('script'); s.textContent = \"document.title = 'extra ran'\";"
                   "document.head.append(s); setTimeout(() => { if (document.title !== 'extra ran') "
                   "document.title = 'theme=' + document.documentElement.dataset.theme; }, 300);");
  ASSERT_TRUE(spin_until(
      [&] {
        auto t = shell_->title_of("aide");
        return t.starts_with("theme=") || t == "extra ran";
      },
      kWaitMs));
  EXPECT_TRUE(shell_->title_of("aide") == "theme=light" || shell_->title_of("aide") == "theme=dark")
      << shell_->title_of("aide");
  // Reuse: an English page in a window made for a French one keeps the French title.
  ASSERT_TRUE(shell_->open_help("aide/en/guide/security.html", std::string("top")));
  ASSERT_TRUE(spin_until(
      [&] { return shell_->uri_of("aide") == "valtrix://localhost/aide/en/guide/security.html#top"; }, kWaitMs))
      << shell_->uri_of("aide");
  // The address changes as soon as the load is asked for; a script evaluated before the new page
  // is in place may run in the outgoing one and be lost with it, so wait for the page itself.
  ASSERT_TRUE(wait_title("aide", "Security")) << shell_->title_of("aide");
  EXPECT_EQ(shell_->window_title_of("aide"), "VALTRIX — Aide");
  // Links: another help page navigates, an https site goes to the browser, the rest stays put.
  shell_->evaluate("aide", "location.href = 'https://example.org/page';");
  ASSERT_TRUE(spin_until([&] { return !external_.empty(); }, kWaitMs));
  EXPECT_EQ(external_.front(), "https://example.org/page");
  shell_->evaluate("aide", "location.href = 'valtrix://localhost/index.html';");
  spin_until([] { return false; }, 500);
  EXPECT_TRUE(shell_->uri_of("aide").starts_with("valtrix://localhost/aide/en/guide/security.html"));
  shell_->evaluate("aide", "location.href = '/aide/guide/securite.html';");
  ASSERT_TRUE(wait_title("aide", "Sécurité"));
}

}  // namespace
}  // namespace vx::shell
