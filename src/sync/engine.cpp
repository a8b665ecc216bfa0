// One round of sync, setting an account up, joining a machine: the order of the steps is what
// makes a crash harmless (docs/sync.md). A segment is sealed and kept in the database before it
// is sent, so a retry sends the same bytes under the same name; the outbox is emptied only after
// the head naming the segment is replaced; a remote segment's rows and the record that it was
// applied commit together.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/random.hpp"
#include "db/sqlite.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"
#include "sync/chunks.hpp"
#include "sync/sealed.hpp"
#include "sync/store/rows.hpp"
#include "sync/store/schema.hpp"
#include "sync/store/state.hpp"
#include "sync/sync.hpp"

namespace vx::sync {

namespace {

constexpr std::size_t kMaxHeadBytes = 1 << 20;
constexpr std::size_t kMaxSegmentBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxListing = 1'000'000;
constexpr std::int64_t kRowsPerSegment = 2000;
// A backlog of more rows than this that is half or more of what this database holds goes as one
// snapshot (push_backlog_as_snapshot).
constexpr std::int64_t kSnapshotBacklog = 1000;
// A device writes a new snapshot after this many segments of its own; a reader this far behind
// the newest snapshot takes it instead of the segments.
constexpr std::int64_t kSnapshotEvery = 64;
// A device looks for files of its own to remove every this many segments.
constexpr std::int64_t kPruneEvery = 16;

// A file this device wrote aside and never gave its name (a crash mid-write) is swept once it is
// this old: no write of its own can still be under way by then, whatever the target's clock says.
constexpr auto kPartsLeftFor = std::chrono::hours(6);

std::mutex& round_mutex() {
  static std::mutex m;
  return m;
}

SyncError db_error(const AppError& e) { return SyncError::database(e.display()); }

template <class T>
Expected<T, SyncError> on_db(Expected<T, AppError> r) {
  VX_CHECK_AS(r, db_error);
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

std::string_view target_kind_name(TargetErrorKind k) {
  switch (k) {
    case TargetErrorKind::unreachable: return "unreachable";
    case TargetErrorKind::auth: return "auth";
    case TargetErrorKind::refused: return "refused";
    case TargetErrorKind::full: return "full";
    case TargetErrorKind::not_found: return "not_found";
    case TargetErrorKind::exists: return "exists";
    case TargetErrorKind::garbage: return "garbage";
    case TargetErrorKind::too_large: return "too_large";
    case TargetErrorKind::timeout: return "timeout";
  }
  return "garbage";
}

SyncError target_error(const TargetError& e) {
  return SyncError::text(SyncError::Kind::Target, fmt::format("{}: {}", target_kind_name(e.kind), e.detail));
}

std::string this_machine_name() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "appareil";
}

std::int64_t int_member(const Json& j, std::string_view key, std::int64_t fallback = -1) {
  auto it = j.find(std::string(key));
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}
std::string text_member(const Json& j, std::string_view key) {
  auto it = j.find(std::string(key));
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The account id `account/info` holds, or empty when it does not open with `key` or is not readable.
std::string account_in(const Key32& key, std::string_view bytes) {
  auto plain = open_sealed(key, "", kAccountInfoName, bytes);
  if (!plain) return {};
  auto j = parse_json(*plain);
  return j && j->is_object() ? text_member(*j, "account") : std::string();
}

struct Head {
  std::string device;
  std::int64_t seq = 0;
  std::string chain;
  std::string name;
  std::string snapshot;
  std::int64_t snapshot_total = 0;
  // What the device has applied of each other device; none in a head of a version that did not
  // say, whose reader is then taken to need every file.
  std::optional<std::map<std::string, std::int64_t>> applied;
};

// Everything one round works with.
struct Round {
  const TenantContext& ctx;
  const Key32& key;
  Target& target;
  const ProgressFn& progress;
  TenantScopedConn conn;
  ClockRow clock;
  DeviceId self{};
  std::vector<TableShape> shapes;
  RunReport report;
  std::map<std::string, std::string> names;

  void tell(std::string_view phase, std::size_t done, std::size_t total) const {
    if (progress) progress(Progress{phase, done, total});
  }
  void refuse(Refusal r, std::string name) { report.refused.push_back(RefusedFile{r, std::move(name)}); }
};

Expected<std::map<std::string, Applied>, SyncError> applied_map(Round& r) {
  VX_TRY(auto rows, on_db(read_applied(r.conn)));
  std::map<std::string, Applied> out;
  for (auto& a : rows) out[a.device] = std::move(a);
  return out;
}

struct Opened {
  blake3::Digest digest;  // of the sealed bytes, for the chain
  Json json;
};

// The file read, opened and parsed; nothing, with the refusal recorded, for a file refused, and
// nothing for one that is gone (recorded as missing when `report_missing`).
Expected<std::optional<Opened>, SyncError> fetch(Round& r, const std::string& name, std::size_t max_bytes,
                                                 bool report_missing) {
  auto bytes = r.target.get(name, max_bytes);
  if (!bytes) {
    if (bytes.error().kind != TargetErrorKind::not_found) return std::unexpected(target_error(bytes.error()));
    if (report_missing) r.refuse(Refusal::missing, name);
    return std::optional<Opened>{};
  }
  blake3::Digest digest{};
  auto plain = open_sealed(r.key, r.ctx.tenant_hex(), name, *bytes, digest);
  bytes = std::string();
  if (!plain) {
    r.refuse(plain.error(), name);
    return std::optional<Opened>{};
  }
  auto j = parse_json(*plain);
  if (!j || !j->is_object()) {
    r.refuse(Refusal::malformed, name);
    return std::optional<Opened>{};
  }
  return std::optional<Opened>(Opened{digest, std::move(*j)});
}

MergeContext merge_context(const Round& r, const std::map<std::string, Applied>& applied) {
  MergeContext m;
  m.self = r.clock.device;
  m.self_name = r.clock.device_name;
  m.names = r.names;
  for (const auto& [dev, a] : applied) m.seen[dev] = a.hlc_seen;
  return m;
}

// Merges `rows` and records what they came from, in one applying transaction.
Expected<void, SyncError> apply_rows(Round& r, const Json& rows, const std::vector<Applied>& moves,
                                     std::string_view file_name) {
  if (!rows.is_array()) {
    r.refuse(Refusal::malformed, std::string(file_name));
    return {};
  }
  VX_TRY(auto applied, applied_map(r));
  const MergeContext mc = merge_context(r, applied);
  VX_TRY(auto scope, on_db(db::WriteScope::open(r.conn.connection())));
  VX_CHECK(on_db(begin_applying(r.conn)));
  std::size_t changed = 0, conflicts = 0;
  std::int64_t max_hlc = 0;
  std::map<std::string, std::int64_t> clocks;
  auto merged = merge_rows(r.conn, r.shapes, rows, mc, [&](const MergeOutcome& out) {
    changed += out.changed ? 1 : 0;
    conflicts += out.conflicts;
    max_hlc = std::max(max_hlc, out.max_hlc);
    for (const auto& [dev, h] : out.clocks) clocks[dev] = std::max(clocks[dev], h);
  });
  if (!merged) {
    if (merged.error().kind == AppError::Kind::InvalidInput) {
      // Nothing of the file is kept: the scope rolls back.
      r.refuse(Refusal::malformed, std::string(file_name));
      return {};
    }
    return std::unexpected(db_error(merged.error()));
  }
  for (const auto& [dev, h] : clocks)
    if (dev != r.clock.device && !dev.empty()) VX_CHECK(on_db(raise_seen(r.conn, dev, h)));
  for (const auto& a : moves) VX_CHECK(on_db(write_applied(r.conn, a)));
  VX_CHECK(on_db(observe_clock(r.conn, max_hlc)));
  VX_CHECK(on_db(end_applying(r.conn)));
  VX_CHECK(on_db(scope.commit()));
  r.report.rows_applied += changed;
  r.report.conflicts += conflicts;
  ++r.report.files_applied;
  return {};
}

Expected<std::vector<Head>, SyncError> read_heads(Round& r, const std::map<std::string, Applied>& applied) {
  VX_TRY_AS(auto names, r.target.list("heads", 100000), target_error);
  std::vector<Head> out;
  for (const auto& n : names) {
    if (n == r.clock.device) continue;
    const std::string name = "heads/" + n;
    if (!device_from_hex(n)) {
      r.refuse(Refusal::renamed, name);
      continue;
    }
    VX_TRY(auto file, fetch(r, name, kMaxHeadBytes, false));
    if (!file) continue;
    Head h;
    h.device = n;
    h.seq = int_member(file->json, "seq");
    h.chain = text_member(file->json, "chain");
    h.name = text_member(file->json, "name");
    h.snapshot = text_member(file->json, "snapshot");
    h.snapshot_total = int_member(file->json, "snapshot_total", 0);
    if (auto it = file->json.find("applied"); it != file->json.end() && it->is_object()) {
      std::map<std::string, std::int64_t> seen;
      for (const auto& [dev, seq] : it->items())
        if (seq.is_number_integer()) seen[dev] = seq.get<std::int64_t>();
      h.applied = std::move(seen);
    }
    if (h.seq < 0 || h.chain.size() != 64) {
      r.refuse(Refusal::malformed, name);
      continue;
    }
    auto a = applied.find(n);
    if (a != applied.end() && (h.seq < a->second.seq || (h.seq == a->second.seq && h.chain != a->second.chain))) {
      r.refuse(h.seq < a->second.seq ? Refusal::rolled_back : Refusal::replayed, name);
      continue;
    }
    r.names[n] = h.name;
    out.push_back(std::move(h));
  }
  return out;
}

Expected<void, SyncError> take_snapshot(Round& r, const Head* best, const std::map<std::string, Applied>& applied);

// The newest snapshot, taken when this database has applied nothing yet or lags far behind it.
Expected<void, SyncError> maybe_take_snapshot(Round& r, const std::vector<Head>& heads,
                                              const std::map<std::string, Applied>& applied) {
  const Head* best = nullptr;
  for (const auto& h : heads)
    if (!h.snapshot.empty() && (!best || h.snapshot_total > best->snapshot_total)) best = &h;
  if (!best) return {};
  std::int64_t local_total = 0;
  for (const auto& [dev, a] : applied)
    if (dev != r.clock.device) local_total += a.seq;
  if (local_total > 0 && best->snapshot_total - local_total < kSnapshotEvery) return {};
  return take_snapshot(r, best, applied);
}

// The snapshot `best` names, merged, and the position of every device it covers taken.
Expected<void, SyncError> take_snapshot(Round& r, const Head* best, const std::map<std::string, Applied>& applied) {
  r.tell("snapshot", 0, 1);
  auto parsed = parse_file_name(best->snapshot);
  if (!parsed || parsed->kind != FileKind::snapshot || device_hex(parsed->device) != best->device) {
    r.refuse(Refusal::renamed, best->snapshot);
    return {};
  }
  VX_TRY(auto file, fetch(r, best->snapshot, kMaxSegmentBytes, true));
  if (!file) return {};
  const Json* vec = nullptr;
  const Json* rows = nullptr;
  const Json* chunks = nullptr;
  if (auto it = file->json.find("applied"); it != file->json.end() && it->is_object()) vec = &*it;
  // A snapshot holds its rows (the first layout) or names the chunks that do.
  if (auto it = file->json.find("rows"); it != file->json.end()) rows = &*it;
  if (auto it = file->json.find("chunks"); it != file->json.end() && it->is_array()) chunks = &*it;
  if (!vec || (!rows == !chunks) || (chunks && chunks->size() > kMaxChunks)) {
    r.refuse(Refusal::malformed, best->snapshot);
    return {};
  }
  std::vector<Applied> moves;
  for (const auto& [dev, v] : vec->items()) {
    if (dev == r.clock.device || !device_from_hex(dev)) continue;
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_string()) {
      r.refuse(Refusal::malformed, best->snapshot);
      return {};
    }
    const std::int64_t seq = v[0].get<std::int64_t>();
    auto a = applied.find(dev);
    if (a != applied.end() && a->second.seq >= seq) continue;
    moves.push_back(Applied{dev, seq, v[1].get<std::string>(), 0, ""});
  }
  Json chunk_rows;
  if (chunks) {
    std::vector<std::string> names;
    for (const auto& n : *chunks) {
      if (!n.is_string()) {
        r.refuse(Refusal::malformed, best->snapshot);
        return {};
      }
      names.push_back(n.get<std::string>());
    }
    auto read = read_chunks(r.key, r.ctx.tenant_hex(), r.target, parsed->device, parsed->seq, names);
    if (!read) {
      if (read.error().target) return std::unexpected(target_error(*read.error().target));
      r.refuse(read.error().reason, read.error().name);
      return {};
    }
    chunk_rows = std::move(*read);
    rows = &chunk_rows;
  }
  VX_CHECK(apply_rows(r, *rows, moves, best->snapshot));
  r.tell("snapshot", 1, 1);
  return {};
}

// The segments of one device after the last one applied here, each checked against the chain.
Expected<void, SyncError> pull_device(Round& r, const Head& head) {
  VX_TRY(auto applied, applied_map(r));
  Applied mine{head.device, 0, chain_start(), 0, head.name};
  if (auto a = applied.find(head.device); a != applied.end()) mine = a->second;
  if (mine.seq >= head.seq) return {};

  const std::string dir = "segments/" + head.device;
  VX_TRY_AS(auto listing, r.target.list(dir, kMaxListing), target_error);
  std::multimap<std::int64_t, std::string> by_seq;
  for (const auto& n : listing) {
    const std::string name = dir + "/" + n;
    auto p = parse_file_name(name);
    if (!p) {
      r.refuse(Refusal::renamed, name);
      continue;
    }
    if (static_cast<std::int64_t>(p->seq) > mine.seq && static_cast<std::int64_t>(p->seq) <= head.seq)
      by_seq.emplace(static_cast<std::int64_t>(p->seq), name);
  }
  const std::size_t total = static_cast<std::size_t>(head.seq - mine.seq);
  bool taken_snapshot = false;
  for (std::int64_t seq = mine.seq + 1; seq <= head.seq; ++seq) {
    r.tell("pull", static_cast<std::size_t>(seq - mine.seq - 1), total);
    auto [lo, hi] = by_seq.equal_range(seq);
    if (lo == hi) {
      // Removed once its device's snapshot covered it: the snapshot, then the segments after it.
      const auto snap = parse_file_name(head.snapshot);
      if (snap && static_cast<std::int64_t>(snap->seq) >= seq && !taken_snapshot) {
        taken_snapshot = true;
        VX_CHECK(take_snapshot(r, &head, applied));
        VX_TRY(auto now, applied_map(r));
        if (auto a = now.find(head.device); a != now.end() && a->second.seq >= seq) {
          mine = a->second;
          seq = mine.seq;  // the loop goes on after it
          continue;
        }
      }
      r.refuse(Refusal::missing, fmt::format("{}/{:012}", dir, seq));
      return {};
    }
    bool applied_one = false;
    for (auto it = lo; it != hi && !applied_one; ++it) {
      const std::string& name = it->second;
      VX_TRY(auto file, fetch(r, name, kMaxSegmentBytes, true));
      if (!file) continue;
      if (int_member(file->json, "seq") != seq || !file->json.contains("rows")) {
        r.refuse(Refusal::malformed, name);
        continue;
      }
      const std::string chain = next_chain(mine.chain, file->digest);
      if (text_member(file->json, "prev") != mine.chain || (seq == head.seq && chain != head.chain)) {
        r.refuse(Refusal::replayed, name);
        continue;
      }
      Applied next{head.device, seq, chain, 0, head.name};
      const std::size_t refused_before = r.report.refused.size();
      VX_CHECK(apply_rows(r, file->json["rows"], {next}, name));
      if (r.report.refused.size() != refused_before) continue;
      mine = next;
      applied_one = true;
    }
    if (!applied_one) return {};  // the chain cannot go past a link it could not read
  }
  r.tell("pull", total, total);
  return {};
}

Expected<void, SyncError> write_head(Round& r, std::int64_t seq, const std::string& chain) {
  VX_TRY(auto snap, on_db(read_own_snapshot(r.conn)));
  Json h = Json::object();
  h["v"] = 1;
  h["seq"] = seq;
  h["chain"] = chain;
  h["name"] = r.clock.device_name;
  h["snapshot"] = snap.name;
  h["snapshot_total"] = snap.total;
  VX_TRY(auto applied, applied_map(r));
  Json seen = Json::object();
  for (const auto& [dev, a] : applied)
    if (dev != r.clock.device) seen[dev] = a.seq;
  h["applied"] = std::move(seen);
  const std::string bytes =
      seal(r.key, r.ctx.tenant_hex(), FileKind::head, static_cast<std::uint64_t>(seq), r.self, write_json(h));
  VX_CHECK_AS(r.target.replace(head_name(r.self), bytes), target_error);
  return {};
}

// Sends the sealed segment kept in the database (a snapshot standing for one is on the target
// already), then the head naming it, then forgets what it carried.
Expected<void, SyncError> send_pending(Round& r, const Pending& p) {
  if (!p.snapshot) {
    auto put = r.target.put_new(p.name, p.bytes);
    if (!put && put.error().kind != TargetErrorKind::exists) return std::unexpected(target_error(put.error()));
  }
  VX_CHECK(write_head(r, p.seq, p.chain));
  VX_TRY(auto scope, on_db(db::WriteScope::open(r.conn.connection())));
  VX_CHECK(on_db(drop_outbox_through(r.conn, p.outbox_max)));
  VX_CHECK(on_db(write_applied(r.conn, Applied{r.clock.device, p.seq, p.chain, 0, r.clock.device_name})));
  VX_CHECK(on_db(clear_pending(r.conn)));
  VX_CHECK(on_db(scope.commit()));
  return {};
}

Expected<Applied, SyncError> own_position(Round& r) {
  VX_TRY(auto applied, applied_map(r));
  if (auto a = applied.find(r.clock.device); a != applied.end()) return a->second;
  return Applied{r.clock.device, 0, chain_start(), 0, r.clock.device_name};
}

// Per device, the seq and chain a snapshot of this state covers, and their total. `own` stands for
// this device's own entry in place of the applied one.
Expected<Json, SyncError> snapshot_vector(Round& r, const std::optional<Applied>& own, std::int64_t& total) {
  VX_TRY(auto applied, applied_map(r));
  if (own) applied[own->device] = *own;
  Json vec = Json::object();
  total = 0;
  for (const auto& [dev, a] : applied) {
    if (a.seq == 0) continue;
    vec[dev] = Json::array({a.seq, a.chain});
    total += a.seq;
  }
  return vec;
}

// Every synced row with its clocks, handed to the chunks as it is read: they are sealed and sent
// while the next are read, and the rows are never held all at once.
Expected<void, SyncError> snapshot_rows(Round& r, ChunkWriter& chunks) {
  return on_db(visit_all_row_states(r.conn, r.shapes, [&](Json& row) { chunks.add(std::move(row)); }));
}

// The snapshot's manifest, sent once its chunks are: what it covers and its chunks' names in
// order. Its name, on the target.
Expected<std::string, SyncError> send_manifest(Round& r, std::int64_t seq, Json vec, ChunkWriter& chunks) {
  VX_TRY_AS(auto names, chunks.finish(), target_error);
  Json s = Json::object();
  s["v"] = 2;
  s["seq"] = seq;
  s["applied"] = std::move(vec);
  s["chunks"] = std::move(names);
  const std::string bytes =
      seal(r.key, r.ctx.tenant_hex(), FileKind::snapshot, static_cast<std::uint64_t>(seq), r.self, write_json(s));
  std::string name = stored_name(FileKind::snapshot, r.self, static_cast<std::uint64_t>(seq), bytes);
  auto put = r.target.put_new(name, bytes);
  if (!put && put.error().kind != TargetErrorKind::exists) return std::unexpected(target_error(put.error()));
  return name;
}

// This device's snapshots that no head ever named: a crash between a snapshot's PUT and its
// record leaves one, and a later round writes the snapshot again under another name. They go
// once `now` is named; `before`, the one named until then, stays for a reader that may be taking
// it (prune_own_files removes it in its turn). A removal that fails is left for the next snapshot.
void remove_unnamed_snapshots(Round& r, const OwnSnapshot& before, const OwnSnapshot& now) {
  const std::string dir = "snapshots/" + r.clock.device;
  auto names = r.target.list(dir, kMaxListing);
  if (!names) return;
  for (const auto& n : *names) {
    const std::string name = dir + "/" + n;
    const auto p = parse_file_name(name);
    if (!p || p->kind != FileKind::snapshot || name == now.name || name == before.name) continue;
    const auto seq = static_cast<std::int64_t>(p->seq);
    if (seq >= before.seq && seq <= now.seq) static_cast<void>(r.target.remove(name));
  }
}

// A backlog that is most of what this database holds (the first round of an account, a return
// after a long absence) goes as one snapshot in place of its segments and then the snapshot
// again: the next seq is given no segment, and the snapshot covers it, as a pruned segment is
// covered. A reader takes the snapshot when it finds that segment absent.
Expected<bool, SyncError> push_backlog_as_snapshot(Round& r) {
  // A read transaction: the counts, the rows and `through` are one moment's, and the user's writes
  // go on while the chunks are read and sent, however slow the server (a write lock held here
  // would hold them for as long as the uploads take).
  VX_TRY(auto scope, on_db(db::Transaction::begin(r.conn.connection(), db::TxMode::Deferred)));
  VX_TRY(const std::int64_t backlog, on_db(count_outbox_rows(r.conn)));
  if (backlog <= kSnapshotBacklog) return false;
  VX_TRY(const std::int64_t known, on_db(count_known_rows(r.conn)));
  if (backlog * 2 < known) return false;
  VX_TRY(const std::int64_t through, on_db(outbox_last_seq(r.conn)));
  VX_TRY(auto pos, own_position(r));
  const std::int64_t seq = pos.seq + 1;
  // No file carries this link: it is drawn at random, and the snapshot and the head carry it.
  std::array<std::uint8_t, 32> link{};
  fill_random(link);
  const Applied own{r.clock.device, seq,
                    next_chain(pos.chain, std::string_view(reinterpret_cast<const char*>(link.data()), link.size())), 0,
                    r.clock.device_name};
  std::int64_t total = 0;
  VX_TRY(Json vec, snapshot_vector(r, own, total));
  r.tell("push", 0, 1);
  ChunkWriter chunks(r.key, r.ctx.tenant_hex(), r.self, static_cast<std::uint64_t>(seq), r.target);
  VX_CHECK(snapshot_rows(r, chunks));
  VX_CHECK(on_db(scope.commit()));  // nothing written: the end of the reading
  VX_TRY(const std::string name, send_manifest(r, seq, std::move(vec), chunks));
  // Recorded only once it is there: a crash before leaves a file no head names, and the next
  // round seals the backlog again. A row written since has its outbox entry after `through`.
  Pending p{seq, name, "", own.chain, through, true};
  VX_TRY(const auto before, on_db(read_own_snapshot(r.conn)));
  const OwnSnapshot now{name, seq, total};
  VX_TRY(auto record, on_db(db::WriteScope::open(r.conn.connection())));
  VX_CHECK(on_db(write_pending(r.conn, p)));
  VX_CHECK(on_db(write_own_snapshot(r.conn, now)));
  VX_CHECK(on_db(record.commit()));
  r.report.rows_pushed += static_cast<std::size_t>(backlog);
  VX_CHECK(send_pending(r, p));
  remove_unnamed_snapshots(r, before, now);
  return true;
}

Expected<void, SyncError> push(Round& r) {
  bool first = true;
  while (true) {
    VX_TRY(auto pending, on_db(read_pending(r.conn)));
    if (!pending && std::exchange(first, false)) {
      VX_TRY(const bool sent, push_backlog_as_snapshot(r));
      if (sent) continue;
    }
    if (!pending) {
      VX_TRY(auto scope, on_db(db::WriteScope::open(r.conn.connection())));
      VX_TRY(auto batch, on_db(read_outbox(r.conn, kRowsPerSegment)));
      if (batch.rows.empty()) return {};
      VX_TRY(auto states, on_db(read_row_states(r.conn, r.shapes, batch.rows)));
      Json rows = Json::array();
      for (auto& state : states) rows.push_back(std::move(state));
      VX_TRY(auto pos, own_position(r));
      const std::int64_t seq = pos.seq + 1;
      Json seg = Json::object();
      seg["v"] = 1;
      seg["seq"] = seq;
      seg["prev"] = pos.chain;
      seg["rows"] = std::move(rows);
      std::string bytes =
          seal(r.key, r.ctx.tenant_hex(), FileKind::segment, static_cast<std::uint64_t>(seq), r.self, write_json(seg));
      const blake3::Digest digest = blake3::hash(bytes);
      Pending p{seq,
                stored_name(FileKind::segment, r.self, static_cast<std::uint64_t>(seq), digest),
                std::move(bytes),
                next_chain(pos.chain, digest),
                batch.through,
                false};
      VX_CHECK(on_db(write_pending(r.conn, p)));
      VX_CHECK(on_db(scope.commit()));
      pending = std::move(p);
      r.report.rows_pushed += batch.rows.size();
    }
    r.tell("push", 0, 1);
    VX_CHECK(send_pending(r, *pending));
  }
}

// Whether this database holds rows of another device, which its segments do not carry.
Expected<bool, SyncError> holds_others(Round& r) {
  VX_TRY(auto applied, applied_map(r));
  return std::any_of(applied.begin(), applied.end(),
                     [&](const auto& a) { return a.first != r.clock.device && a.second.seq > 0; });
}

Expected<void, SyncError> maybe_write_snapshot(Round& r, bool force) {
  VX_TRY(auto snap, on_db(read_own_snapshot(r.conn)));
  VX_TRY(auto pos, own_position(r));
  // A device's first snapshot follows its first segments, unless they carry all it holds (the
  // first machine of an account): the snapshot would be the same rows again, and waits its turn.
  bool first = snap.name.empty() && pos.seq > 0;
  if (first && !force && pos.seq < kSnapshotEvery) {
    VX_TRY(first, holds_others(r));
  }
  if (!force && !first && pos.seq - snap.seq < kSnapshotEvery) return {};
  if (pos.seq == 0 && !force) return {};
  std::int64_t total = 0;
  VX_TRY(Json vec, snapshot_vector(r, std::nullopt, total));
  ChunkWriter chunks(r.key, r.ctx.tenant_hex(), r.self, static_cast<std::uint64_t>(pos.seq), r.target);
  VX_CHECK(snapshot_rows(r, chunks));
  VX_TRY(const std::string name, send_manifest(r, pos.seq, std::move(vec), chunks));
  const OwnSnapshot now{name, pos.seq, total};
  VX_CHECK(on_db(write_own_snapshot(r.conn, now)));
  VX_CHECK(write_head(r, pos.seq, pos.chain));
  remove_unnamed_snapshots(r, snap, now);
  return {};
}

// This device's files no reader needs any more: the segments its newest snapshot covers that
// every other device has applied, or that a device far behind will take through the snapshot
// (a reader that finds a segment gone takes its device's snapshot), and its older snapshots.
// Only its own files: another device's are that device's to remove. The head is written first,
// so the snapshot it names is the one kept.
Expected<void, SyncError> prune_own_files(Round& r, const std::vector<Head>& heads) {
  VX_TRY(auto snap, on_db(read_own_snapshot(r.conn)));
  if (snap.name.empty()) return {};
  VX_TRY(auto pos, own_position(r));
  std::int64_t floor = snap.seq;
  for (const auto& h : heads) {
    if (!h.applied) return {};  // a reader that does not say what it has applied: all stays
    std::int64_t need = 0;
    if (auto it = h.applied->find(r.clock.device); it != h.applied->end()) need = it->second;
    if (pos.seq - need >= kSnapshotEvery) continue;
    floor = std::min(floor, need);
  }
  std::vector<std::string> gone;
  for (const std::string_view kind : {"segments/", "snapshots/", "chunks/"}) {
    const std::string dir = std::string(kind) + r.clock.device;
    VX_TRY_AS(auto names, r.target.list(dir, kMaxListing), target_error);
    for (const auto& n : names) {
      const std::string name = dir + "/" + n;
      const auto p = parse_file_name(name);
      if (!p || name == snap.name) continue;
      const auto seq = static_cast<std::int64_t>(p->seq);
      if (p->kind == FileKind::segment ? seq <= floor : seq < snap.seq) gone.push_back(name);
    }
  }
  if (gone.empty()) return {};
  VX_CHECK(write_head(r, pos.seq, pos.chain));
  for (const auto& name : gone) VX_CHECK_AS(r.target.remove(name), target_error);
  return {};
}

Expected<Round, SyncError> open_round(const TenantContext& ctx, const Key32& key, Target& target,
                                      const ProgressFn& progress) {
  VX_TRY_AS(auto conn, ctx.conn(), db_error);
  Round r{ctx, key, target, progress, std::move(conn), {}, {}, {}, {}, {}};
  VX_TRY(auto clock, on_db(read_clock(r.conn)));
  if (!clock) return std::unexpected(SyncError::text(SyncError::Kind::NotSetUp, "sync is not set up"));
  r.clock = std::move(*clock);
  auto self = device_from_hex(r.clock.device);
  if (!self) return std::unexpected(SyncError::internal("device id"));
  r.self = *self;
  VX_TRY(r.shapes, on_db(load_shapes(r.conn.connection())));
  return r;
}

Expected<void, SyncError> check_account_file(const TenantContext& ctx, const Key32& key, Target& target) {
  auto info = target.get(kAccountInfoName, 4096);
  if (!info) {
    if (info.error().kind != TargetErrorKind::not_found) return std::unexpected(target_error(info.error()));
    Json j = Json::object();
    j["v"] = 1;
    j["account"] = ctx.tenant_hex();
    const std::string bytes = seal(key, "", FileKind::account, 0, DeviceId{}, write_json(j));
    auto put = target.put_new(kAccountInfoName, bytes);
    if (put || put.error().kind != TargetErrorKind::exists) {
      VX_CHECK_AS(put, target_error);
      return {};
    }
    return check_account_file(ctx, key, target);
  }
  if (account_in(key, *info) != ctx.tenant_hex())
    return std::unexpected(SyncError::text(SyncError::Kind::OtherAccount, "the target holds another account"));
  return {};
}

// The key files as the target holds them: encrypted as they are on disk.
std::string envelope_text(const Argon2Params& params, const KeyEnvelopesFile& envelopes) {
  Json env = Json::object();
  env["argon2_params"] = Encoder<Argon2Params>::encode(params);
  env["key_envelopes"] = Encoder<KeyEnvelopesFile>::encode(envelopes);
  return write_json(env);
}

Expected<std::string, SyncError> envelope_of(const std::filesystem::path& auth_dir) {
  auto params = read_argon2_params(auth_dir / kArgon2ParamsFile);
  auto envelopes = read_key_envelopes(auth_dir / kKeyEnvelopesFile);
  if (!params || !envelopes)
    return std::unexpected(SyncError::text(SyncError::Kind::NotSetUp, "the account's key files cannot be read"));
  return envelope_text(*params, *envelopes);
}

std::string digest_of(std::string_view bytes) { return blake3::to_hex(blake3::hash(bytes)); }

}  // namespace

Expected<void, SyncError> set_up(const TenantContext& ctx, const Key32& sync_key, Target& target,
                                 const std::filesystem::path& auth_dir) {
  VX_CHECK(check_account_file(ctx, sync_key, target));
  VX_TRY(const std::string env, envelope_of(auth_dir));
  // An envelope there already is the account's: it is replaced only after a change of the key
  // files here (publish_key_envelope).
  auto put = target.put_new(kAccountEnvelopeName, env);
  if (!put && put.error().kind != TargetErrorKind::exists) return std::unexpected(target_error(put.error()));

  VX_TRY_AS(auto conn, ctx.conn(), db_error);
  VX_CHECK(on_db(write_envelope_mark(conn, digest_of(env))));
  VX_TRY(auto device, on_db(conn.device_id_hex()));
  VX_TRY(auto scope, on_db(db::WriteScope::open(conn.connection())));
  VX_TRY(auto existing, on_db(read_clock(conn)));
  VX_CHECK(on_db(create_clock(conn, device, this_machine_name(), now_epoch_ms())));
  VX_TRY(auto shapes, on_db(load_shapes(conn.connection())));
  VX_CHECK(on_db(install_capture(conn.connection(), shapes)));
  if (!existing) VX_CHECK(on_db(stamp_existing_rows(conn, shapes)));
  VX_CHECK(on_db(scope.commit()));
  return {};
}

Expected<void, SyncError> ensure_capture(const TenantContext& ctx) {
  VX_TRY_AS(auto conn, ctx.conn(), db_error);
  VX_TRY(auto clock, on_db(read_clock(conn)));
  if (!clock) return {};
  VX_TRY(auto scope, on_db(db::WriteScope::open(conn.connection())));
  VX_TRY(auto shapes, on_db(load_shapes(conn.connection())));
  VX_CHECK(on_db(install_capture(conn.connection(), shapes)));
  VX_CHECK(on_db(scope.commit()));
  return {};
}

Expected<bool, SyncError> publish_key_envelope(const TenantContext& ctx, Target& target,
                                               const std::filesystem::path& auth_dir) {
  VX_TRY_AS(auto conn, ctx.conn(), db_error);
  VX_TRY(auto clock, on_db(read_clock(conn)));
  if (!clock) return false;
  VX_TRY(const std::string env, envelope_of(auth_dir));
  const std::string digest = digest_of(env);
  VX_TRY(auto mark, on_db(read_envelope_mark(conn)));
  if (mark == digest) return false;
  if (!mark) {
    // A machine set up before marks were kept: its files are taken as the ones on the target, so
    // that a machine whose files are older never puts them over a newer envelope.
    VX_CHECK(on_db(write_envelope_mark(conn, digest)));
    return false;
  }
  VX_CHECK_AS(target.replace(kAccountEnvelopeName, env), target_error);
  VX_CHECK(on_db(write_envelope_mark(conn, digest)));
  return true;
}

// What this device's writes cut short left on the target: only in its own folders and under its
// own head's part names, never a file another device may be writing. A failure waits for the
// next round.
void sweep_own_parts(Round& r) {
  const auto before = std::chrono::system_clock::now() - kPartsLeftFor;
  const std::string& self = r.clock.device;
  const std::pair<std::string, std::string> own[] = {
      {"heads", self + "-"}, {"segments/" + self, ""}, {"snapshots/" + self, ""}, {"chunks/" + self, ""}};
  for (const auto& [dir, leaf_prefix] : own) {
    if (auto swept = r.target.sweep_parts(dir, leaf_prefix, before)) r.report.parts_swept += *swept;
  }
}

Expected<RunReport, SyncError> run_once(const TenantContext& ctx, const Key32& sync_key, Target& target,
                                        const ProgressFn& progress) {
  std::lock_guard lock(round_mutex());
  VX_CHECK(ensure_capture(ctx));
  VX_TRY(auto r, open_round(ctx, sync_key, target, progress));
  VX_TRY(auto applied, applied_map(r));
  VX_TRY(auto heads, read_heads(r, applied));
  VX_CHECK(maybe_take_snapshot(r, heads, applied));
  for (const auto& h : heads) VX_CHECK(pull_device(r, h));
  VX_TRY(const auto before, own_position(r));
  VX_CHECK(push(r));
  VX_CHECK(maybe_write_snapshot(r, false));
  VX_TRY(const auto pos, own_position(r));
  // The head says what this device has applied of the others, which is what lets them prune.
  if (r.report.files_applied > 0 && r.report.rows_pushed == 0 && pos.seq > 0)
    VX_CHECK(write_head(r, pos.seq, pos.chain));
  if (pos.seq / kPruneEvery != before.seq / kPruneEvery) VX_CHECK(prune_own_files(r, heads));
  sweep_own_parts(r);
  return std::move(r.report);
}

Expected<Status, SyncError> status(const TenantContext& ctx) {
  VX_TRY_AS(auto conn, ctx.conn(), db_error);
  Status s;
  VX_TRY(auto clock, on_db(read_clock(conn)));
  if (!clock) return s;
  s.set_up = true;
  VX_TRY(s.pending_rows, on_db(count_outbox_rows(conn)));
  VX_TRY(auto applied, on_db(read_applied(conn)));
  for (const auto& a : applied)
    if (a.device == clock->device) s.last_seq = a.seq;
  VX_TRY(auto open, on_db(list_conflicts(conn)));
  s.open_conflicts = static_cast<std::int64_t>(open.size());
  return s;
}

Expected<std::vector<Conflict>, SyncError> conflicts(const TenantContext& ctx) {
  VX_TRY_AS(auto conn, ctx.conn(), db_error);
  return on_db(list_conflicts(conn));
}

Expected<void, SyncError> dismiss_conflict(const TenantContext& ctx, std::string_view id) {
  VX_TRY_AS(auto conn, ctx.conn(), db_error);
  VX_TRY(auto n, on_db(dismiss_conflict_row(conn, id)));
  if (n == 0) return std::unexpected(SyncError::invalid_input("no such conflict"));
  return {};
}

Expected<Joined, SyncError> join(Target& target, const JoinRequest& request, const ProgressFn& progress) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(request.auth_dir / kKeyEnvelopesFile, ec) || fs::exists(request.auth_dir / kArgon2ParamsFile, ec))
    return std::unexpected(SyncError::text(SyncError::Kind::AlreadyInitialized, "an account is already here"));

  VX_TRY_AS(auto env_text, target.get(kAccountEnvelopeName, kMaxHeadBytes), target_error);
  auto env = parse_json(env_text);
  if (!env || !env->is_object() || !env->contains("argon2_params") || !env->contains("key_envelopes"))
    return std::unexpected(SyncError::text(SyncError::Kind::Refused, "malformed: account/envelope"));
  auto params = Decoder<Argon2Params>::decode((*env)["argon2_params"]);
  auto envelopes = Decoder<KeyEnvelopesFile>::decode((*env)["key_envelopes"]);
  if (!params || !envelopes || !check_argon2_params(*params) || !check_key_envelopes(*envelopes))
    return std::unexpected(SyncError::text(SyncError::Kind::Refused, "malformed: account/envelope"));

  auto db_key = unwrap_database_key(*envelopes, *params, request.recovery_phrase ? kRoleRecovery : kRolePrimary,
                                    request.secret.bytes());
  if (!db_key) {
    if (db_key.error().stage == UnwrapStage::Prepare)
      return std::unexpected(SyncError::text(SyncError::Kind::Refused, "malformed: account/envelope"));
    return std::unexpected(SyncError::text(SyncError::Kind::WrongSecret, "the secret opens no envelope"));
  }
  const Key32 sync_key = derive_sync_key(*db_key);

  VX_TRY_AS(auto info, target.get(kAccountInfoName, 4096), target_error);
  const std::string account = account_in(sync_key, info);
  auto tenant = uuid_from_hex(account);
  if (!tenant || account.size() != 32)
    return std::unexpected(SyncError::text(SyncError::Kind::OtherAccount, "account/info belongs to another account"));

  fs::create_directories(request.db_path.parent_path(), ec);
  DbKey raw{};
  std::copy(db_key->data(), db_key->data() + raw.size(), raw.begin());
  auto opened = open_pool(request.db_path, raw);
  secure_zero(raw.data(), raw.size());
  VX_TRY_AS(auto pool, std::move(opened), db_error);
  {
    VX_TRY_AS(auto c, pool.get(), db_error);
    VX_CHECK(on_db(adopt_account_id(*c, account)));
  }
  TenantContext ctx{pool, *tenant};
  {
    VX_TRY_AS(auto conn, ctx.conn(), db_error);
    VX_TRY(auto device, on_db(conn.device_id_hex()));
    VX_TRY(auto scope, on_db(db::WriteScope::open(conn.connection())));
    VX_CHECK(on_db(create_clock(conn, device, this_machine_name(), now_epoch_ms())));
    VX_TRY(auto shapes, on_db(load_shapes(conn.connection())));
    VX_CHECK(on_db(install_capture(conn.connection(), shapes)));
    VX_CHECK(on_db(scope.commit()));
  }
  {
    VX_TRY_AS(auto conn, ctx.conn(), db_error);
    VX_CHECK(on_db(write_envelope_mark(conn, digest_of(envelope_text(*params, *envelopes)))));
  }
  VX_TRY(auto first, run_once(ctx, sync_key, target, progress));
  // The key files last: until they are written this folder is no account, and a failed join
  // can be tried again.
  fs::create_directories(request.auth_dir, ec);
  if (!write_argon2_params(request.auth_dir / kArgon2ParamsFile, *params) ||
      !write_key_envelopes(request.auth_dir / kKeyEnvelopesFile, *envelopes))
    return std::unexpected(SyncError::internal("the key files cannot be written"));
  return Joined{*tenant, std::move(first)};
}

}  // namespace vx::sync
