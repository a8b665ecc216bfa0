// The first sync of a large account through the engine, to rclone's WebDAV on 127.0.0.1, against
// the curl program moving the same files in the same run:
//
//   push  set_up and the first round of a machine holding N notes (2-4 KiB of text each) and M
//         documents (20-100 KiB each, with one or two kept versions), timed from the first request
//         to the last;  curl: one process, one kept connection, PUT of every file the engine wrote
//         (same names, same bytes) into a fresh collection.
//   join  a second machine joined with the account's password (the envelope opened, the snapshot
//         and the segments since taken, the database written);  curl: one process GETting every
//         one of those files;  insert: the same rows written into a fresh encrypted database of
//         the same schema (opened and migrated inside the time) by a plain loop of prepared
//         statements in one transaction, which is the database's share of a join done well.
//
// Rounds alternate engine and curl, so a change of load on the shared machine falls on both. Each
// round prints its times and ratios; the end prints min-max of each ratio and the load average.
//
//   bench_sync_first [--rounds 3] [--notes 10000] [--documents 1000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "bench_machine.hpp"
#include "db/uuid.hpp"
#include "rclone_server.hpp"
#include "sync/sync.hpp"
#include "sync/webdav_target.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using vx::bench::kBenchPassword;
using vx::bench::Machine;

// Text that reads like a note: words of a small vocabulary, in sentences. Deterministic.
class Words {
 public:
  explicit Words(std::uint64_t seed) : x_(seed * 0x9e3779b97f4a7c15ull + 1) {}
  std::string text(std::size_t bytes) {
    static constexpr std::string_view kWords[] = {
        "le",      "projet",   "de",        "la",       "réunion",  "avec",    "les",     "équipes",  "pour",
        "budget",  "prochain", "trimestre", "client",   "demande",  "une",     "version", "nouvelle", "du",
        "rapport", "semaine",  "compte",    "rendu",    "chantier", "lundi",   "mardi",   "dossier",  "envoyé",
        "relire",  "chapitre", "marge",     "échéance", "facture",  "contrat", "tableau", "données",  "suivi"};
    std::string out;
    out.reserve(bytes + 16);
    int in_sentence = 0;
    while (out.size() < bytes) {
      out += kWords[next() % std::size(kWords)];
      if (++in_sentence > 8 + static_cast<int>(next() % 10)) {
        out += ". ";
        in_sentence = 0;
      } else {
        out += ' ';
      }
    }
    return out;
  }
  std::uint64_t next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return x_;
  }

 private:
  std::uint64_t x_;
};

// A document's body as the editor stores it: paragraphs of the text, as JSON.
std::string document_json(Words& w, std::size_t bytes) {
  std::string out = R"({"type":"doc","content":[)";
  bool first = true;
  while (out.size() < bytes) {
    if (!first) out += ',';
    first = false;
    out += R"({"type":"paragraph","content":[{"type":"text","text":")" + w.text(300 + w.next() % 600) + R"("}]})";
  }
  return out + "]}";
}

// One row of the account: its statement and values.
struct Insert {
  std::string_view sql;
  vx::db::Params params;
};

// N notes and M documents with their kept versions, made once: the machine that pushes and the
// plain database the join is measured against hold the same rows.
std::vector<Insert> account_rows(int notes, int documents) {
  std::vector<Insert> out;
  Words w(42);
  for (int i = 0; i < notes; ++i) {
    const std::string body = w.text(2048 + w.next() % 2048);
    out.push_back(
        {"INSERT INTO nuvra_notes (id, tenant_id, title, content_md, content_text, created_at, updated_at) "
         "VALUES (:id, :thex, :title, :md, :md, 1, 1)",
         {{":id", fmt::format("n{:06}", i)}, {":title", fmt::format("Note {}", i)}, {":md", body}}});
  }
  for (int i = 0; i < documents; ++i) {
    const std::string id = fmt::format("d{:05}", i);
    const std::size_t size = 20 * 1024 + w.next() % (80 * 1024);
    out.push_back(
        {"INSERT INTO scribo_documents (id, tenant_id, title, content_json, content_text, created_at, updated_at) "
         "VALUES (:id, :thex, :title, :json, '', 1, 1)",
         {{":id", id}, {":title", fmt::format("Document {}", i)}, {":json", document_json(w, size)}}});
    const int versions = 1 + static_cast<int>(w.next() % 2);
    for (int v = 0; v < versions; ++v) {
      out.push_back(
          {"INSERT INTO scribo_document_snapshots (id, tenant_id, document_id, title, content_json, snapshot_at) "
           "VALUES (:id, :thex, :doc, :title, :json, :at)",
           {{":id", fmt::format("{}-v{}", id, v)},
            {":doc", id},
            {":title", fmt::format("Document {}", i)},
            {":json", document_json(w, size - size / 8)},
            {":at", std::int64_t{v + 1}}}});
    }
  }
  return out;
}

