// The real executable started headless in a private home folder: start line, log file, modes,
// pointer fallbacks, reset switch and the storage commands that end the process.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include "app_test_support.hpp"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

Json info_of(HeadlessClient& c) {
  auto r = c.call("cmd_storage_get_info");
  EXPECT_TRUE(r.ok) << r.raw;
  return r.value;
}

TEST(HeadlessStart, StartLineOnStandardErrorAndLogFileInPlace) {
  Home h;
  {
    HeadlessClient c(h.env(), {}, h.stderr_file.string());
    auto r = c.call("cmd_app_log_dir");
    ASSERT_TRUE(r.ok) << r.raw;
    EXPECT_EQ(r.value, (h.app_data / "journaux").string());
    EXPECT_FALSE(c.read_line(200ms).has_value()) << "standard output carries only the transport";
    EXPECT_EQ(c.finish(), 0);
  }
  auto console = h.console();
  std::regex first(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO valtrix_desktop_lib: VALTRIX Desktop — démarrage\n)");
  EXPECT_TRUE(std::regex_search(console, first)) << console;
  EXPECT_NE(console.find("valtrix-headless runtime initialisé"), std::string::npos);

  auto file = h.log_file();
  // The first record of the file is the one naming the file itself; the start line came before it.
  auto first_line = file.substr(0, file.find('\n'));
  EXPECT_NE(first_line.find("INFO valtrix_desktop_lib: journal : " + (h.app_data / "journaux/valtrix.log").string()),
            std::string::npos)
      << file;
  EXPECT_EQ(file.find("démarrage"), std::string::npos);
  EXPECT_NE(file.find("data_dir : " + h.app_data.string() + " (custom=false)"), std::string::npos);
  EXPECT_NE(file.find("DB path : " + (h.app_data / "valtrix.db").string()), std::string::npos);
  EXPECT_NE(file.find(" (linux x86_64)"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((h.app_data / "journaux/valtrix.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((h.app_data / "journaux").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(HeadlessStart, LogFilterFromTheEnvironment) {
  struct Case {
    const char* value;
    bool start_line;
  };
  for (const auto& c : std::vector<Case>{{"", false}, {"debug", true}, {"debug,nonsense=x", true}, {"error", false}}) {
    SCOPED_TRACE(c.value);
    Home h;
    HeadlessClient client(h.env({std::string("SPDLOG_LEVEL=") + c.value}), {}, h.stderr_file.string());
    EXPECT_TRUE(client.call("cmd_storage_get_info").ok);  // runs normally either way
    client.call("cmd_storage_cleanup_residuals");
    EXPECT_EQ(client.finish(), 0);
    EXPECT_EQ(h.console().find("VALTRIX Desktop — démarrage") != std::string::npos, c.start_line) << h.console();
    if (!c.start_line) {
      EXPECT_EQ(h.console(), "");
    }
  }
}

TEST(HeadlessStart, PointerFallbacksSeenThroughStorageInfo) {
  struct Case {
    const char* name;
    std::optional<std::string> pointer;
    bool custom;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, false},
      {"unreadable JSON", "{\"version\":1,", false},
      {"empty data_dir", R"({"version":1,"data_dir":""})", false},
      {"relative data_dir", R"({"version":1,"data_dir":"donnees"})", false},
      {"valid", R"({"version":1,"data_dir":"/srv/ailleurs"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    if (c.pointer) write_text(h.app_data / "storage.json", *c.pointer);
    HeadlessClient client(h.env(), {}, h.stderr_file.string());
    auto info = info_of(client);
    EXPECT_EQ(info["isCustom"], c.custom);
    EXPECT_EQ(info["currentDataDir"], c.custom ? "/srv/ailleurs" : h.app_data.string());
    EXPECT_EQ(info["defaultDataDir"], h.app_data.string());
    EXPECT_EQ(info["configFilePath"], (h.app_data / "storage.json").string());
    EXPECT_EQ(info["dataDirAvailable"], !c.custom);
    client.finish();
  }
}

TEST(HeadlessStart, ResetSwitchDeletesExactlyTheDatabaseFilesAndKeys) {
  Home h;
  for (const char* f : {"valtrix.db", "valtrix.db-wal", "valtrix.db-shm"}) write_text(h.app_data / f, "x");
  write_text(h.app_data / "auth" / "key_envelopes.json", "{}");
  write_text(h.app_data / "valtrix.db.avant-maj-v40-v41-1", "copy");
  {
    HeadlessClient client(h.env({"VALTRIX_RESET_DB=1"}), {}, h.stderr_file.string());
    ASSERT_TRUE(client.call("cmd_storage_get_info").ok);
    client.finish();
  }
  for (const char* f : {"valtrix.db", "valtrix.db-wal", "valtrix.db-shm", "auth"})
    EXPECT_FALSE(fs::exists(h.app_data / f)) << f;
  EXPECT_TRUE(fs::exists(h.app_data / "valtrix.db.avant-maj-v40-v41-1"));
  EXPECT_TRUE(fs::exists(h.app_data / "journaux" / "valtrix.log"));
  EXPECT_EQ(count_of(h.log_file(), "VALTRIX_RESET_DB=1 — suppression"), 2u);
}

TEST(HeadlessStart, FailedResetEndsStartUp) {
  Home h;
  fs::create_directories(h.app_data / "valtrix.db" / "x");  // a folder cannot be unlinked as a file
  HeadlessClient client(h.env({"VALTRIX_RESET_DB=1"}), {}, h.stderr_file.string());
  EXPECT_EQ(client.finish(), 101);
  EXPECT_NE(h.console().find("ERROR valtrix_desktop_lib::logfile: plantage : panicked at "), std::string::npos);
  EXPECT_NE(h.console().find("failed to remove db file: Is a directory"), std::string::npos) << h.console();
}

TEST(HeadlessStart, ApplicationCommands) {
  Home h;
  HeadlessClient client(h.env(), {}, h.stderr_file.string());
  EXPECT_EQ(client.call("cmd_app_portable_dir").value, nullptr);
  EXPECT_EQ(client.call("cmd_app_update_mode").value, "auto");
  for (int i = 0; i < 2; ++i) {
    auto r = client.call("cmd_app_ready_to_quit");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, nullptr);
  }
  auto diag = client.call("cmd_storage_get_diagnostics");
  ASSERT_TRUE(diag.ok);
  EXPECT_EQ(diag.value["dbTotalBytes"], 0);
  EXPECT_EQ(diag.value["authDirExists"], false);
  EXPECT_EQ(client.finish(), 0);
}

// Neither headless start maps a window library: the application started with --headless and the
// headless executable, each asked once so that its start is over.
TEST(HeadlessStart, NoWindowLibraryIsLoaded) {
  for (const char* exe : {VALTRIX_EXE, VALTRIX_HEADLESS_EXE}) {
    Home h;
    HeadlessClient c(h.env(), {}, h.stderr_file.string(), exe);
    ASSERT_TRUE(c.call("cmd_app_log_dir").ok) << exe;
    const std::string maps = read_file("/proc/" + std::to_string(c.pid()) + "/maps");
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << exe << ": the maps were not read";
    for (const char* lib : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libkeybinder"}) {
      EXPECT_EQ(maps.find(lib), std::string::npos) << exe << " maps " << lib;
    }
    EXPECT_EQ(c.finish(), 0);
  }
}

// Until someone logs in there is nothing for the pools to do: a start runs the reader, the
// listener for second starts and the one thread whose timer waits for the reminder loop's first
// pass, and no thread of the blocking pool.
// The names of the process's threads, once its timer thread has named itself (a new thread carries
// its starter's name until it does): given a moment.
std::vector<std::string> thread_names_once_named(int pid) {
  auto names_now = [pid] {
    std::vector<std::string> names;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      std::string name = read_file(t.path() / "comm");
      while (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    return names;
  };
  std::vector<std::string> names = names_now();
  for (int i = 0; i < 200 && std::count(names.begin(), names.end(), "valtrix-worker") == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    names = names_now();
  }
  return names;
}

TEST(HeadlessStart, AnIdleStartRunsThreeThreads) {
  Home h;
  HeadlessClient c(h.env(), {}, h.stderr_file.string(), VALTRIX_HEADLESS_EXE);
  ASSERT_TRUE(c.call("cmd_app_log_dir").ok);  // answered on the reader's own thread
  const std::vector<std::string> names = thread_names_once_named(c.pid());
  EXPECT_EQ(names.size(), 3u) << testing::PrintToString(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "valtrix-worker"), 1) << testing::PrintToString(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "valtrix-pool"), 0) << testing::PrintToString(names);
  EXPECT_EQ(c.finish(), 0);
}

// The first request of a start is nearly always a task's, and the blocking pool has no thread yet:
// the thread that read it runs it, another one going on with the reading, rather than wait for a
// pool thread to be started and scheduled. Later requests are read and answered as before.
TEST(HeadlessStart, TheFirstTaskStartsNoPoolThread) {
  Home h;
  HeadlessClient c(h.env(), {}, h.stderr_file.string(), VALTRIX_HEADLESS_EXE);
  auto first = c.call("cmd_auth_is_first_launch");
  ASSERT_TRUE(first.ok) << first.raw;
  EXPECT_EQ(first.value, true);
  const std::vector<std::string> names = thread_names_once_named(c.pid());
  EXPECT_EQ(std::count(names.begin(), names.end(), "valtrix-pool"), 0) << testing::PrintToString(names);
  // The reader, the listener for second starts, the timer's thread, and the thread that ran the
  // task waiting for the reading to end.
  EXPECT_EQ(names.size(), 4u) << testing::PrintToString(names);
  auto later = c.call("cmd_auth_is_first_launch");
  ASSERT_TRUE(later.ok) << later.raw;
  EXPECT_EQ(c.call("cmd_app_log_dir").value, (h.app_data / "journaux").string());
  EXPECT_EQ(c.finish(), 0);
}

// The dashboards' engine is a large library most runs never use: it is opened by the first query.
TEST(HeadlessStart, TheAnalyticsEngineWaitsForTheFirstQuery) {
  Home h;
  HeadlessClient c(h.env(), {}, h.stderr_file.string(), VALTRIX_HEADLESS_EXE);
  ASSERT_TRUE(c.call("cmd_app_log_dir").ok);
  const std::string maps = read_file("/proc/" + std::to_string(c.pid()) + "/maps");
  ASSERT_NE(maps.find("libc.so"), std::string::npos) << "the maps were not read";
  EXPECT_EQ(maps.find("libduckdb"), std::string::npos);
  EXPECT_EQ(c.finish(), 0);
}

// The libraries only a few commands need are opened by the first command that needs them: none is
// mapped once a start is over; the login maps OpenSSL's libcrypto (the database's cipher) and
// libsodium (the key's wrapping) and nothing else, and the HTTP client's is mapped by the first request (here one to a
// closed port of this machine), the others staying out. fmt and libargon2 are linked in: never mapped.
// qpdf (a printed document's header and footer) brought a dozen libraries of its own with it; ICU
// (text beyond ASCII, other calendars) its 30 MB of data.
TEST(HeadlessStart, OccasionalLibrariesWaitForTheirFirstUse) {
  const std::vector<std::string> occasional = {"libcurl.so",    "libetpan.so",   "libgmime-3.0.so",   "libsecret-1.so",
                                               "libnotify.so",  "libgio-2.0.so", "libgobject-2.0.so", "libglib-2.0.so",
                                               "libdate-tz.so", "libfmt.so",     "libargon2.so",      "libqpdf.so",
                                               "libicuuc.so",   "libicudata.so", "libicui18n.so"};
  auto mapped = [](int pid) {
    const std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
    EXPECT_NE(maps.find("libc.so"), std::string::npos) << "the maps were not read";
    return maps;
  };
  for (const char* exe : {VALTRIX_EXE, VALTRIX_HEADLESS_EXE}) {
    SCOPED_TRACE(exe);
    Home h;
    HeadlessClient c(h.env(), {}, h.stderr_file.string(), exe);
    ASSERT_TRUE(c.call("cmd_app_log_dir").ok);
    std::string maps = mapped(c.pid());
    for (const auto& lib : occasional) EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " mapped at start";
    for (const char* lib : {"libcrypto.so", "libssl.so", "libsodium.so"}) {
      EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " mapped at start";
    }

    ASSERT_TRUE(c.call("cmd_auth_create_user", Json{{"email", "start@example.org"},
                                                    {"displayName", "Start"},
                                                    {"password", "un mot de passe assez long"}})
                    .ok);
    maps = mapped(c.pid());
    for (const auto& lib : occasional) EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " mapped by the login";
    EXPECT_NE(maps.find("libcrypto.so"), std::string::npos) << "the login did not load the cipher's library";
    EXPECT_NE(maps.find("libsodium.so"), std::string::npos) << "the login did not load the key wrapping's library";
    EXPECT_EQ(maps.find("libssl.so"), std::string::npos) << "libssl.so mapped by the login";

    // Port 9 of the loopback (discard) has no listener on a test machine: refused at once.
    auto r = c.call("cmd_mindro_list_local_models", Json{{"baseUrl", "http://127.0.0.1:9"}});
    EXPECT_FALSE(r.ok) << r.raw;
    EXPECT_NE(r.raw.find("ProviderUnavailable"), std::string::npos) << r.raw;
    maps = mapped(c.pid());
    EXPECT_NE(maps.find("libcurl.so"), std::string::npos) << "the request did not load the HTTP client";
    for (const auto& lib : occasional) {
      if (lib == "libcurl.so") continue;
      EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " mapped by an HTTP request";
    }
    EXPECT_EQ(c.finish(), 0);
  }
}

// A copy of the executable with a "VALTRIX-donnees" entry beside it.
struct PortableCopy {
  TempDir tmp;
  fs::path dir = fs::canonical(tmp.path());
  fs::path exe = dir / "valtrix";
  fs::path data = dir / "VALTRIX-donnees";
  PortableCopy() { fs::copy_file(VALTRIX_EXE, exe); }
};

TEST(PortableMode, FolderBesideTheExecutable) {
  PortableCopy p;
  fs::create_directories(p.data);
  Home h;
  {
    HeadlessClient client(h.env({"WEBVIEW2_USER_DATA_FOLDER=/inherited"}), {}, h.stderr_file.string(), p.exe.string());
    EXPECT_EQ(client.call("cmd_app_portable_dir").value, p.data.string());
    EXPECT_EQ(client.call("cmd_app_update_mode").value, "portable");
    EXPECT_EQ(client.call("cmd_app_log_dir").value, (p.data / "journaux").string());
    auto info = info_of(client);
    EXPECT_EQ(info["currentDataDir"], p.data.string());
    EXPECT_EQ(info["defaultDataDir"], p.data.string());
    EXPECT_EQ(info["configFilePath"], (p.data / "storage.json").string());
    EXPECT_EQ(client.finish(), 0);
  }
  EXPECT_TRUE(fs::exists(p.data / "journaux" / "valtrix.log"));
  EXPECT_TRUE(fs::is_directory(p.data / "webview"));
  EXPECT_FALSE(fs::exists(h.app_data / "journaux"));
  auto console = h.console();
  auto start = console.find("VALTRIX Desktop — démarrage");
  auto mode = console.find("mode portable : données dans " + p.data.string());
  ASSERT_NE(mode, std::string::npos) << console;
  EXPECT_LT(start, mode);
}

TEST(PortableMode, LinkCountsAndFileDoesNot) {
  {
    PortableCopy p;
    TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), p.data);
    Home h;
    HeadlessClient client(h.env(), {}, h.stderr_file.string(), p.exe.string());
    EXPECT_EQ(client.call("cmd_app_portable_dir").value, p.data.string());  // the link's own path
    client.finish();
    EXPECT_TRUE(fs::exists(fs::path(elsewhere.path()) / "journaux" / "valtrix.log"));
  }
  {
    PortableCopy p;
    write_text(p.data, "not a folder");
    Home h;
    HeadlessClient client(h.env(), {}, h.stderr_file.string(), p.exe.string());
    EXPECT_EQ(client.call("cmd_app_portable_dir").value, nullptr);
    EXPECT_EQ(info_of(client)["currentDataDir"], h.app_data.string());
    client.finish();
  }
}

