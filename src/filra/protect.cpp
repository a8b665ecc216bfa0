#include "filra/protect.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/app.hpp"
#include "filra/disks.hpp"
#include "filra/paths.hpp"
#include "platform/paths.hpp"

namespace vx::filra {
namespace {

std::optional<std::string> real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

bool is_at_or_below(std::string_view p, std::string_view folder) {
  if (folder == "/") return true;
  return p == folder || (p.size() > folder.size() && p.substr(0, folder.size()) == folder && p[folder.size()] == '/');
}

std::unexpected<FilraError> not_allowed(std::string_view path) {
  return fail(Kind::PathNotAllowed, fmt::format("path not allowed: {}", path));
}

// The item with its parent resolved: where the system would act on it, its last component (a
// link, say) not followed.
std::string real_view(const std::string& path) {
  const std::string parent = parent_part(path);
  if (parent.empty() && path == "/") return "/";
  auto real_parent = real_path(parent.empty() ? std::string("/") : parent);
  if (!real_parent) return path;
  return join_child(*real_parent, file_name_of_path(path));
}

void add_with_real(std::vector<std::string>& into, const std::string& f) {
  if (f.empty()) return;
  std::string t(trim_trailing_separators(f));
  if (t.empty()) t = "/";
  into.push_back(t);
  if (auto r = real_path(t); r && *r != t) into.push_back(*r);
}

}  // namespace

ProtectedPlaces protected_places(const std::vector<std::string>& kept, const std::vector<std::string>& owned) {
  ProtectedPlaces out;
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  for (auto& m : parse_mountinfo(ss.str())) out.mount_points.push_back(std::move(m.mount_point));
  for (const auto& f : kept) add_with_real(out.kept, f);
  for (const auto& f : owned) add_with_real(out.owned, f);
  return out;
}

ProtectedPlaces protected_places(const StorageState& storage) {
  std::vector<std::string> kept, owned;
  if (auto home = platform::home_dir()) kept.push_back(home->string());
  for (const auto& f : app::application_folders(storage)) owned.push_back(f.string());
  return protected_places(kept, owned);
}

Result<void> check_not_protected(const std::string& path, const ProtectedPlaces& places) {
  const std::string seen = real_view(path);
  for (const auto& m : places.mount_points) {
    if (seen == m || path == m) return not_allowed(path);
  }
  for (const auto* list : {&places.kept, &places.owned}) {
    for (const auto& f : *list) {
      if (is_at_or_below(f, seen) || is_at_or_below(f, path)) return not_allowed(path);
    }
  }
  for (const auto& f : places.owned) {
    if (is_at_or_below(seen, f) || is_at_or_below(path, f)) return not_allowed(path);
  }
  return {};
}

Result<void> check_not_owned(const std::string& path, const std::string& real, const ProtectedPlaces& places) {
  for (const auto& f : places.owned) {
    if (is_at_or_below(real, f) || is_at_or_below(path, f)) return not_allowed(path);
  }
  return {};
}

std::optional<std::string> real_path_of_fd(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() || buf[0] != '/') return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace vx::filra
