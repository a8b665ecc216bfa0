#pragma once
// The system random source (getrandom(2)) for ids, keys, salts, nonces and tokens.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

#include "base/expected.hpp"

namespace vx {

// Fills `out` entirely; retries interrupted and short reads. The error of a source that fails.
Expected<void, std::error_code> try_fill_random(std::span<std::uint8_t> out);

// As try_fill_random; a failing system source ends the process (nothing sound can follow).
void fill_random(std::span<std::uint8_t> out);

// For ids only (not for keys, salts, nonces or tokens): the same system source, read 4 KiB at a
// time into a buffer of the calling thread, so that writing many rows does not cost a system call
// per id. A forked child never reuses its parent's bytes. Ends the process like fill_random when
// the source fails.
void fill_random_for_ids(std::span<std::uint8_t> out);

}  // namespace vx
