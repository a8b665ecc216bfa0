/*
 * Runs the database key through BLAKE3's derivation mode, so equal database keys give equal backup
 * keys.
 */
#include "auth/backup/backup_key.hpp"

#include "base/blake3.hpp"

namespace vx {

Key32 derive_backup_key(const Key32& db_key) {
  auto h = blake3::Hasher::derive_key(kBackupKeyContext);
  h.update(std::span<const std::uint8_t>(db_key.data(), db_key.size()));
  Key32 out;
  h.finalize(out.span());
  return out;
}

}  // namespace vx
