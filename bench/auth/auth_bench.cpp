// Login against its Argon2id derivation, and a backup against copying the database file and
// encrypting it once with libsodium. Each pair is printed as a ratio measured in the same run.
//
// Targets: login / derivation below 1.10 (everything but the derivation under 10 % of it);
// backup / (copy + encryption) as the cost of going through SQLite's copy and the file format.
// VX_BENCH_BACKUP_MIB sets the database size for the backup pair (default 8; 256 for the full
// measurement).

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "auth/backup/backup_format.hpp"
#include "auth/keys/wrapping.hpp"
#include "auth/session/accounts.hpp"
#include "db/random.hpp"
#include "support/ratio_main.hpp"

namespace {
namespace fs = std::filesystem;
using namespace vx;

constexpr const char* kPassword = "correct horse battery staple";

struct Account {
  fs::path dir;
  std::unique_ptr<AuthState> state;

  Account() {
    char tmpl[] = "/tmp/vx-bench-auth-XXXXXX";
    dir = ::mkdtemp(tmpl);
    state = std::make_unique<AuthState>(dir / "auth", dir / "valtrix.db");
    auto r = create_user(*state, "bench@exemple.fr", "Bench", SecretString(std::string(kPassword)));
    if (!r) std::abort();
  }
  ~Account() {
    state.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Account& account() {
  static Account a;
  return a;
}

std::uint64_t backup_mib() {
  const char* v = std::getenv("VX_BENCH_BACKUP_MIB");
  return v ? std::strtoull(v, nullptr, 10) : 8;
}

// Grows the database to about the requested size once.
void fill_database() {
  static bool done = false;
  if (done) return;
  done = true;
  auto pool = account().state->pool();
  auto conn = pool->get();
  // A database smaller than asked would make the backup pair's ratio a measure of nothing.
  if (!conn || !(*conn)->execute("CREATE TABLE IF NOT EXISTS bench_fill (b BLOB)")) std::abort();
  std::vector<std::uint8_t> blob(64 * 1024);
  for (std::uint64_t i = 0; i < backup_mib() * 16; ++i) {
    fill_random(blob);
    if (!(*conn)->execute("INSERT INTO bench_fill (b) VALUES (?1)", {{"?1", db::Blob(blob.begin(), blob.end())}}))
      std::abort();
  }
  if (!(*conn)->execute("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
}

void BM_Argon2Derivation(benchmark::State& st) {
  std::array<std::uint8_t, 32> salt{};
  fill_random(salt);
  const std::string pw = kPassword;
  for (auto _ : st) {
    auto k =
        derive_wrapping_key(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()),
                            salt, default_argon2_params());
    benchmark::DoNotOptimize(k);
  }
}
BENCHMARK(BM_Argon2Derivation)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Login(benchmark::State& st) {
  auto& a = account();
  for (auto _ : st) {
    auto r = login(*a.state, "bench@exemple.fr", SecretString(std::string(kPassword)));
    if (!r) st.SkipWithError("login failed");
  }
}
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BackupCreate(benchmark::State& st) {
  fill_database();
  auto& a = account();
  std::string dest = (a.dir / "out.valtrix-backup").string();
  for (auto _ : st) {
    auto r = create_backup(*a.state, dest);
    if (!r) st.SkipWithError("backup failed");
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * fs::file_size(a.state->db_path())));
}
BENCHMARK(BM_BackupCreate)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: copy the database file, read it, encrypt it once, write the result.
void BM_CopyAndEncrypt(benchmark::State& st) {
  fill_database();
  auto& a = account();
  fs::path copy = a.dir / "copy.db", out = a.dir / "copy.enc";
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 24> nonce{};
  fill_random(key);
  fill_random(nonce);
  for (auto _ : st) {
    fs::copy_file(a.state->db_path(), copy, fs::copy_options::overwrite_existing);
    std::ifstream in(copy, std::ios::binary);
    std::vector<std::uint8_t> plain(std::istreambuf_iterator<char>(in), {});
    std::vector<std::uint8_t> sealed(plain.size() + 16);
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &n, plain.data(), plain.size(), nullptr, 0, nullptr,
                                               nonce.data(), key.data());
    std::ofstream(out, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * fs::file_size(a.state->db_path())));
}
BENCHMARK(BM_CopyAndEncrypt)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

VX_BENCH_RATIO_MAIN({{"BM_Login", "BM_Argon2Derivation"}, {"BM_BackupCreate", "BM_CopyAndEncrypt"}})
