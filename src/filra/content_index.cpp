#include "filra/content_index.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "auth/auth.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/write_scope.hpp"
#include "filra/disks.hpp"
#include "filra/errors.hpp"
#include "filra/paths.hpp"
#include "filra/root_watch.hpp"
#include "filra/roots.hpp"
#include "filra/scan.hpp"
#include "filra/store/index.hpp"
#include "filra/store/moves.hpp"
#include "filra/store/roots.hpp"
#include "filra/store/settings.hpp"
#include "filra/store/texts.hpp"
#include "filra/text_decode.hpp"
#include "filra/walk.hpp"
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
  VX_TRY_AS(auto conn, ctx.conn(), from_app<FilraError>);
  VX_TRY(auto scope, from_app<FilraError>(db::WriteScope::open(conn.connection())));
  for (const auto& [c, o] : batch) {
    const std::string& body = o.status == Outcome::Indexed ? o.text : std::string();
    VX_CHECK(write_file_text(conn, c->id, body));
    const std::optional<std::string> reason =
        o.reason.empty() ? std::nullopt : std::optional<std::string>(o.reason.substr(0, 500));
    const TextStamp stamp{static_cast<std::int64_t>(c->st.st_size),
                          epoch_ms_from_timespec(c->st.st_mtim.tv_sec, c->st.st_mtim.tv_nsec),
                          static_cast<std::int64_t>(c->st.st_dev),
                          static_cast<std::int64_t>(c->st.st_ino),
                          status_text(o.status),
                          reason,
                          static_cast<std::int64_t>(body.size())};
    VX_CHECK(write_text_stamp(conn, c->id, stamp, now_epoch_ms()));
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
  if (e == "html" || e == "htm" || e == "xhtml" || e == "rtf" || e == "epub") return ContentKind::Markup;
  if (e == "eml") return ContentKind::Mail;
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
  return index_open_folder_contents(ctx, dir.get(), folder, places, child, until, keep_going, report);
}

