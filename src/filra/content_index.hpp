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

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/protect.hpp"
#include "filra/records.hpp"
#include "filra/text_child.hpp"
#include "ipc/call.hpp"
#include "platform/storage_state.hpp"

namespace vx::filra {

inline constexpr std::uint64_t kMaxContentFileBytes = 52'428'800;
inline constexpr std::size_t kMaxIndexedTextBytes = 1 << 20;
inline constexpr std::string_view kIndexProgressEvent = "filra:index:progress";

enum class ContentKind { None, Plain, Pdf, Office };

// By the extension (lower case, no dot): txt, text, md, markdown, csv, log; pdf; docx, xlsx,
// pptx, odt, ods, odp.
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

struct ContentIndexerOptions {
  TextChildOptions child;
  std::chrono::milliseconds budget{std::chrono::minutes(5)};  // per folder
  std::chrono::milliseconds quiet{400};                       // after the watch's last change
  bool low_priority = true;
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

 private:
  struct Job {
    TenantContext ctx;
    std::string folder;
    bool relist = false;
    std::chrono::steady_clock::time_point due;
  };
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
  std::optional<IndexProgress> current_;
  bool stop_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;  // started by the first job, under mu_
};

}  // namespace vx::filra