// The rows written by prepared statements (each text prepared once, by the connection's cache),
// in one transaction.
void insert_all(Machine& m, const std::vector<Insert>& rows) {
  auto conn = m.ctx.conn();
  if (!conn || !conn->execute("BEGIN", {})) throw std::runtime_error("begin");
  for (const auto& row : rows)
    if (!conn->execute(row.sql, row.params)) throw std::runtime_error(std::string(row.sql));
  if (!conn->execute("COMMIT", {})) throw std::runtime_error("commit");
}

vx::test::RcloneServer& server() {
  static vx::test::RcloneServer s;
  return s;
}

std::unique_ptr<vx::sync::WebDavTarget> target_at(const std::string& folder) {
  // Generous: a slow shared machine must not cut a round short.
  vx::sync::WebDavLimits limits;
  limits.timeout = std::chrono::minutes(10);
  auto t = vx::sync::WebDavTarget::open(server().url() + folder, vx::test::RcloneServer::kUser,
                                        vx::dav::Secret(vx::test::RcloneServer::kPassword), limits);
  if (!t) throw std::runtime_error("target");
  return std::move(*t);
}

double ms_of(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The files under the served folder `folder`, by their names relative to it.
std::vector<std::string> files_in(const std::string& folder, std::uintmax_t& bytes) {
  std::vector<std::string> out;
  bytes = 0;
  const fs::path root = server().served() / folder;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    out.push_back(fs::relative(e.path(), root).string());
    bytes += e.file_size();
  }
  return out;
}

void run_curl(const fs::path& config) {
  if (std::system(fmt::format("curl -K '{}'", config.string()).c_str()) != 0) throw std::runtime_error("curl");
}

std::string curl_head() {
  return fmt::format("silent\nfail\nuser = \"{}:{}\"\n", vx::test::RcloneServer::kUser,
                     vx::test::RcloneServer::kPassword);
}

// The collections of `files` made under `folder` (not timed: the engine's own are made on first
// write, inside its time).
void make_collections(const std::string& folder, const std::vector<std::string>& files, const fs::path& config) {
  std::vector<std::string> dirs{folder + "/"};
  for (const auto& f : files) {
    fs::path p = fs::path(f).parent_path();
    std::vector<std::string> chain;
    for (; !p.empty(); p = p.parent_path()) chain.insert(chain.begin(), folder + "/" + p.string() + "/");
    for (auto& d : chain)
      if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
  }
  std::ofstream cfg(config);
  cfg << "silent\nuser = \"" << vx::test::RcloneServer::kUser << ":" << vx::test::RcloneServer::kPassword << "\"\n";
  for (const auto& d : dirs)
    cfg << "request = \"MKCOL\"\nurl = \"" << server().url() << d << "\"\noutput = \"/dev/null\"\n";
  cfg.close();
  static_cast<void>(std::system(fmt::format("curl -K '{}'", config.string()).c_str()));
}

double load_average() {
  double one = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  return one;
}

