#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/try.hpp"

namespace vx::platform {

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// A folder we may keep sockets in: ours, not a link, nobody else may enter it.
bool is_private_dir(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

Expected<fs::path, std::string> home_dir() {
  if (auto h = absolute_env("HOME")) return *h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out);
  if (rc != 0 || !out || !out->pw_dir || out->pw_dir[0] != '/') {
    return std::unexpected(rc != 0 ? std::string(std::strerror(rc)) : std::string("HOME introuvable"));
  }
  return fs::path(out->pw_dir);
}

Expected<fs::path, std::string> user_data_home() {
  if (auto d = absolute_env("XDG_DATA_HOME")) return *d;
  VX_TRY(auto home, home_dir());
  return home / ".local" / "share";
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty() || !p.is_absolute()) return std::nullopt;
  // Once the file has been replaced on disk (an update), the link names it with this mark; the
  // path without it is where the executable now stands.
  constexpr std::string_view kReplaced = " (deleted)";
  if (std::string s = p.string(); s.ends_with(kReplaced)) p = s.substr(0, s.size() - kReplaced.size());
  return p;
}

Expected<fs::path, std::string> private_runtime_dir() {
  if (auto r = absolute_env("XDG_RUNTIME_DIR"); r && is_private_dir(*r)) return *r;
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = (tmp && tmp[0] == '/') ? fs::path(tmp) : fs::path("/tmp");
  fs::path dir = base / fmt::format("valtrix-{}", ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("{} : {}", dir.string(), std::strerror(errno)));
  }
  if (!is_private_dir(dir)) {
    return std::unexpected(fmt::format("{} : dossier non privé", dir.string()));
  }
  return dir;
}

}  // namespace vx::platform
