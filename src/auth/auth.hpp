#pragma once
// What other modules may use of the store and accounts module: the session state and the BLAKE3
// hash (content addresses of blobs, stable ids of imported items).

#include "auth/auth_state.hpp"
#include "auth/crypto/blake3.hpp"
