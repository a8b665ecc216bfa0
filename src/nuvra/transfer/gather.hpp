#pragma once
// Reading a chosen folder of notes: its Markdown files read as notes, the files they show read
// once each, and everything left aside listed with its reason. The whole import is refused when
// it passes a limit (TransferLimits); a single file that cannot be taken is reported instead.
// No database here: the store writes what this returns.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "nuvra/records.hpp"
#include "nuvra/transfer/folder.hpp"
#include "nuvra/transfer/vault.hpp"

namespace vx::nuvra {

// Called as the work goes on: the phase ("read", "write", "links"), what is done and the total.
using OnProgress = std::function<void(std::string_view phase, std::size_t done, std::size_t total)>;

struct GatheredFile {
  std::string rel_path;
  std::string media_type;
  std::string hash;  // BLAKE3 of the bytes, 64 hex digits
  std::string data;
};

struct GatheredNote {
  VaultNote note;
  std::int64_t mtime_ms = 0;
  // The file's bytes and the files it shows: the same hash means nothing changed since.
  std::string hash;
  // (name as the note writes it, the file read)
  std::vector<std::pair<std::string, std::shared_ptr<const GatheredFile>>> attachments;
};

struct GatheredFolder {
  std::string origin;  // the folder's real path
  std::size_t note_files = 0;
  std::vector<GatheredNote> notes;  // in path order
  std::vector<TransferIssue> issues;
};

Expected<GatheredFolder, StoreError> gather_folder(const ChosenFolder& folder, const TransferLimits& limits,
                                                   const OnProgress& progress);

}  // namespace vx::nuvra
