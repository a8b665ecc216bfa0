#pragma once
// What the sync benches share: the account's key files, made once (Argon2id is slow on purpose),
// and a machine holding one database of that account with those key files beside it.

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "auth/auth.hpp"
#include "support/db_fixture.hpp"
#include "sync/store/state.hpp"
#include "sync/sync.hpp"

namespace vx::bench {

inline constexpr std::string_view kBenchPassword = "mot de passe du banc";

inline const NewAccountKeys& bench_keys() {
  static const NewAccountKeys k = [] {
    auto made = make_new_account_keys(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(kBenchPassword.data()), kBenchPassword.size()));
    if (!made) throw std::runtime_error("keys");
    return std::move(*made);
  }();
  return k;
}

struct Machine {
  test::DbFixture db;
  TenantContext ctx;

  explicit Machine(const TenantId& account) : ctx{db.pool(), account} {
    auto c = db.pool().get();
    if (!c || !sync::adopt_account_id(**c, tenant_hex(account))) throw std::runtime_error("adopt");
    std::filesystem::create_directories(auth_dir());
    if (!write_argon2_params(auth_dir() / kArgon2ParamsFile, bench_keys().params) ||
        !write_key_envelopes(auth_dir() / kKeyEnvelopesFile, bench_keys().envelopes))
      throw std::runtime_error("key files");
  }
  std::filesystem::path auth_dir() const { return db.folder() / "auth"; }
  void sql(std::string_view statement, const db::Params& params) const {
    auto conn = ctx.conn();
    if (!conn || !conn->execute(statement, params)) throw std::runtime_error(std::string(statement));
  }
};

}  // namespace vx::bench
