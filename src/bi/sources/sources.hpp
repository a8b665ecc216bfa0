#pragma once
// The checks a dashboard query's sources pass before any engine is involved: their names, and the
// paths of their files (sources/register.hpp makes them tables, in the engine's process).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "bi/errors.hpp"
#include "bi/records.hpp"
#include "platform/fd.hpp"
#include "platform/fs_scope.hpp"
#include "platform/own_folders.hpp"

namespace vx::bi {

inline constexpr std::size_t kMaxInlineColumns = 1000;
inline constexpr std::uint64_t kMaxInlineCells = 2000000;
inline constexpr std::size_t kTimeoutCheckEveryRows = 4096;

// Where file sources may come from: never from the internal folders; directly from the sample
// folders without a grant; otherwise only what the scope allows.
struct SourceFileContext {
  std::vector<std::filesystem::path> internal_folders;
  std::vector<std::filesystem::path> sample_folders;
  const platform::FsScope* scope = nullptr;
  // The application's own folders and files by identity (platform/own_folders.hpp), which the
  // opened file is judged on: a second name of one of them (a bind mount, a folder moved since)
  // is still one of them. Without them, `internal_folders` as they are named now.
  std::optional<platform::ProtectedIds> protected_ids;
  std::vector<platform::FileId> own_files;
};

// `text` in double quotes, inner double quotes doubled.
std::string quote_identifier(std::string_view text);
// Days from 1970-01-01 of an exact "YYYY-MM-DD" date that exists; nothing otherwise.
std::optional<std::int32_t> parse_iso_date(std::string_view text);
// The application data folder joined with "exemples" and "analyse".
std::filesystem::path sample_folder(const std::filesystem::path& app_data_dir);
// The folders of the data settings and the process's file scope.
SourceFileContext source_file_context(const std::filesystem::path& app_data_dir, const std::filesystem::path& data_dir,
                                      const platform::FsScope& scope);

Expected<void, BiError> validate_source_name(std::string_view name);
std::string normalize_column_name(std::string_view name, std::size_t position, std::set<std::string>& used);

// The canonical path of an allowed file of the kind, or the refusal.
Expected<std::string, BiError> check_source_path(std::string_view path, BiSource::Kind kind,
                                                 const SourceFileContext& ctx);

// check_source_path, then the canonical path must be valid UTF-8 (the engine takes it as text).
Expected<std::string, BiError> source_file_path(std::string_view path, BiSource::Kind kind,
                                                const SourceFileContext& ctx);

// A source's file opened for reading, once: what the engine reads is what was checked.
class OpenedSource {
 public:
  OpenedSource(std::string canonical, int fd) : canonical_(std::move(canonical)), fd_(fd) {}
  OpenedSource(OpenedSource&& o) noexcept : canonical_(std::move(o.canonical_)), fd_(std::exchange(o.fd_, -1)) {}
  OpenedSource& operator=(OpenedSource&&) = delete;
  OpenedSource(const OpenedSource&) = delete;
  ~OpenedSource();
  const std::string& canonical() const { return canonical_; }
  int fd() const { return fd_; }

 private:
  std::string canonical_;
  int fd_;
};

// source_file_path's checks, then the file opened from the root down without following any link
// (a link or a folder swapped in since the check is refused), judged on what was opened: a regular
// file (a FIFO or a device is never opened), not one of the application's own files and in none of
// its folders (by identity), and for a sample file, directly in the sample folder itself.
Expected<OpenedSource, BiError> open_source_file(std::string_view path, BiSource::Kind kind,
                                                 const SourceFileContext& ctx);

}  // namespace vx::bi
