#pragma once
// The key of backup payloads, derived from the database key. It is never stored: whoever opens an
// envelope of a backup header gets the database key and can derive it again.

#include <string_view>

#include "auth/crypto/secret.hpp"

namespace vx {

// 17 bytes. Frozen: every backup ever written depends on it.
inline constexpr std::string_view kBackupKeyContext = "valtrix backup v1";

// BLAKE3 key derivation with the context above and the database key as key material.
Key32 derive_backup_key(const Key32& db_key);

}  // namespace vx