TEST(StoreBuild, DefaultFolderInTheProfileWithTakeOver) {
  Home h;
  write_text(h.app_data / "valtrix.db", "site build database");
  write_text(h.app_data / "auth" / "key_envelopes.json", "{}");
  {
    HeadlessClient client(h.env({"VALTRIX_TEST_PACKAGE_ID=Valtrix.Desktop_abc!App"}), {}, h.stderr_file.string());
    EXPECT_EQ(client.call("cmd_app_update_mode").value, "store");
    auto info = info_of(client);
    EXPECT_EQ(info["currentDataDir"], (h.home / "VALTRIX").string());
    EXPECT_EQ(info["defaultDataDir"], (h.home / "VALTRIX").string());
    EXPECT_EQ(client.finish(), 0);
  }
  EXPECT_EQ(read_file(h.home / "VALTRIX" / "valtrix.db"), "site build database");
  EXPECT_TRUE(fs::exists(h.home / "VALTRIX" / "auth" / "key_envelopes.json"));
  EXPECT_TRUE(fs::exists(h.home / "VALTRIX" / "A-LIRE.txt"));
  EXPECT_TRUE(fs::is_directory(h.data_home / "tech.valtrix.store" / "webview"));
  EXPECT_NE(h.console().find("INFO valtrix_desktop_lib: version Microsoft Store"), std::string::npos);
  EXPECT_NE(h.log_file().find("DB path : " + (h.home / "VALTRIX" / "valtrix.db").string()), std::string::npos);
}

