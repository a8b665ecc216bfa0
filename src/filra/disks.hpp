#pragma once
// The places a user can start browsing from: the machine's mounted file systems and the folders
// that cloud-sync clients keep in the home folder. Only the system is asked; nothing is recorded,
// and no failure fails a listing (an unreadable source only shortens it).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "filra/records.hpp"

namespace vx::filra {

// One line of /proc/self/mountinfo, mount point and source unescaped.
struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string mount_point;
  std::string fstype;
  std::string source;
};

// Lines that cannot be read are skipped. Octal escapes (\040, \011, \012, \134) are decoded.
std::vector<MountEntry> parse_mountinfo(std::string_view text);
std::string unescape_octal(std::string_view s);

// Where the listing looks; every root can be replaced for tests.
struct DiskSources {
  std::string mountinfo = "/proc/self/mountinfo";
  std::string sys_dev_block = "/sys/dev/block";
  std::string by_label = "/dev/disk/by-label";
  std::string home;  // empty: no home rules
  std::string user;  // for /run/media/<user>
  // Whether a mount point is an existing folder (links followed). Never asked for network mounts.
  std::function<bool(const std::string&)> is_directory;
};
DiskSources default_disk_sources();

bool is_network_fstype(std::string_view fstype);

// "/" first as "Racine (/)", then the shown mount points in byte order.
std::vector<DiskInfo> list_disks(const DiskSources& src);

// The mount points that list_disks shows, without looking at them: the disk roots of the index.
std::vector<std::string> shown_mount_points(const DiskSources& src);
std::vector<std::string> shown_mount_points(const std::vector<MountEntry>& mounts, const DiskSources& src);

// "photos - nas" for //nas/photos or nas:/export/photos; empty when the source has no such form.
std::string network_label_text(std::string_view source);

struct CloudSources {
  std::string home;  // empty: only the environment's candidates
  std::function<const char*(const char*)> getenv;
};
CloudSources default_cloud_sources();

// Existing folders among the candidates, each once (same text, or same device and inode).
std::vector<DiskInfo> list_cloud_folders(const CloudSources& src);

}  // namespace vx::filra
