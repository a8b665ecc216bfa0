#pragma once
// The words inside the indexed files, put beside their names in the full-text index.
//
// What is read: plain text and Markdown (decoded in this process, filra/text_decode.hpp), PDFs and
// office documents (in the text child, filra/text_child.hpp). A file larger than 50 MiB is
// skipped unread, and so is a second name (a hard link) of one of the application's own files; at
// most 1 MiB of text is kept per file. A file is read again when its size, time or identity
// (device, inode) differs from what was read last; the text of a file that goes (turned 'orphan',
// deleted) goes with its row.
//
// The work runs on one thread of its own at the lowest priority (processor and disk), one folder
// at a time, in the order folders were scanned: a scan records a folder and hands it over, and the
// folder watch hands its folder over once changes have stopped for a moment (the folder is then
// listed and recorded again first). Each folder has a time budget; the files it did not reach
// are read at its next scan. Progress goes to the interface as "filra:index:progress".
//
// A folder indexed with everything below it (an indexed root, filra/store/roots.hpp) is walked on
// the same thread (filra/walk.hpp): each folder reached is recorded as a scan records it, its
// files read through the walk's descriptor, and watched (filra/root_watch.hpp); a change the watch
// reports is read again once changes stop for a moment, a new sub-folder walked. A root whose
// folders outnumber the watches the system allows is walked again every `rescan`.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/protect.hpp"
#include "filra/records.hpp"
#include "filra/text_child.hpp"
#include "ipc/call.hpp"
#include "platform/storage_state.hpp"

namespace vx::filra {

struct RootChange;

inline constexpr std::uint64_t kMaxContentFileBytes = 52'428'800;
inline constexpr std::size_t kMaxIndexedTextBytes = 1 << 20;
inline constexpr std::string_view kIndexProgressEvent = "filra:index:progress";

enum class ContentKind { None, Plain, Pdf, Office, Markup, Mail };

// By the extension (lower case, no dot): txt, text, md, markdown, csv, log; pdf; docx, xlsx,
// pptx, odt, ods, odp; html, htm, xhtml, rtf, epub; eml. All but plain text are read in the child.
ContentKind content_kind_of(const std::optional<std::string>& ext);

struct IndexProgress {
  std::string folder;
  std::int64_t total = 0;  // files to read in this folder
  std::int64_t done = 0;
  std::int64_t indexed = 0;
  std::int64_t skipped = 0;
  std::int64_t failed = 0;
  bool out_of_time = false;
};

// Reads the files directly in `folder` whose text is missing or stale and stores it, one file per
// transaction. `keep_going` is asked between files; `report` gets the progress after each one.
Result<IndexProgress> index_folder_contents(const TenantContext& ctx, const std::string& folder,
                                            const ProtectedPlaces& places, TextChild& child,
                                            std::chrono::steady_clock::time_point until,
                                            const std::function<bool()>& keep_going,
                                            const std::function<void(const IndexProgress&)>& report);
// The same for the folder open as `dirfd` (judged by the caller), its files opened relative to it.
Result<IndexProgress> index_open_folder_contents(const TenantContext& ctx, int dirfd, const std::string& folder,
                                                 const ProtectedPlaces& places, TextChild& child,
                                                 std::chrono::steady_clock::time_point until,
                                                 const std::function<bool()>& keep_going,
                                                 const std::function<void(const IndexProgress&)>& report);

struct ContentIndexerOptions {
  TextChildOptions child;
  std::chrono::milliseconds budget{std::chrono::minutes(5)};  // per folder
  std::chrono::milliseconds quiet{400};                       // after the watch's last change
  bool low_priority = true;
  std::size_t max_watches = 0;                              // per indexed folder; 0: the system's limit
  std::chrono::milliseconds rescan{std::chrono::minutes(15)};  // a folder too large to watch whole
};

class ContentIndexer {
 public:
  ContentIndexer(std::shared_ptr<TenantContextHolder> holder, std::shared_ptr<StorageState> storage,
                 std::shared_ptr<AppHandle> app, ContentIndexerOptions options = {});
  ~ContentIndexer();
  ContentIndexer(const ContentIndexer&) = delete;
  ContentIndexer& operator=(const ContentIndexer&) = delete;

  // A folder a scan has just recorded for the tenant of `ctx`.
  void folder_scanned(const TenantContext& ctx, const std::string& folder);
  // A change in a watched folder: listed, recorded and read again once changes stop for a moment,
  // for the tenant of the session then.
  void folder_changed(const std::string& folder);

  IndexStatus status() const;

  // ---- folders indexed with everything below them ----
  // Walks `root` (again) and keeps watching it, for the tenant of `ctx`; a paused one is only
  // remembered.
  void root_added(const TenantContext& ctx, const IndexRoot& root);
  // Every root of the tenant not known to this run yet (a new session's): walked and watched.
  void roots_known(const TenantContext& ctx, const std::vector<IndexRoot>& roots);
  // The walk stops at its next folder, the watch ends; the index rows below it are the caller's.
  void root_removed(const TenantContext& ctx, const std::string& path);
  void root_paused(const TenantContext& ctx, const IndexRoot& root, bool paused);
  // The live part of a root's record (its state, counts of the walk under way, the watch's limit).
  void live_state(const TenantContext& ctx, IndexRoot& root) const;

 private:
  struct Job {
    TenantContext ctx;
    std::string folder;
    bool relist = false;
    std::chrono::steady_clock::time_point due;
    std::string root;       // non-empty: a walk below this indexed folder, from `folder`
    int depth = 0;          // how deep that walk goes (0: the folder alone)
    bool gone = false;      // the folder went: its rows go
  };
  struct RootState;
  std::shared_ptr<RootState> root_state(const TenantContext& ctx, const std::string& path) const;  // with mu_ held
  void walk(const Job& job, const ProtectedPlaces& places);
  void root_change(const TenantContext& ctx, const std::string& root, const RootChange& change);
  void enqueue(Job job);
  void run();
  void work(const Job& job);
  void emit(const IndexProgress& p, std::string_view state);

  std::shared_ptr<TenantContextHolder> holder_;
  std::shared_ptr<StorageState> storage_;
  std::shared_ptr<AppHandle> app_;
  ContentIndexerOptions options_;
  TextChild child_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<RootState>> roots_;  // by tenant and path
  std::optional<IndexProgress> current_;
  bool stop_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;  // started by the first job, under mu_
};

}  // namespace vx::filra
