#pragma once
// Small fixtures for the shell's tests: a log capture, file helpers and the environment of a
// headless start in a private home folder.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/logging.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::test {

namespace fs = std::filesystem;

// write_file, with the missing parent folders created first.
inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  write_file(p, text);
}

inline std::size_t count_of(const std::string& hay, std::string_view needle) {
  std::size_t n = 0;
  for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size())) ++n;
  return n;
}

// Sends the process's log console to a file for the life of the object (filter: everything).
class LogCapture {
 public:
  explicit LogCapture(app::LogFilter filter = *app::LogFilter::parse("trace")) {
    path_ = dir_ / "console.log";
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    app::install_logging(fd_, std::move(filter));
  }
  ~LogCapture() {
    app::install_logging(2, *app::LogFilter::parse("trace"));
    ::close(fd_);
  }
  std::string text() const { return read_file(path_); }

 private:
  TempDir dir_tmp_;
  fs::path dir_ = dir_tmp_.path();
  fs::path path_;
  int fd_ = -1;
};

// A private home for one headless start: HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR inside a
// temporary folder, no inherited log filter, reset switch or package identity.
struct Home {
  TempDir tmp;
  fs::path home = tmp.path();
  fs::path data_home = home / ".local/share";
  fs::path runtime = home / "run";
  fs::path app_data = data_home / "tech.valtrix.desktop";
  fs::path stderr_file = home / "stderr.log";

  Home() {
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  }

  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> e = {"HOME=" + home.string(), "XDG_DATA_HOME=" + data_home.string(),
                                  "XDG_RUNTIME_DIR=" + runtime.string(), "SPDLOG_LEVEL", "VALTRIX_RESET_DB",
                                  "VALTRIX_TEST_PACKAGE_ID", "WEBVIEW2_USER_DATA_FOLDER"};
    for (auto& x : extra) e.push_back(std::move(x));
    return e;
  }
  std::string log_file() const { return read_file(app_data / "journaux/valtrix.log"); }
  std::string console() const { return read_file(stderr_file); }
};

}  // namespace vx::test