TEST(StorageCommands, SetPointerAnswersThenEndsTheProcess) {
  Home h;
  TempDir target;
  {
    HeadlessClient client(h.env(), {}, h.stderr_file.string());
    auto bad = client.call("cmd_storage_set_pointer", {{"newPath", "relatif"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, Json::parse(R"({"kind":"InvalidInput","message":"Le chemin doit être absolu"})"));
    auto missing = client.call("cmd_storage_set_pointer", Json::object());
    EXPECT_EQ(
        missing.value,
        "invalid args `newPath` for command `cmd_storage_set_pointer`: command cmd_storage_set_pointer missing required key newPath");
    auto r = client.call("cmd_storage_set_pointer", {{"newPath", target.path()}});
    EXPECT_TRUE(r.ok) << r.raw;
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(client.finish(5s), 0);
  }
  EXPECT_EQ(read_file(h.app_data / "storage.json"),
            "{\n  \"version\": 1,\n  \"data_dir\": \"" + target.path() + "\"\n}");
  HeadlessClient next(h.env(), {}, h.stderr_file.string());
  auto info = info_of(next);
  EXPECT_EQ(info["currentDataDir"], target.path());
  EXPECT_EQ(info["isCustom"], true);

  auto cleanup = next.call("cmd_storage_cleanup_residuals");
  EXPECT_TRUE(cleanup.ok);
  EXPECT_EQ(cleanup.value, 0);
  auto reset = next.call("cmd_storage_reset_pointer_to_default");
  EXPECT_TRUE(reset.ok) << reset.raw;
  EXPECT_EQ(next.finish(5s), 0);
  EXPECT_FALSE(fs::exists(h.app_data / "storage.json"));
}

TEST(StorageCommands, CleanupThroughALinkToTheDefaultIsRefused) {
  Home h;
  write_text(h.app_data / "valtrix.db", "live");
  fs::create_directories(h.app_data / "auth");
  fs::create_directory_symlink(h.app_data, h.home / "raccourci");
  write_text(h.app_data / "storage.json", R"({"version":1,"data_dir":")" + (h.home / "raccourci").string() + R"("})");
  HeadlessClient client(h.env(), {}, h.stderr_file.string());
  auto r = client.call("cmd_storage_cleanup_residuals");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value["message"], "default_dir == current_dir, impossible : appartient à l'invariant is_custom");
  client.finish();
  EXPECT_EQ(read_file(h.app_data / "valtrix.db"), "live");
  EXPECT_TRUE(fs::exists(h.app_data / "auth"));
}

TEST(HeadlessStart, WithoutHeadlessTheShellCannotBeBuilt) {
  Home h;
  // HeadlessClient always passes --headless; start the executable directly instead. Outside
  // headless mode the log's console copy is standard output.
  std::string cmd = "env -u SPDLOG_LEVEL -u DISPLAY -u WAYLAND_DISPLAY HOME=" + h.home.string() +
                    " XDG_DATA_HOME=" + h.data_home.string() + " XDG_RUNTIME_DIR=" + h.runtime.string() + " " +
                    VALTRIX_EXE + " >" + h.stderr_file.string() + " 2>&1";
  int status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(h.console().find("ERROR valtrix_desktop_lib: Erreur du runtime "), std::string::npos) << h.console();
}

}  // namespace
}  // namespace vx::test
