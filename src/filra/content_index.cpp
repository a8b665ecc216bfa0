#include "filra/content_index.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/clock.hpp"
#include "db/write_scope.hpp"
#include "filra/disks.hpp"
#include "filra/errors.hpp"
#include "filra/paths.hpp"
#include "filra/scan.hpp"
#include "filra/store/settings.hpp"
#include "filra/store/texts.hpp"
#include "filra/text_decode.hpp"
#include "ipc/state_registry.hpp"

namespace vx::filra {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Candidate {
  db::Blob id;
  std::string path;
  std::string name;
  ContentKind kind = ContentKind::None;
  std::string ext;
  struct stat st{};
  bool owned = false;  // a second name of one of the application's own files: never read
};

struct Outcome {
  enum Status { Indexed, Skipped, Failed } status = Indexed;
  std::string text;
  std::string reason;
};

std::string_view status_text(Outcome::Status s) {
  switch (s) {
    case Outcome::Indexed: return "indexed";
    case Outcome::Skipped: return "skipped";
    case Outcome::Failed: return "failed";
  }
  return "failed";
}

std::string_view cut_text(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

Outcome plain_text(int fd, const struct stat& st) {
  // The start of the file is enough: the text kept is at most kMaxIndexedTextBytes.
  const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kMaxIndexedTextBytes + 4);
  std::string bytes(want, '\0');
  std::size_t got = 0;
  while (got < want) {
    const ssize_t k = ::pread(fd, bytes.data() + got, want - got, static_cast<off_t>(got));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return {Outcome::Failed, {}, std::string("read failed: ") + std::strerror(errno)};
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  bytes.resize(got);
  auto decoded = decode_plain_text(bytes, static_cast<std::uint64_t>(st.st_size) > got);
  if (!decoded) return {Outcome::Skipped, {}, "not text (it holds NUL bytes)"};
  return {Outcome::Indexed, std::string(cut_text(decoded->text, kMaxIndexedTextBytes)), {}};
}

// Reads one file, opened relative to its folder and never through a link; the file opened must be
// the one that was looked at.
Outcome read_one(int dirfd, const Candidate& c, TextChild& child) {
  if (c.owned) return {Outcome::Skipped, {}, "a second name of one of the application's own files"};
  if (static_cast<std::uint64_t>(c.st.st_size) > kMaxContentFileBytes) {
    return {Outcome::Skipped, {}, fmt::format("larger than 50 MiB ({} bytes)", c.st.st_size)};
  }
  platform::UniqueFd fd(::openat(dirfd, c.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return {Outcome::Failed, {}, std::string("open failed: ") + std::strerror(errno)};
  struct stat now{};
  if (::fstat(fd.get(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != c.st.st_ino || now.st_dev != c.st.st_dev) {
    return {Outcome::Failed, {}, "the file changed while it was opened"};
  }
  if (now.st_size == 0) return {Outcome::Indexed, {}, {}};
  if (c.kind == ContentKind::Plain) return plain_text(fd.get(), now);
  auto r = child.extract(fd.get(), c.kind == ContentKind::Pdf ? std::string_view("pdf") : std::string_view(c.ext),
                         kMaxIndexedTextBytes);
  if (!r.ok) return {Outcome::Failed, {}, std::move(r.reason)};
  return {Outcome::Indexed, std::move(r.text), {}};
}

constexpr std::size_t kStoreBatchFiles = 64;
constexpr std::size_t kStoreBatchBytes = 4 << 20;
constexpr auto kStoreBatchTime = std::chrono::milliseconds(250);

struct Read {
  const Candidate* c;
  Outcome o;
};

// Stores what was read of several files in one transaction: one commit per file made the full-text
// table's segments, and the commits, cost more than the reading.
Result<void> store(const TenantContext& ctx, const std::vector<Read>& batch) {
  if (batch.empty()) return {};
  auto conn = ctx.conn();
  if (!conn) return std::unexpected(from_app<FilraError>(conn.error()));
  VX_TRY(auto scope, from_app<FilraError>(db::WriteScope::open(conn->connection())));
  for (const auto& [c, o] : batch) {
    const std::string& body = o.status == Outcome::Indexed ? o.text : std::string();
    VX_CHECK(write_file_text(*conn, c->id, body));
    const std::optional<std::string> reason =
        o.reason.empty() ? std::nullopt : std::optional<std::string>(o.reason.substr(0, 500));
    const TextStamp stamp{static_cast<std::int64_t>(c->st.st_size),
                          epoch_ms_from_timespec(c->st.st_mtim.tv_sec, c->st.st_mtim.tv_nsec),
                          static_cast<std::int64_t>(c->st.st_dev),
                          static_cast<std::int64_t>(c->st.st_ino),
                          status_text(o.status),
                          reason,
                          static_cast<std::int64_t>(body.size())};
    VX_CHECK(write_text_stamp(*conn, c->id, stamp, now_epoch_ms()));
  }
  return from_app<FilraError>(scope.commit());
}

void lower_own_priority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, 19);
  // The idle disk class: the disk serves this thread when nothing else asks.
  constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
  (void)::syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(tid), kClassIdle << kClassShift);
}

}  // namespace

ContentKind content_kind_of(const std::optional<std::string>& ext) {
  if (!ext) return ContentKind::None;
  const std::string& e = *ext;
  if (e == "txt" || e == "text" || e == "md" || e == "markdown" || e == "csv" || e == "log") return ContentKind::Plain;
  if (e == "pdf") return ContentKind::Pdf;
  if (e == "docx" || e == "xlsx" || e == "pptx" || e == "odt" || e == "ods" || e == "odp") return ContentKind::Office;
  return ContentKind::None;
}

Result<IndexProgress> index_folder_contents(const TenantContext& ctx, const std::string& folder,
                                            const ProtectedPlaces& places, TextChild& child, Clock::time_point until,
                                            const std::function<bool()>& keep_going,
                                            const std::function<void(const IndexProgress&)>& report) {
  IndexProgress progress;
  progress.folder = folder;
  if (!is_posix_path(folder)) return progress;
  // The folder itself, opened once and judged: nothing is read below the application's folders.
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return progress;  // gone since the scan: its rows go at its next one
  VX_CHECK(check_open_not_owned(dir.get(), folder, places));

  std::vector<Candidate> todo;
  {
    auto conn = ctx.conn();
    if (!conn) return std::unexpected(from_app<FilraError>(conn.error()));
    const std::size_t cut = descendant_pattern(folder).prefix.size();
    VX_CHECK(each_text_candidate(*conn, folder, [&](TextCandidate&& r) {
      Candidate c;
      c.path = std::move(r.path);
      const std::string_view rest = std::string_view(c.path).substr(cut);
      if (rest.empty() || rest.find('/') != std::string_view::npos) return;  // below a subfolder
      // A name shown with U+FFFD may stand for another on disk: never read in its place.
      if (rest.find(kReplacement) != std::string_view::npos) return;
      c.kind = content_kind_of(r.ext);
      if (c.kind == ContentKind::None) return;
      c.ext = r.ext.value_or("");
      c.name = std::string(rest);
      if (::fstatat(dir.get(), c.name.c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(c.st.st_mode)) return;
      // A second name of one of the application's files is never read; it is recorded as skipped,
      // with no text, at every visit, so whatever an earlier reading kept of it goes.
      c.owned = is_owned_file(places, FileId{c.st.st_dev, c.st.st_ino});
      const bool unchanged = r.size && *r.size == static_cast<std::int64_t>(c.st.st_size) &&
                             r.mtime == epoch_ms_from_timespec(c.st.st_mtim.tv_sec, c.st.st_mtim.tv_nsec) &&
                             r.dev == static_cast<std::int64_t>(c.st.st_dev) &&
                             r.ino == static_cast<std::int64_t>(c.st.st_ino);
      if (unchanged && !c.owned) return;
      c.id = std::move(r.id);
      todo.push_back(std::move(c));
    }));
  }
  progress.total = static_cast<std::int64_t>(todo.size());
  if (report) report(progress);
  // What was read goes in by batches: a few dozen files, a few MiB of text or a quarter of a
  // second of reading, whichever comes first, so that a search soon finds what was read.
  std::vector<Read> batch;
  std::size_t batch_bytes = 0;
  Clock::time_point batch_since{};
  auto flush = [&]() -> Result<void> {
    VX_CHECK(store(ctx, batch));
    progress.done += static_cast<std::int64_t>(batch.size());
    batch.clear();
    batch_bytes = 0;
    if (report) report(progress);
    return {};
  };
  for (const Candidate& c : todo) {
    if (keep_going && !keep_going()) break;
    if (Clock::now() >= until) {
      progress.out_of_time = true;
      spdlog::info("filra: temps imparti épuisé dans {}, {} fichier(s) lu(s) à la prochaine visite", folder,
                   progress.total - progress.done - static_cast<std::int64_t>(batch.size()));
      break;
    }
    Outcome o = read_one(dir.get(), c, child);
    if (o.reason == "stopped") break;
    switch (o.status) {
      case Outcome::Indexed: ++progress.indexed; break;
      case Outcome::Skipped:
        ++progress.skipped;
        spdlog::info("filra: contenu de {} non lu : {}", c.path, o.reason);
        break;
      case Outcome::Failed:
        ++progress.failed;
        spdlog::warn("filra: contenu de {} ignoré : {}", c.path, o.reason);
        break;
    }
    if (batch.empty()) batch_since = Clock::now();
    batch_bytes += o.text.size();
    batch.push_back(Read{&c, std::move(o)});
    if (batch.size() >= kStoreBatchFiles || batch_bytes >= kStoreBatchBytes ||
        Clock::now() - batch_since >= kStoreBatchTime) {
      VX_CHECK(flush());
    }
  }
  if (!batch.empty()) VX_CHECK(flush());
  return progress;
}

ContentIndexer::ContentIndexer(std::shared_ptr<TenantContextHolder> holder, std::shared_ptr<StorageState> storage,
                               std::shared_ptr<AppHandle> app, ContentIndexerOptions options)
    : holder_(std::move(holder)),
      storage_(std::move(storage)),
      app_(std::move(app)),
      options_(std::move(options)),
      child_(options_.child) {}

ContentIndexer::~ContentIndexer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  stopping_ = true;
  child_.cancel();
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ContentIndexer::enqueue(Job job) {
  {
    std::lock_guard lock(mu_);
    auto same = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) {
      return j.folder == job.folder && j.ctx.tenant_id == job.ctx.tenant_id;
    });
    if (same != jobs_.end()) {
      same->relist = same->relist || job.relist;
      same->due = std::max(same->due, job.due);
      same->ctx = std::move(job.ctx);
    } else {
      jobs_.push_back(std::move(job));
    }
    // The reading thread starts with the first folder to read: an application nobody has used yet
    // runs none.
    if (!thread_.joinable() && !stop_) thread_ = std::thread([this] { run(); });
  }
  cv_.notify_all();
}

void ContentIndexer::folder_scanned(const TenantContext& ctx, const std::string& folder) {
  enqueue(Job{ctx, folder, false, Clock::now()});
}

void ContentIndexer::folder_changed(const std::string& folder) {
  if (!holder_) return;
  auto ctx = holder_->current();
  if (!ctx) return;  // no session: nothing to record it for
  enqueue(Job{std::move(*ctx), folder, true, Clock::now() + options_.quiet});
}

IndexStatus ContentIndexer::status() const {
  std::lock_guard lock(mu_);
  IndexStatus s;
  s.busy = current_.has_value() || !jobs_.empty();
  s.queued = static_cast<std::int64_t>(jobs_.size());
  if (current_) {
    s.folder = current_->folder;
    s.done = current_->done;
    s.total = current_->total;
  }
  return s;
}

void ContentIndexer::emit(const IndexProgress& p, std::string_view state) {
  if (!app_) return;
  (void)app_->emit(kIndexProgressEvent, Json{{"folder", p.folder},
                                             {"total", p.total},
                                             {"done", p.done},
                                             {"indexed", p.indexed},
                                             {"skipped", p.skipped},
                                             {"failed", p.failed},
                                             {"state", state}});
}

void ContentIndexer::run() {
  if (options_.low_priority) lower_own_priority();
  std::unique_lock lock(mu_);
  for (;;) {
    if (stop_) return;
    if (jobs_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto next = std::min_element(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) { return a.due < b.due; });
    if (next->due > Clock::now()) {
      cv_.wait_until(lock, next->due);
      continue;
    }
    Job job = std::move(*next);
    jobs_.erase(next);
    current_ = IndexProgress{job.folder};
    lock.unlock();
    work(job);
    lock.lock();
    current_.reset();
  }
}

void ContentIndexer::work(const Job& job) {
  const ProtectedPlaces places = storage_ ? protected_places(*storage_) : ProtectedPlaces{};
  // Only for the session that asked: a job of a session that ended since is dropped.
  auto same_session = [&] {
    if (stopping_ || !holder_) return false;
    auto now = holder_->current();
    return now && now->tenant_id == job.ctx.tenant_id;
  };
  if (!same_session()) return;
  std::string folder = job.folder;
  if (job.relist) {
    auto listing = list_folder(job.folder, &places);
    if (!listing) return;
    auto conn = job.ctx.conn();
    if (!conn) return;
    auto patterns = read_excluded_patterns(*conn);
    if (!patterns) return;
    if (auto rec = record_listing(*conn, *listing, Exclusions(*patterns), shown_mount_points(default_disk_sources()));
        !rec) {
      spdlog::warn("filra: {} non enregistré après un changement : {}", job.folder, rec.error().message);
      return;
    }
    folder = listing->canonical_path;
  }
  auto last_emit = Clock::now() - std::chrono::seconds(1);
  auto report = [&](const IndexProgress& p) {
    {
      std::lock_guard lock(mu_);
      current_ = p;
    }
    if (p.total > 0 && Clock::now() - last_emit >= std::chrono::milliseconds(250)) {
      last_emit = Clock::now();
      emit(p, "running");
    }
  };
  auto r = index_folder_contents(job.ctx, folder, places, child_, Clock::now() + options_.budget, same_session, report);
  if (!r) {
    spdlog::warn("filra: lecture du contenu de {} interrompue : {}", folder, r.error().message);
    return;
  }
  if (r->total > 0) emit(*r, r->out_of_time ? "out_of_time" : (r->done < r->total ? "stopped" : "done"));
}

VX_STATES(filra_content_index) {
  start.states.manage(std::make_shared<ContentIndexer>(start.states.get<TenantContextHolder>(),
                                                       start.states.get<StorageState>(), start.app));
}

}  // namespace vx::filra
