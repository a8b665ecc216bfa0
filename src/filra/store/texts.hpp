#pragma once
// The text read inside the files: each active file's words in the full-text table, and beside it
// what was read of the file last (its size, time and identity, and how the reading went).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/store/index.hpp"

namespace vx::filra {

// An active file and what was read of it last (all none when never).
struct TextCandidate {
  Id id;
  std::string path;
  std::optional<std::string> ext;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> mtime;
  std::optional<std::int64_t> dev;
  std::optional<std::int64_t> ino;
};
// The active files in the path range of `folder` (a POSIX path), below its subfolders too.
Result<void> each_text_candidate(TenantScopedConn& conn, std::string_view folder,
                                 const std::function<void(TextCandidate&&)>& f);

// What was read of one file.
struct TextStamp {
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t dev = 0;
  std::int64_t ino = 0;
  std::string_view status;
  std::optional<std::string> reason;
  std::int64_t text_bytes = 0;
};
// Both writes name the row by its id and tenant: a row renamed, turned orphan or deleted since the
// file was read takes nothing.
Result<void> write_file_text(TenantScopedConn& conn, const Id& file, std::string_view body);
Result<void> write_text_stamp(TenantScopedConn& conn, const Id& file, const TextStamp& stamp, std::int64_t now);

}  // namespace vx::filra