struct Range {
  double lo = 1e300, hi = 0;
  void add(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
};

int int_flag(int argc, char** argv, std::string_view name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) try {
  const int rounds = int_flag(argc, argv, "--rounds", 3);
  const int notes = int_flag(argc, argv, "--notes", 10'000);
  const int documents = int_flag(argc, argv, "--documents", 1'000);
  const vx::Key32 key = vx::sync::derive_sync_key(vx::bench::bench_keys().db_key);
  const vx::test::TempDir scratch;
  std::printf("first sync of %d notes and %d documents, %d rounds, load average %.2f\n", notes, documents, rounds,
              load_average());
  const std::vector<Insert> rows = account_rows(notes, documents);
  Range push_ratio, join_ratio, insert_ratio, push_ms, join_ms;
  for (int round = 1; round <= rounds; ++round) {
    const vx::TenantId account = vx::new_uuid_v7();
    const std::string folder = fmt::format("first-{}-{}", ::getpid(), round);
    Machine desk(account);
    insert_all(desk, rows);
    auto target = target_at(folder);
    const double engine_push = ms_of([&] {
      if (!vx::sync::set_up(desk.ctx, key, *target, desk.auth_dir())) throw std::runtime_error("set up");
      auto r = vx::sync::run_once(desk.ctx, key, *target);
      if (!r) throw std::runtime_error("first round: " + r.error().message);
    });
    std::uintmax_t bytes = 0;
    const std::vector<std::string> files = files_in(folder, bytes);

    const std::string copy = fmt::format("curl-{}-{}", ::getpid(), round);
    const fs::path put_cfg = fs::path(scratch.path()) / fmt::format("put-{}.curlrc", round);
    make_collections(copy, files, fs::path(scratch.path()) / "mkcol.curlrc");
    {
      std::ofstream cfg(put_cfg);
      cfg << curl_head();
      for (const auto& f : files)
        cfg << "upload-file = \"" << (server().served() / folder / f).string() << "\"\nurl = \"" << server().url()
            << copy << "/" << f << "\"\noutput = \"/dev/null\"\n";
    }
    const double curl_put = ms_of([&] { run_curl(put_cfg); });

    const fs::path home = fs::path(scratch.path()) / fmt::format("laptop-{}", round);
    auto join_target = target_at(folder);
    const double engine_join = ms_of([&] {
      vx::sync::JoinRequest req{home / "auth", home / "valtrix.db", vx::SecretString(std::string(kBenchPassword)),
                                false};
      auto j = vx::sync::join(*join_target, req);
      if (!j) throw std::runtime_error("join: " + j.error().message);
    });
    const fs::path get_cfg = fs::path(scratch.path()) / fmt::format("get-{}.curlrc", round);
    {
      std::ofstream cfg(get_cfg);
      cfg << curl_head();
      for (const auto& f : files)
        cfg << "url = \"" << server().url() << folder << "/" << f << "\"\noutput = \"/dev/null\"\n";
    }
    const double curl_get = ms_of([&] { run_curl(get_cfg); });
    // The join opens the envelope with the password (Argon2id, slow on purpose): its share.
    const double kdf = ms_of([&] {
      auto k = vx::unwrap_database_key(
          vx::bench::bench_keys().envelopes, vx::bench::bench_keys().params, vx::kRolePrimary,
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kBenchPassword.data()),
                                        kBenchPassword.size()));
      if (!k) throw std::runtime_error("unwrap");
    });
    fs::remove_all(home);
    std::optional<Machine> plain;  // removed after the timing
    const double plain_insert = ms_of([&] {
      plain.emplace(account);
      insert_all(*plain, rows);
    });
    plain.reset();

    std::printf(
        "round %d: %zu files, %.1f MiB; push %.0f ms, curl put %.0f ms, ratio %.2f; join %.0f ms, curl get %.0f ms, "
        "ratio %.2f (%.2f without the %.0f ms of the password's key derivation); plain insert %.0f ms, ratio %.2f "
        "(%.2f without); load %.2f\n",
        round, files.size(), static_cast<double>(bytes) / (1024.0 * 1024.0), engine_push, curl_put,
        engine_push / curl_put, engine_join, curl_get, engine_join / curl_get, (engine_join - kdf) / curl_get, kdf,
        plain_insert, engine_join / plain_insert, (engine_join - kdf) / plain_insert, load_average());
    std::fflush(stdout);
    push_ratio.add(engine_push / curl_put);
    join_ratio.add(engine_join / curl_get);
    insert_ratio.add(engine_join / plain_insert);
    push_ms.add(engine_push);
    join_ms.add(engine_join);
  }
  std::printf("ratio first push / curl put: %.2f-%.2f (push %.0f-%.0f ms)\n", push_ratio.lo, push_ratio.hi, push_ms.lo,
              push_ms.hi);
  std::printf("ratio join / curl get: %.2f-%.2f (join %.0f-%.0f ms)\n", join_ratio.lo, join_ratio.hi, join_ms.lo,
              join_ms.hi);
  std::printf("ratio join / plain insert: %.2f-%.2f\n", insert_ratio.lo, insert_ratio.hi);
  std::printf("load average at the end %.2f\n", load_average());
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "bench_sync_first: %s\n", e.what());
  return 1;
}
