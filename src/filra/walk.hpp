#pragma once
// The walk of an indexed folder and of everything below it.
//
// The walk starts from the folder's open descriptor and opens every sub-folder relative to the
// one that holds it, never through a link (O_NOFOLLOW), and checks that the folder opened is the
// one that was listed (device and inode). Links are listed as nothing; a folder on another file
// system or another mount of the same one (a bind mount) is not entered unless the root allows it;
// a folder that is, or lies below, one of the application's own folders is not entered either.
// Excluded and hidden folders are left out, and so are excluded files. The depth is bounded.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "filra/fd.hpp"
#include "filra/frame.hpp"
#include "filra/protect.hpp"
#include "filra/records.hpp"

namespace vx::filra {

inline constexpr int kMaxWalkDepth = 64;

// The exclusions a new tenant has: build and cache folders of the usual tools, hidden ones.
IndexExclusions default_index_exclusions();

// The exclusions compiled once: patterns lower-cased, folders as given (canonical paths).
class WalkExclusions {
 public:
  explicit WalkExclusions(const IndexExclusions& e);
  WalkExclusions() = default;
  bool excludes_folder(std::string_view name, std::string_view path) const;
  bool excludes_file(std::string_view name) const;

 private:
  bool matches(std::string_view name) const;
  std::vector<std::string> patterns_;
  std::vector<std::string> folders_;
  bool hidden_ = true;
};

// Whether `name` matches `pattern` ("*" any run, "?" one byte), both already lower-cased.
bool name_matches(std::string_view pattern, std::string_view name);

struct WalkRules {
  WalkExclusions exclusions;
  bool cross_mounts = false;
  const ProtectedPlaces* places = nullptr;
};

// One folder reached: its descriptor (open for the call only), its listing (links left out,
// excluded entries too) and its depth below the root (0 for the root).
struct WalkedFolder {
  int fd = -1;
  ScanResult listing;
  int depth = 0;
};

struct WalkCounts {
  std::int64_t folders = 0;
  std::int64_t files = 0;
  std::int64_t mounts_left = 0;  // folders not entered: another file system or mount
  std::int64_t links_left = 0;
  std::int64_t refused = 0;  // the application's own folders, and folders that changed under the walk
  bool stopped = false;      // the visitor or `keep_going` ended it early
};

// Walks the tree below the open folder `root_fd`, whose canonical path is `root_path`, depth
// first, calling `visit` for each folder before entering its sub-folders; `visit` returns false to
// stop the walk. `keep_going` is asked before each folder. With `max_depth` 0 only the root is
// listed. Failure: the root itself refused or unreadable.
Result<WalkCounts> walk_tree(int root_fd, const std::string& root_path, const WalkRules& rules,
                             const std::function<bool(WalkedFolder&)>& visit,
                             const std::function<bool()>& keep_going = {}, int max_depth = kMaxWalkDepth);

// Opens the folder `rel` (a path relative to the root, "" for the root itself) below the open
// root `root_fd`, one component at a time, never through a link nor into another mount unless
// `cross_mounts`: none when that fails. For a change the watch reports below a root.
UniqueFd open_below(int root_fd, std::string_view rel, bool cross_mounts);

}  // namespace vx::filra
