/*
 * Turns the kernel's mount table into the list of disks a user can browse, and gathers cloud-sync
 * folders from environment variables and the home folder. For disks, the mountinfo text is parsed,
 * reduced to the top mount of each mount point, filtered by type and place, then labelled and
 * classed as network, usb or internal. list_disks and shown_mount_points share the filter, so they
 * agree on which mounts qualify, but only list_disks goes on to ask whether a folder is there. The
 * paths to look in come from the DiskSources or CloudSources argument, and nothing is kept between
 * calls.
 */
#include "filra/disks.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "base/text.hpp"
#include "filra/paths.hpp"
#include "platform/fs_util.hpp"
#include "platform/paths.hpp"

namespace vx::filra {
namespace {

// A match drops the mount wherever it sits, so a tmpfs on /mnt/x is not listed. The root is exempt
// because list_disks adds it without this test, which keeps an overlay root visible.
constexpr std::array<std::string_view, 27> kHiddenTypes = {
    "proc",       "sysfs",       "devtmpfs",       "devpts",   "tmpfs",   "ramfs",    "cgroup", "cgroup2",
    "securityfs", "debugfs",     "tracefs",        "pstore",   "bpf",     "autofs",   "mqueue", "hugetlbfs",
    "configfs",   "fusectl",     "binfmt_misc",    "efivarfs", "overlay", "squashfs", "nsfs",   "rpc_pipefs",
    "selinuxfs",  "fuse.portal", "fuse.gvfsd-fuse"};

// Membership has three effects: the mount is shown wherever it is mounted, its folder is never
// probed, and its label comes from the source text instead of a volume label.
constexpr std::array<std::string_view, 14> kNetworkTypes = {"nfs",        "nfs4",        "cifs",  "smb3",       "smbfs",
                                                            "ncpfs",      "afs",         "ceph",  "glusterfs",  "9p",
                                                            "fuse.sshfs", "fuse.rclone", "davfs", "fuse.davfs2"};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  // Copied to the end of the stream, not by file size, because files under /proc report a size of
  // 0.
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::string> real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// Whether `p` equals `base` or lies below it, with no part below `base` hidden (".").
bool visible_under(std::string_view p, std::string_view base) {
  if (base.empty()) return false;
  std::string b(trim_trailing_separators(base));
  // The size test comes first so that p[b.size()] is in range. With base "/media", "/media/a"
  // passes, while "/media" itself and "/mediaX/a" do not.
  if (p.size() <= b.size() + 1 || p.substr(0, b.size()) != b || p[b.size()] != '/') return false;
  std::string_view rest = p.substr(b.size() + 1);
  std::size_t i = 0;
  while (i <= rest.size()) {
    auto j = rest.find('/', i);
    auto part = rest.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (!part.empty() && part.front() == '.') return false;
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return true;
}

bool contains_mount(std::string_view mount, std::string_view p) {
  // The root already ends in a slash, so the general test would fail for it: in "/home" the
  // character after "/" is 'h', not '/'.
  if (mount == "/") return is_posix_path(p);
  return p == mount || (p.size() > mount.size() && p.substr(0, mount.size()) == mount && p[mount.size()] == '/');
}

bool is_optical(const MountEntry& m) { return m.major == 11; }

std::string decode_label_escapes(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      // Both digits were checked above, so stoi cannot throw. "USB\x20KEY" gives 0x20 = 32, a
      // space, and becomes "USB KEY"; an incomplete escape is copied as it stands.
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The volume label whose /dev/disk/by-label link resolves to the mount's source device.
std::string volume_label(const DiskSources& src, const MountEntry& m) {
  // The source can itself be a link, as /dev/mapper names are, so both sides are resolved before
  // they are compared.
  auto dev = real_path(m.source);
  if (!dev) return {};
  DIR* d = ::opendir(src.by_label.c_str());
  if (!d) return {};
  std::string found;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    auto target = real_path(src.by_label + "/" + name);
    if (target && *target == *dev) {
      found = decode_label_escapes(name);
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool is_usb(const DiskSources& src, const MountEntry& m) {
  // Optical drives leave before sysfs is read, so disk_kind calls them "internal" even when they
  // are attached by USB.
  if (is_optical(m)) return false;
  std::string link = src.sys_dev_block + "/" + std::to_string(m.major) + ":" + std::to_string(m.minor);
  // Entries here are links into the device tree, and the resolved path names the buses the device
  // hangs on. A mount on 8:17 looks up "8:17" and may end in .../usb1/.../sdb/sdb1.
  auto canon = real_path(link);
  if (!canon) return false;
  // A bus node "usbN" anywhere on the device's path.
  std::string_view p = *canon;
  std::size_t i = 0;
  while (i < p.size()) {
    auto j = p.find('/', i);
    auto part = p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    // Digits must follow: "usb1" matches, while "usb" and "usbmisc" do not.
    if (part.size() > 3 && part.substr(0, 3) == "usb" &&
        std::all_of(part.begin() + 3, part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  // The removable flag sits on the whole disk: the device's own folder, or its parent for a partition.
  auto flag = [&](const std::string& dir) { return vx::trimmed(read_text(dir + "/removable")) == "1"; };
  // A removable disk on another bus therefore also counts as usb. For .../sdb/sdb1 the first read
  // finds no flag file and gives empty text, so the parent .../sdb is asked.
  if (flag(*canon)) return true;
  auto slash = canon->rfind('/');
  return slash != std::string::npos && slash > 0 && flag(canon->substr(0, slash));
}

std::string disk_kind(const DiskSources& src, const MountEntry& m) {
  if (is_network_fstype(m.fstype)) return "network";
  return is_usb(src, m) ? "usb" : "internal";
}

std::string mount_label(const DiskSources& src, const MountEntry& m) {
  if (m.mount_point == "/") return "Racine (/)";
  std::string text;
  if (is_network_fstype(m.fstype)) {
    text = network_label_text(m.source);
    if (text.empty()) text = m.source;
  } else {
    text = volume_label(src, m);
  }
  // A label made only of white space counts as none, so the user sees "Disque (/mnt/data)" and not
  // a blank name.
  if (vx::trim_white_space(text).empty()) return "Disque (" + m.mount_point + ")";
  return text + " (" + m.mount_point + ")";
}

// The last occurrence of each mount point (the one on top), in file order.
std::vector<MountEntry> top_mounts(std::vector<MountEntry> mounts) {
  std::map<std::string, std::size_t> last;
  // Later entries overwrite earlier ones: with /mnt/a at indexes 3 and 9, the map holds 9 and only
  // that entry is kept below.
  for (std::size_t i = 0; i < mounts.size(); ++i) last[mounts[i].mount_point] = i;
  std::vector<MountEntry> out;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (last[mounts[i].mount_point] == i) out.push_back(std::move(mounts[i]));
  }
  return out;
}

// The pointers refer into `mounts`, so the caller must keep that vector alive and unchanged while
// using them.
std::vector<const MountEntry*> shown(const std::vector<MountEntry>& mounts, const DiskSources& src) {
  std::vector<const MountEntry*> out;
  // The mount holding the home folder.
  const MountEntry* home_mount = nullptr;
  if (!src.home.empty()) {
    for (const auto& m : mounts) {
      // The longest matching mount point wins: for home /home/ana, "/home" beats "/". If only "/"
      // matches, the loop below skips it and the home rule adds nothing.
      if (contains_mount(m.mount_point, src.home) &&
          (!home_mount || m.mount_point.size() > home_mount->mount_point.size())) {
        home_mount = &m;
      }
    }
  }
  for (const auto& m : mounts) {
    // Callers put the root first themselves, so passing it on would list it twice.
    if (m.mount_point == "/") continue;
    const bool network = is_network_fstype(m.fstype);
    if (!network && std::find(kHiddenTypes.begin(), kHiddenTypes.end(), m.fstype) != kHiddenTypes.end()) continue;
    const std::string& p = m.mount_point;
    // Local mounts elsewhere, such as /boot, stay out. The home mount needs its own test because
    // /home lies above the home folder, not under it; comparing addresses works as both loops walk
    // the same vector.
    bool place = network || &m == home_mount || visible_under(p, "/media") || visible_under(p, "/mnt") ||
                 (!src.user.empty() && visible_under(p, "/run/media/" + src.user)) ||
                 (!src.home.empty() && visible_under(p, src.home));
    if (place) out.push_back(&m);
  }
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->mount_point < b->mount_point; });
  return out;
}

}  // namespace

std::string unescape_octal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The first digit stops at 3 so that the value fits a byte: \377 is 3*64 + 7*8 + 7 = 255. \040
    // gives 4*8 = 32, a space, and "\400" is copied unchanged.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
        s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    std::vector<std::string_view> f;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size()) break;
      auto j = line.find(' ', i);
      f.push_back(line.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
      i = j == std::string_view::npos ? line.size() : j;
    }
    // id parent maj:min root mount-point options [optional...] - fstype source super-options
    auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    // Optional fields vary in number, so the type and source are counted from the dash. At least
    // six fields before it make f[2] and f[4] valid, and two after it make dash + 2 valid.
    if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) continue;
    MountEntry m;
    auto colon = f[2].find(':');
    if (colon == std::string_view::npos) continue;
    // stoul throws on text without leading digits or on a value too large; the line is then
    // skipped and the rest of the table still read.
    try {
      m.major = static_cast<unsigned>(std::stoul(std::string(f[2].substr(0, colon))));
      m.minor = static_cast<unsigned>(std::stoul(std::string(f[2].substr(colon + 1))));
    } catch (...) {
      continue;
    }
    // Decoded only after the split, since a decoded space would have cut the mount point in two.
    m.mount_point = unescape_octal(f[4]);
    m.fstype = std::string(*(dash + 1));
    m.source = unescape_octal(*(dash + 2));
    out.push_back(std::move(m));
  }
  return out;
}

bool is_network_fstype(std::string_view fstype) {
  return std::find(kNetworkTypes.begin(), kNetworkTypes.end(), fstype) != kNetworkTypes.end();
}

std::string network_label_text(std::string_view source) {
  // //server/share[/more] (SMB) or server:/path/share (NFS, sshfs).
  std::string_view s = source;
  if (s.size() > 2 && s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    auto slash = s.find('/');
    if (slash == std::string_view::npos || slash == 0) return {};
    auto server = s.substr(0, slash);
    // The share keeps its leading slash, so rfind has one to find: "//nas/photos/2024" gives "2024
    // - nas", and "//nas/" leaves no name and returns empty.
    auto share = trim_trailing_separators(std::string_view(s).substr(slash));
    auto last = share.rfind('/');
    auto name = share.substr(last + 1);
    if (name.empty()) return {};
    return std::string(name) + " - " + std::string(server);
  }
  auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto server = s.substr(0, colon);
  auto path = s.substr(colon + 1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto last = path.rfind('/');
  // A path without a slash is taken whole: "nas:docs" gives "docs - nas". "nas:/" is stripped to
  // nothing and returns empty.
  auto name = last == std::string_view::npos ? path : path.substr(last + 1);
  if (name.empty()) return {};
  return std::string(name) + " - " + std::string(server);
}

DiskSources default_disk_sources() {
  DiskSources s;
  if (auto h = platform::home_dir()) s.home = h->string();
  if (const char* u = std::getenv("USER")) s.user = u;
  s.is_directory = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  return s;
}

std::vector<std::string> shown_mount_points(const std::vector<MountEntry>& mounts, const DiskSources& src) {
  // The root is present even when the mount table could not be read, so the result is never empty.
  std::vector<std::string> out{"/"};
  for (const auto* m : shown(mounts, src)) out.push_back(m->mount_point);
  return out;
}

std::vector<std::string> shown_mount_points(const DiskSources& src) {
  return shown_mount_points(top_mounts(parse_mountinfo(read_text(src.mountinfo))), src);
}

std::vector<DiskInfo> list_disks(const DiskSources& src) {
  auto mounts = top_mounts(parse_mountinfo(read_text(src.mountinfo)));
  // Without a callback, mount points are taken as existing.
  auto is_dir = [&](const std::string& p) { return src.is_directory ? src.is_directory(p) : true; };
  std::vector<DiskInfo> out;
  const MountEntry* root = nullptr;
  for (const auto& m : mounts) {
    if (m.mount_point == "/") root = &m;
  }
  if (is_dir("/")) {
    // A root missing from the table is still listed, as "internal".
    out.push_back({"Racine (/)", "/", root ? disk_kind(src, *root) : "internal"});
  }
  for (const auto* m : shown(mounts, src)) {
    // A network mount is listed without looking at it: a server that is down would block.
    if (!is_network_fstype(m->fstype) && !is_dir(m->mount_point)) continue;
    out.push_back({mount_label(src, *m), m->mount_point, disk_kind(src, *m)});
  }
  return out;
}

CloudSources default_cloud_sources() {
  CloudSources s;
  if (auto h = platform::home_dir()) s.home = h->string();
  s.getenv = [](const char* name) -> const char* { return std::getenv(name); };
  return s;
}

std::vector<DiskInfo> list_cloud_folders(const CloudSources& src) {
  std::vector<std::string> candidates;
  // Environment candidates go first, so when one names the same folder as a home candidate, the
  // environment's spelling is the one kept.
  for (const char* var : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    const char* v = src.getenv ? src.getenv(var) : nullptr;
    if (v && *v) candidates.emplace_back(v);
  }
  if (!src.home.empty()) {
    for (const char* name :
         {"OneDrive", "Dropbox", "iCloudDrive", "Nextcloud", "kDrive", "ownCloud", "pCloudDrive", "Seafile", "Sync"}) {
      candidates.push_back(join_child(src.home, name));
    }
    const std::string storage = join_child(src.home, "Library/CloudStorage");
    if (DIR* d = ::opendir(storage.c_str())) {
      while (auto* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Plain files are collected too; the S_ISDIR test below drops them.
        candidates.push_back(storage + "/" + name);
      }
      ::closedir(d);
    }
  }
  std::vector<DiskInfo> out;
  std::set<std::string> texts;
  std::set<std::pair<dev_t, ino_t>> inodes;
  for (const auto& raw : candidates) {
    std::string path = platform::lossy_utf8(raw);
    if (texts.contains(path)) continue;
    struct stat st{};
    // The raw bytes are used here because the converted text may no longer name the file.
    if (::stat(raw.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // stat follows links, so a link and its target share device and inode and only the first is
    // listed.
    if (!inodes.insert({st.st_dev, st.st_ino}).second) continue;
    // Recorded only after the checks pass, so a failed candidate does not block a later one with
    // the same text.
    texts.insert(path);
    std::string label = file_name_of_path(path);
    out.push_back({label.empty() ? path : label, path, "cloud"});
  }
  return out;
}

}  // namespace vx::filra
