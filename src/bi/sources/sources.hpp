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
#include <vector>

#include "base/expected.hpp"
#include "bi/errors.hpp"
#include "bi/records.hpp"
#include "platform/fs_scope.hpp"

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

}  // namespace vx::bi
