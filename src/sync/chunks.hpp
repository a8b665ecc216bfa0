#pragma once
// A snapshot's rows in sealed chunks of a few MiB (docs/sync.md), each under its own
// content-addressed name, which the snapshot's manifest lists in order.
//
// - Writing: the rows are handed over as they are read; each full chunk is written out, sealed,
//   hashed and sent by worker threads while the next is being filled, several sent at once where
//   the target takes it. A chunk is sent from the bytes it was sealed into, never copied again.
// - Reading: several chunks fetched at once, each opened and parsed as it arrives; the rows come
//   back in order, in one array, only once every chunk has opened, so a refused chunk changes
//   nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "sync/sealed.hpp"
#include "sync/sync.hpp"
#include "sync/target.hpp"

namespace vx::sync {

// About this many bytes of rows' text to a chunk.
inline constexpr std::size_t kChunkBytes = std::size_t{3} << 20;
// The most a chunk read may hold, and the most chunks a snapshot may list.
inline constexpr std::size_t kMaxChunkBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxChunks = 100'000;

class ChunkWriter {
 public:
  // Chunks of the snapshot `seq` of `device`, sealed for `account_hex` with `key` (which must
  // outlive the writer) and sent to `target` (used from the workers alone until finish returns).
  ChunkWriter(const Key32& key, std::string account_hex, const DeviceId& device, std::uint64_t seq, Target& target,
              std::size_t chunk_bytes = kChunkBytes);
  // Gone before finish (the rows could not be read): the chunks not yet sent are not.
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // The row goes in the chunk being filled; a full chunk goes to the workers. Waits while as many
  // chunks as there are workers wait for one.
  void add(Json&& row);
  // Every chunk written and sent (an empty snapshot has one, empty): their names in order, or the
  // target's first failure. Chunks sent before a failure stay on the target with no snapshot
  // naming them, as a snapshot a crash left unnamed does.
  TargetResult<std::vector<std::string>> finish();

  struct State;

 private:
  void hand_over();
  std::unique_ptr<State> s_;
  std::vector<Json> rows_;
  std::size_t bytes_ = 0;
  std::size_t chunk_bytes_;
};

// Why a snapshot's chunks could not be read: the target failed (try again later), or a chunk was
// refused, with its name.
struct ChunkFailure {
  std::optional<TargetError> target;
  Refusal reason = Refusal::malformed;
  std::string name;
};

// The rows of the chunks `names` of the snapshot `seq` of `device`, in order. Each name must be
// that of the chunk at its place (else `renamed`); a chunk absent is `missing`, one that does not
// open is refused as open_sealed says, one whose text is not rows is `malformed`.
Expected<Json, ChunkFailure> read_chunks(const Key32& key, std::string_view account_hex, Target& target,
                                         const DeviceId& device, std::uint64_t seq,
                                         const std::vector<std::string>& names);

}  // namespace vx::sync
