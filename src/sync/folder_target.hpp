#pragma once
// A target in a plain folder the user chose (one another tool keeps in step, a USB key). The
// folder is opened by its path at each call (a key pulled out or a folder moved away is
// `unreachable`, and no descriptor keeps a key from being unmounted); everything under it is
// reached relative to that descriptor, one segment at a time, and no link below it is ever
// followed (a link planted in the tree is `refused`).
// A new file is written aside under a hidden name, flushed, then given its name without replacing
// anything (`exists` when the name is taken); a replaced one is written aside, flushed and renamed
// over the name; the folder is flushed after either. The hidden names (".vx-part-…") never show in
// a listing.

#include <filesystem>
#include <memory>

#include "platform/fd.hpp"
#include "sync/target.hpp"

namespace vx::sync {

class FolderTarget final : public Target {
 public:
  // The target over `root`, which must be an existing folder (the user chose it, links on the way
  // to it included); `unreachable` when it is not there, `refused` when it is not a folder or
  // cannot be read.
  static TargetResult<std::unique_ptr<FolderTarget>> open(const std::filesystem::path& root);

  TargetResult<std::vector<std::string>> list(std::string_view dir, std::size_t max_entries) override;
  TargetResult<std::string> get(std::string_view name, std::size_t max_bytes) override;
  TargetResult<void> put_new(std::string_view name, std::string_view bytes) override {
    return write_aside(name, bytes, false);
  }
  TargetResult<void> replace(std::string_view name, std::string_view bytes) override {
    return write_aside(name, bytes, true);
  }
  // The file taken aside by its identity (renamed to a hidden name, checked to be the file that
  // was opened, then unlinked).
  TargetResult<void> remove(std::string_view name) override;
  TargetResult<std::size_t> sweep_parts(std::string_view dir, std::string_view leaf_prefix,
                                        std::chrono::system_clock::time_point before) override;

  // The most part files one sweep looks at in a folder (the rest wait for the next round).
  static constexpr std::size_t kMaxSweptParts = 1000;

 private:
  explicit FolderTarget(std::filesystem::path path) : path_(std::move(path)) {}
  // The folder `dir` under the root (its segments), made when `make` says so; a missing one is
  // not_found when it is not made.
  TargetResult<platform::UniqueFd> folder(const std::vector<std::string>& segments, std::size_t count, bool make);
  TargetResult<void> write_aside(std::string_view name, std::string_view bytes, bool replacing);

  std::filesystem::path path_;
};

}  // namespace vx::sync