Result<IndexProgress> index_open_folder_contents(const TenantContext& ctx, int dirfd, const std::string& folder,
                                                 const ProtectedPlaces& places, TextChild& child,
                                                 Clock::time_point until, const std::function<bool()>& keep_going,
                                                 const std::function<void(const IndexProgress&)>& report) {
  IndexProgress progress;
  progress.folder = folder;
  if (!is_posix_path(folder)) return progress;
  struct Dir {
    int fd;
    int get() const { return fd; }
  } dir{dirfd};

  std::vector<Candidate> todo;
  {
    VX_TRY_AS(auto conn, ctx.conn(), from_app<FilraError>);
    const std::size_t cut = descendant_pattern(folder).prefix.size();
    VX_CHECK(each_text_candidate(conn, folder, [&](TextCandidate&& r) {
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
  // The watches end first (each joins its thread, which may be queueing a change).
  decltype(roots_) roots;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    roots.swap(roots_);
  }
  roots.clear();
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
      if (!job.root.empty()) same->root = std::move(job.root);
      same->depth = std::max(same->depth, job.depth);
      same->gone = same->gone && job.gone;
    } else {
      jobs_.push_back(std::move(job));
    }
    // The reading thread starts with the first folder to read: an application nobody has used yet
    // runs none. It lowers its own priority, which the children it starts would take on if it
    // made the process's child spawner: that is made here first, with this thread's.
    if (!thread_.joinable() && !stop_) {
      platform::start_child_spawner();
      thread_ = std::thread([this] { run(); });
    }
  }
  cv_.notify_all();
}

void ContentIndexer::folder_scanned(const TenantContext& ctx, const std::string& folder) {
  enqueue(Job{ctx, folder, false, Clock::now(), {}, 0, false});
}

void ContentIndexer::folder_changed(const std::string& folder) {
  if (!holder_) return;
  auto ctx = holder_->current();
  if (!ctx) return;  // no session: nothing to record it for
  enqueue(Job{std::move(*ctx), folder, true, Clock::now() + options_.quiet, {}, 0, false});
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
  if (!job.root.empty()) {
    walk(job, places);
    return;
  }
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

// ---- folders indexed with everything below them --------------------------------------------

struct ContentIndexer::RootState {
  std::string path;
  bool cross_mounts = false;
  bool paused = false;
  bool removed = false;
  bool walking = false;
  std::int64_t folders_done = 0;
  std::int64_t files_seen = 0;
  std::int64_t files_read = 0;
  std::shared_ptr<RootWatch> watch;  // made by the first walk; never dropped with mu_ held
  bool watch_limited = false;
  std::optional<std::string> message;
};

namespace {

constexpr std::string_view kWatchLimited =
    "Trop de dossiers pour les surveiller tous : les changements sont relus toutes les {} minutes.";
constexpr std::string_view kRootMissing = "Ce dossier est introuvable ou illisible.";

std::pair<std::string, std::string> root_key(const TenantContext& ctx, const std::string& path) {
  return {ctx.tenant_hex(), path};
}

// The path of `folder` below `root`, "" for the root itself; none when it is not below it.
std::optional<std::string> relative_to(const std::string& root, const std::string& folder) {
  if (folder == root) return std::string();
  const std::string prefix = root == "/" ? root : root + "/";
  if (folder.size() <= prefix.size() || folder.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return folder.substr(prefix.size());
}

IndexExclusions read_index_exclusions(TenantScopedConn& conn) {
  auto stored = read_setting(conn, kIndexExclusions);
  if (!stored || !*stored) return default_index_exclusions();
  auto parsed = parse_setting<IndexExclusions>(**stored);
  return parsed ? *parsed : default_index_exclusions();
}

}  // namespace

std::shared_ptr<ContentIndexer::RootState> ContentIndexer::root_state(const TenantContext& ctx,
                                                                      const std::string& path) const {
  auto it = roots_.find(root_key(ctx, path));
  return it == roots_.end() ? nullptr : it->second;
}

void ContentIndexer::root_added(const TenantContext& ctx, const IndexRoot& root) {
  {
    std::lock_guard lock(mu_);
    auto& slot = roots_[root_key(ctx, root.path)];
    if (!slot) slot = std::make_shared<RootState>();
    slot->path = root.path;
    slot->cross_mounts = root.cross_mounts;
    slot->paused = root.paused;
    slot->removed = false;
    if (root.paused) return;
  }
  enqueue(Job{ctx, root.path, false, Clock::now(), root.path, kMaxWalkDepth, false});
}

void ContentIndexer::roots_known(const TenantContext& ctx, const std::vector<IndexRoot>& roots) {
  for (const auto& r : roots) {
    bool known = false;
    {
      std::lock_guard lock(mu_);
      known = root_state(ctx, r.path) != nullptr;
    }
    if (!known) root_added(ctx, r);
  }
}

void ContentIndexer::root_removed(const TenantContext& ctx, const std::string& path) {
  std::shared_ptr<RootState> gone;
  {
    std::lock_guard lock(mu_);
    auto it = roots_.find(root_key(ctx, path));
    if (it == roots_.end()) return;
    gone = std::move(it->second);
    roots_.erase(it);
    gone->removed = true;
    std::erase_if(jobs_, [&](const Job& j) { return j.root == path && j.ctx.tenant_id == ctx.tenant_id; });
  }
  // Dropped here, without the lock: its watch joins its thread, which may be queueing a change.
  if (gone) {
    std::shared_ptr<RootWatch> watch;
    {
      std::lock_guard lock(mu_);
      watch = std::move(gone->watch);
    }
    watch.reset();
  }
}

void ContentIndexer::root_paused(const TenantContext& ctx, const IndexRoot& root, bool paused) {
  {
    std::lock_guard lock(mu_);
    auto state = root_state(ctx, root.path);
    if (state) state->paused = paused;
    if (paused) {
      std::erase_if(jobs_, [&](const Job& j) { return j.root == root.path && j.ctx.tenant_id == ctx.tenant_id; });
      return;
    }
  }
  IndexRoot resumed = root;
  resumed.paused = false;
  root_added(ctx, resumed);
}

void ContentIndexer::live_state(const TenantContext& ctx, IndexRoot& root) const {
  std::lock_guard lock(mu_);
  auto state = root_state(ctx, root.path);
  const bool queued = std::any_of(jobs_.begin(), jobs_.end(), [&](const Job& j) {
    return j.root == root.path && j.ctx.tenant_id == ctx.tenant_id && j.due <= Clock::now() + options_.quiet;
  });
  root.state = root.paused ? "paused" : "idle";
  if (!state) return;
  root.folders_done = state->folders_done;
  root.files_seen = state->files_seen;
  root.files_read = state->files_read;
  root.watch_limited = state->watch_limited;
  root.message = state->message;
  if (state->paused) root.state = "paused";
  else if (state->walking) root.state = "walking";
  else if (queued) root.state = "queued";
}

void ContentIndexer::root_change(const TenantContext& ctx, const std::string& root, const RootChange& change) {
  const auto due = Clock::now() + options_.quiet;
  switch (change.kind) {
    case RootChange::Files: enqueue(Job{ctx, change.folder, false, due, root, 0, false}); break;
    case RootChange::NewFolder:
      enqueue(Job{ctx, join_child(change.folder, change.name), false, due, root, kMaxWalkDepth, false});
      break;
    case RootChange::FolderGone: {
      enqueue(Job{ctx, join_child(change.folder, change.name), false, due, root, 0, true});
      break;
    }
    case RootChange::Lost: enqueue(Job{ctx, root, false, due, root, kMaxWalkDepth, false}); break;
  }
}

void ContentIndexer::walk(const Job& job, const ProtectedPlaces& places) {
  std::shared_ptr<RootState> state;
  {
    std::lock_guard lock(mu_);
    state = root_state(job.ctx, job.root);
    if (!state || state->paused || state->removed) return;
  }
  const auto rel = relative_to(job.root, job.folder);
  if (!rel) return;
  const bool whole = rel->empty() && job.depth >= kMaxWalkDepth;
  if (job.gone) {
    // The sub-folder went: its rows with it, unless it is back already.
    UniqueFd root_fd(::open(job.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_fd && open_below(root_fd.get(), *rel, state->cross_mounts)) return;
    auto conn = job.ctx.conn();
    if (!conn) return;
    if (auto d = delete_index_rows(*conn, job.folder, false); !d) {
      spdlog::warn("filra: lignes de {} non retirées : {}", job.folder, d.error().message);
    }
    return;
  }
  auto keep_going = [&] {
    if (stopping_ || !holder_) return false;
    auto now = holder_->current();
    if (!now || now->tenant_id != job.ctx.tenant_id) return false;
    std::lock_guard lock(mu_);
    return !state->paused && !state->removed;
  };
  auto set_message = [&](std::optional<std::string> m) {
    std::lock_guard lock(mu_);
    state->message = std::move(m);
  };

  UniqueFd root_fd(::open(job.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) {
    set_message(std::string(kRootMissing));
    return;
  }
  UniqueFd start = open_below(root_fd.get(), *rel, state->cross_mounts);
  if (!start) return;  // gone, or reached through a link or a mount since
  IndexExclusions exclusions;
  std::optional<Exclusions> ex;
  {
    auto conn = job.ctx.conn();
    if (!conn) return;
    exclusions = read_index_exclusions(*conn);
    auto patterns = read_excluded_patterns(*conn);
    if (!patterns) return;
    ex.emplace(*patterns);
  }
  WalkRules rules;
  rules.exclusions = WalkExclusions(exclusions);
  rules.cross_mounts = state->cross_mounts;
  rules.places = &places;
  // A folder the watch reports is judged as the walk judges it, each part of its path.
  if (!rel->empty()) {
    std::string at = job.root;
    for (std::size_t i = 0; i <= rel->size();) {
      std::size_t j = rel->find('/', i);
      if (j == std::string::npos) j = rel->size();
      const std::string part = rel->substr(i, j - i);
      at = join_child(at, part);
      if (rules.exclusions.excludes_folder(part, at)) return;
      i = j + 1;
    }
  }
  const auto mounts = shown_mount_points(default_disk_sources());

  {
    std::lock_guard lock(mu_);
    state->walking = true;
    if (whole) {
      state->folders_done = 0;
      state->files_seen = 0;
      state->files_read = 0;
    }
  }
  std::shared_ptr<RootWatch> watch;
  {
    std::lock_guard lock(mu_);
    watch = state->watch;
  }
  if (!watch) {
    auto w =
        RootWatch::create([this, ctx = job.ctx, root = job.root](const RootChange& c) { root_change(ctx, root, c); },
                          options_.max_watches);
    if (w) {
      watch = std::move(*w);
      std::lock_guard lock(mu_);
      if (!state->removed) state->watch = watch;
    }
  }
  std::unordered_set<std::string> seen;
  auto visit = [&](WalkedFolder& f) {
    const std::string& path = f.listing.canonical_path;
    if (whole) seen.insert(path);
    {
      auto c = job.ctx.conn();
      if (!c) return false;
      if (auto rec = record_listing(*c, f.listing, *ex, mounts); !rec) {
        spdlog::warn("filra: {} non enregistré : {}", path, rec.error().message);
        return true;
      }
    }
    if (watch && !watch->add(f.fd, path)) {
      std::lock_guard lock(mu_);
      state->watch_limited = watch->limited();
    }
    std::int64_t files = 0;
    for (const auto& item : f.listing.items) files += item.kind == EntryKind::File ? 1 : 0;
    {
      std::lock_guard lock(mu_);
      state->files_seen += files;
    }
    std::int64_t read_before = 0;
    auto report = [&](const IndexProgress& p) {
      std::lock_guard lock(mu_);
      current_ = p;
      state->files_read += p.done - read_before;
      read_before = p.done;
    };
    auto r = index_open_folder_contents(job.ctx, f.fd, path, places, child_, Clock::now() + options_.budget, keep_going,
                                        report);
    if (!r) spdlog::warn("filra: lecture du contenu de {} interrompue : {}", path, r.error().message);
    std::lock_guard lock(mu_);
    ++state->folders_done;
    return true;
  };
  auto walked = walk_tree(start.get(), job.folder, rules, visit, keep_going, job.depth);
  bool limited = false;
  {
    std::lock_guard lock(mu_);
    state->walking = false;
    limited = state->watch_limited;
    state->message = limited
                         ? std::optional<std::string>(fmt::format(
                               fmt::runtime(kWatchLimited), std::max<std::int64_t>(1, options_.rescan.count() / 60000)))
                         : std::nullopt;
  }
  if (!walked) {
    spdlog::warn("filra: parcours de {} impossible : {}", job.folder, walked.error().message);
    set_message(std::string(kRootMissing));
    return;
  }
  if (whole && !walked->stopped) {
    // What the walk did not reach any more (gone, or excluded since) leaves the index.
    auto c = job.ctx.conn();
    if (c) {
      std::vector<std::string> stale;
      (void)each_folder_path(*c, [&](std::string&& p) {
        if (relative_to(job.root, p) && !seen.contains(p)) stale.push_back(std::move(p));
      });
      for (const auto& p : stale) (void)delete_index_rows(*c, p, false);
      (void)set_index_root_walked(*c, job.root, walked->folders, walked->files, now_epoch_ms());
    }
  }
  spdlog::info("filra: {} parcouru : {} dossier(s), {} fichier(s), {} montage(s) et {} lien(s) laissés", job.folder,
               walked->folders, walked->files, walked->mounts_left, walked->links_left);
  // Too large to watch whole: walked again from time to time.
  if (limited && whole)
    enqueue(Job{job.ctx, job.root, false, Clock::now() + options_.rescan, job.root, kMaxWalkDepth, false});
}

VX_STATES(filra_content_index) {
  auto holder = start.states.get<TenantContextHolder>();
  auto indexer = std::make_shared<ContentIndexer>(holder, start.states.get<StorageState>(), start.app);
  start.states.manage(indexer);
  // The folders to index are walked and watched from the opening of the session, not from the
  // first look at them.
  if (auto auth = start.states.get<AuthState>(); auth && holder) {
    auth->login_hooks().subscribe([holder, weak = std::weak_ptr<ContentIndexer>(indexer)] {
      auto ix = weak.lock();
      auto ctx = holder->current();
      if (!ix || !ctx) return;
      if (auto roots = list_roots(*ctx, ix.get()); !roots) {
        spdlog::warn("filra: dossiers indexés non repris à l'ouverture de la session : {}", roots.error().message);
      }
    });
  }
}

}  // namespace vx::filra
