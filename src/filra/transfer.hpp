#pragma once
// Copy and move of files and folders into a folder, within one file system and across two.
//
// Every rule of the other file operations holds: each source is pinned in the folder that holds it
// and judged there (filra/protect.hpp), the destination folder is opened once and judged, by
// identity, and everything is done relative to those descriptors. Nothing is written through a
// name this operation did not create: a copy is built under a hidden name of its own in the
// destination folder (every entry made exclusively, never through a link), and only a whole copy
// takes its final name. So a failure, a full disk or a cancel half-way leaves the destination as
// it was and the source whole.
//
// Links are copied as links (their text unchanged), never followed. A folder that holds another
// file system, or one of the application's folders, is not copied or moved, nor a second name (a
// hard link) of one of the application's own files; nor is a folder into itself, however the
// destination is reached (each folder the walk enters is compared with it, so a bind mount of one
// of the source's folders counts). A move within one file system is a rename. Across file systems
// it is a copy, checked (each file read back and compared with what was read from the source),
// then the source removed: the source goes only once its copy is whole and right, and only what
// was copied goes. It is taken aside by its identity first (filra/tree.hpp, `Aside`), so an item
// swapped in under its name is left alone; anything added or changed in it since it was read stays.
//
// A name already taken at the destination is a conflict, answered per source item: replace (the
// item there goes once the new one is whole, and only while it is the item that was checked),
// keep both (the new one takes "name (2).ext", the first free number), or skip.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/protect.hpp"
#include "filra/records.hpp"

namespace vx::filra {

inline constexpr std::string_view kTransferProgressEvent = "filra:transfer:progress";
inline constexpr int kMaxCopyDepth = 256;

struct TransferProgress {
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::int64_t items_done = 0;
  std::int64_t items_total = 0;
  std::string current;  // the source item being worked on
};

struct TransferControl {
  std::atomic<bool> cancel{false};
  // At most every 100 ms, and when each source item's work begins (once it has been checked),
  // and at the end.
  std::function<void(const TransferProgress&)> progress;
};

struct TransferRequest {
  std::vector<std::string> sources;
  std::string destination;  // a folder
  bool move = false;
  std::vector<ConflictAnswer> answers;
};

// The source items whose name is taken in the destination folder.
Result<std::vector<TransferConflict>> transfer_conflicts(const std::vector<std::string>& sources,
                                                         const std::string& destination, const ProtectedPlaces& places);

// What was done on disk, for the index: each item's old and new path and what it is.
struct TransferredItem {
  std::string source;
  std::string target;
  bool folder = false;
  bool moved = false;
  bool replaced = false;  // an item stood at `target` and is gone
};
struct TransferOutcome {
  std::vector<TransferredItem> items;
  TransferReport report;
  std::optional<FilraError> error;  // the failure that stopped the work, after `items`
  std::string destination;          // the destination folder as opened (its real path)
};

// The disk work. Items done before a failure are in the outcome along with the failure.
TransferOutcome transfer_on_disk(const TransferRequest& request, const ProtectedPlaces& places,
                                 TransferControl& control);

// The index brought into step with what was done: moved rows take their new paths (ids, colours
// and the text kept), copied rows are recorded under the new paths (with their text), rows of a
// replaced item go.
Result<void> record_transfer(TenantScopedConn& conn, const TransferOutcome& outcome,
                             std::span<const std::string> mount_points);

// The transfers running, by the id the interface gave each, so that one can be cancelled. A
// managed state.
class TransferJobs {
 public:
  // The control of a new transfer; with an empty id, one nobody can cancel.
  std::shared_ptr<TransferControl> start(const std::string& id);
  void end(const std::string& id);
  // False when no transfer of that id runs.
  bool cancel(const std::string& id);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<TransferControl>> running_;
};

// "rapport.pdf" and 2 give "rapport (2).pdf"; a folder or a name without extension "name (2)".
std::string numbered_name(const std::string& name, int n, bool folder);

}  // namespace vx::filra
