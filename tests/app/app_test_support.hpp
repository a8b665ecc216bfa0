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

// A private home for one headless start, with where the process keeps its data and where the
// test sends its console.
struct Home : PrivateHome {
  fs::path app_data = data_home / "tech.valtrix.desktop";
  fs::path stderr_file = home / "stderr.log";

  std::string log_file() const { return read_file(app_data / "journaux/valtrix.log"); }
  std::string console() const { return read_file(stderr_file); }
};

}  // namespace vx::test
