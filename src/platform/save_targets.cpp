/*
 * Holds two in-memory tables behind one mutex: save targets, looked up by path as often as needed,
 * and uploaded bodies, each taken out once by a random name. A target keeps its folder's device
 * and inode as they were when recorded, so that a later open can be compared with them. Uploads
 * have no timer: expired ones are dropped only when another is put or taken.
 */
#include "platform/save_targets.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include <sodium.h>

namespace vx::platform {
namespace {

struct Upload {
  std::string bytes;
  std::chrono::steady_clock::time_point due;
};

struct Registry {
  std::mutex mu;
  std::map<std::string, SaveTarget, std::less<>> targets;
  std::map<std::string, Upload, std::less<>> uploads;
};

Registry& registry() {
  static Registry* r = new Registry();  // used until the process ends
  return *r;
}

// clear() alone would leave the old bytes in the string's buffer, so they are zeroed first.
void wipe(std::string& s) {
  sodium_memzero(s.data(), s.size());
  s.clear();
}

// The caller must hold r.mu. A body is gone once now reaches its due time, not just after it.
void sweep_uploads_locked(Registry& r, std::chrono::steady_clock::time_point now) {
  for (auto it = r.uploads.begin(); it != r.uploads.end();) {
    if (it->second.due <= now) {
      wipe(it->second.bytes);
      it = r.uploads.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

bool record_save_target(const std::string& chosen, const std::filesystem::path& target) {
  // A NUL would make the recorded text name another place than the folder opened.
  if (chosen.find('\0') != std::string::npos || target.native().find('\0') != std::string::npos) return false;
  SaveTarget t{target.parent_path().string(), target.filename().string(), 0, 0};
  if (t.folder.empty() || t.name.empty()) return false;
  struct stat st{};
  if (::stat(t.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  t.folder_dev = st.st_dev;
  t.folder_ino = st.st_ino;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Both spellings lead to the same target; recording either again replaces its earlier entry.
  r.targets[chosen] = t;
  r.targets[target.string()] = t;
  return true;
}

std::optional<SaveTarget> find_save_target(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.targets.find(path);
  if (it == r.targets.end()) return std::nullopt;
  return it->second;
}

void clear_save_targets() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.targets.clear();
}

std::string put_upload(std::string bytes, std::chrono::steady_clock::time_point now) {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[2 * sizeof raw + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  auto& r = registry();
  std::lock_guard lock(r.mu);
  sweep_uploads_locked(r, now);
  // Room for this one, in number and in bytes: the oldest go first.
  std::size_t held = 0;
  for (const auto& [_, u] : r.uploads) held += u.bytes.size();
  // With 200 MiB held, a new 100 MiB body makes 300, over the 256 allowed, so the body due soonest
  // goes, and the next, until the sum fits. Four small bodies lose one to a fifth.
  while (!r.uploads.empty() && (r.uploads.size() >= kUploadsHeld || held + bytes.size() > kUploadBytesHeld)) {
    auto oldest = r.uploads.begin();
    for (auto it = r.uploads.begin(); it != r.uploads.end(); ++it) {
      // Each body gets the same lifetime, so the earliest due time marks the one put first.
      if (it->second.due < oldest->second.due) oldest = it;
    }
    held -= oldest->second.bytes.size();
    wipe(oldest->second.bytes);
    r.uploads.erase(oldest);
  }
  r.uploads[hex] = Upload{std::move(bytes), now + kUploadLife};
  return hex;
}

std::optional<std::string> take_upload(const std::string& name, std::chrono::steady_clock::time_point now) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  sweep_uploads_locked(r, now);
  auto it = r.uploads.find(name);
  if (it == r.uploads.end()) return std::nullopt;
  // Moved out and erased under one lock, so two takes of the same name can't both get the bytes.
  std::string out = std::move(it->second.bytes);
  r.uploads.erase(it);
  return out;
}

}  // namespace vx::platform
