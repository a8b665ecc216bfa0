#pragma once
// What other modules may use of the store and accounts module: the session state and its logout
// hooks, the BLAKE3
// hash (content addresses of blobs, stable ids of imported items) and the wiped secret strings
// (passwords and keys held for one call); the cipher, the key files and their unwrapping, which
// sync shares to seal its files and to join a machine to an account.

#include "auth/auth_state.hpp"
#include "auth/crypto/aead.hpp"
#include "auth/crypto/secret.hpp"
#include "auth/errors.hpp"
#include "auth/keys/key_files.hpp"
#include "auth/keys/wrapping.hpp"
#include "auth/logout_hooks.hpp"
#include "auth/session/tenant_id.hpp"
#include "base/blake3.hpp"
