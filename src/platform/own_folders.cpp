#include "platform/own_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "platform/paths.hpp"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;

// More folders held than a run ever needs (a handful); past it the oldest go first.
constexpr std::size_t kMaxHeld = 256;

// The system trees of this platform, and the key folders in the home folder.
constexpr std::array<std::string_view, 5> kSystemFolders = {"/etc", "/proc", "/sys", "/dev", "/run"};
constexpr std::array<std::string_view, 4> kHomeKeyFolders = {".ssh", ".gnupg", ".config/autostart",
                                                             ".local/share/keyrings"};

struct Held {
  UniqueFd fd;
  FileId id;
};

struct Registry {
  std::mutex mu;
  std::vector<Held> folders;
};

Registry& registry() {
  static Registry r;
  return r;
}

// A removed folder keeps its identity while held, but it is nobody's folder any more, and its
// number may be given to a new one.
bool removed(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

void add(std::vector<FileId>& into, const FileId& id) {
  if (std::find(into.begin(), into.end(), id) == into.end()) into.push_back(id);
}

bool holds(const std::vector<FileId>& ids, const FileId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::vector<fs::path> named_folders(const StorageState& storage) {
  std::vector<fs::path> out;
  for (const fs::path* f : {&storage.app_data_dir, &storage.data_dir, &storage.default_data_dir}) {
    if (!f->empty()) out.push_back(*f);
  }
  if (!storage.data_dir.empty()) out.push_back(storage.data_dir / "auth");
  return out;
}

// The folder itself (its identity as `own`) and every folder above it (as `above`).
void add_folder(ProtectedIds& out, int fd) {
  bool first = true;
  walk_up(fd, [&](const FileId& id) {
    add(first ? out.own : out.above, id);
    first = false;
    return false;
  });
}

}  // namespace

void hold_own_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  auto id = file_id_at(fd.get(), "");
  if (!id) return;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::erase_if(r.folders, [](const Held& h) { return removed(h.fd.get()); });
  if (std::any_of(r.folders.begin(), r.folders.end(), [&](const Held& h) { return h.id == *id; })) return;
  if (r.folders.size() >= kMaxHeld) r.folders.erase(r.folders.begin());
  r.folders.push_back(Held{std::move(fd), *id});
}

ProtectedIds protected_ids(const StorageState& storage) {
  ProtectedIds out;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    for (const auto& h : r.folders) {
      if (!removed(h.fd.get())) add_folder(out, h.fd.get());
    }
  }
  for (const auto& f : named_folders(storage)) {
    UniqueFd fd(::open(f.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd) add_folder(out, fd.get());
  }
  // A folder above one of ours that is itself one of ours (the default data folder inside the
  // application-data folder) counts as ours.
  std::erase_if(out.above, [&](const FileId& id) { return holds(out.own, id); });

  std::vector<fs::path> system(kSystemFolders.begin(), kSystemFolders.end());
  if (auto home = home_dir()) {
    for (auto k : kHomeKeyFolders) system.push_back(*home / k);
  }
  if (auto data = user_data_home()) system.push_back(*data / "keyrings");
  for (const auto& p : system) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) add(out.system, FileId{st.st_dev, st.st_ino});
  }
  return out;
}

Placement placement_of(int dirfd, const ProtectedIds& ids) {
  Placement found = Placement::User;
  const bool told = walk_up(dirfd, [&](const FileId& id) {
    if (holds(ids.own, id)) found = Placement::OwnFolder;
    else if (holds(ids.system, id)) found = Placement::SystemPlace;
    return found != Placement::User;
  });
  return told ? found : Placement::SystemPlace;
}

std::vector<FileId> own_file_ids(const StorageState& storage) {
  std::vector<FileId> out;
  auto list = [&](int fd) {
    for (const auto& name : entry_names(fd).value_or(std::vector<std::string>{})) {
      struct stat st{};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        add(out, FileId{st.st_dev, st.st_ino});
      }
    }
  };
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    for (const auto& h : r.folders) list(h.fd.get());
  }
  for (const auto& f : named_folders(storage)) {
    UniqueFd fd(::open(f.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd) list(fd.get());
  }
  return out;
}

}  // namespace vx::platform
