#include "app/grant.hpp"

#include <sys/stat.h>

#include <array>

#include <glib.h>

#include "app/data_dir.hpp"
#include "platform/fs_util.hpp"

namespace vx::app {

namespace fs = std::filesystem;

namespace {

// Matched anywhere in the lower-cased path with "/" turned into "\", so only whole folder names
// match, at any depth.
constexpr std::array<std::string_view, 8> kProtectedFragments = {
    "\\start menu\\programs\\startup\\", "\\windows\\", "\\.ssh\\",   "\\.config\\autostart\\",
    "\\library\\launchagents\\",         "\\etc\\",     "\\.gnupg\\",
    "\\.local\\share\\keyrings\\",  // the desktop's secret store
};

// System trees of this platform, matched as leading folders only: a project folder named "dev"
// elsewhere is fine.
constexpr std::array<std::string_view, 5> kProtectedRoots = {"/proc", "/sys", "/dev", "/run", "/etc"};

bool only_white_space(const std::string& s) {
  const gchar* p = s.c_str();
  const gchar* end = p + s.size();
  if (!g_utf8_validate(p, static_cast<gssize>(s.size()), nullptr))
    return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
  while (p < end) {
    if (!g_unichar_isspace(g_utf8_get_char(p))) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

bool is_protected_location(const fs::path& canonical) {
  for (auto root : kProtectedRoots) {
    if (path_starts_with(canonical, fs::path(root))) return true;
  }
  std::string text = platform::path_text(canonical);
  gchar* lower = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string folded(lower);
  g_free(lower);
  for (auto& ch : folded) {
    if (ch == '/') ch = '\\';
  }
  for (auto fragment : kProtectedFragments) {
    if (folded.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::vector<fs::path> application_folders(const StorageState& storage) {
  // Its data folder (default or custom; in portable mode the portable folder) and the folder of
  // the pointer and the logs.
  std::vector<fs::path> out;
  for (const fs::path* folder : {&storage.app_data_dir, &storage.data_dir, &storage.default_data_dir}) {
    if (folder->empty()) continue;
    out.push_back(folder->lexically_normal());
    if (fs::path c = canonical_or_same(*folder); c != out.back()) out.push_back(std::move(c));
  }
  return out;
}

bool is_in_application_folders(const fs::path& canonical, const StorageState& storage) {
  for (const auto& folder : application_folders(storage)) {
    if (path_starts_with(canonical, folder)) return true;
  }
  return false;
}

Expected<void, AppError> grant_user_file(platform::FsScope& scope, const std::string& path,
                                         const StorageState& storage) {
  if (only_white_space(path)) return std::unexpected(AppError::invalid_input("empty path"));
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return std::unexpected(AppError::invalid_input("fichier introuvable"));
  struct stat st{};
  // A regular file only: a FIFO would hold the reader waiting for a writer, a socket or a device
  // is no document.
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(AppError::invalid_input("un fichier est attendu"));
  }
  if (is_in_application_folders(canonical, storage) || is_protected_location(canonical)) {
    return std::unexpected(AppError::permission_denied(std::string(kProtectedLocationMessage)));
  }
  if (auto r = scope.allow_file(canonical); !r)
    return std::unexpected(AppError::internal("fs scope grant: " + r.error()));
  return {};
}

}  // namespace vx::app
