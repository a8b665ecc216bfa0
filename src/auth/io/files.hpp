#pragma once
// File helpers of the account files and backups: whole-file reads, and writes that replace a
// file in one step and survive a power loss (interim file, fsync, rename, fsync of the folder).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"

namespace vx {

// "No such file or directory (os error 2)": the operating system's message for an I/O failure.
std::string os_message(const std::error_code& ec);
std::string os_message_errno(int err);

// `path` with the extension of its file name replaced by `ext` (no leading dot). The extension is
// what follows the name's last dot; to a name without a dot, or whose only dot leads it, a dot and
// `ext` are appended.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view ext);

Expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Writes `bytes` to `interim` (created or truncated, mode 0600), flushes it to disk, renames it
// over `target` and flushes the folder. On failure the error is the OS message; nothing is cleaned
// up, so a failed rename leaves `interim` beside an untouched `target`.
Expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                 const std::filesystem::path& interim,
                                                 std::span<const std::uint8_t> bytes);
Expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                 const std::filesystem::path& interim, std::string_view text);

// Creates the folder that holds `path`, with any missing parents, each readable by the user alone
// (0700).
Expected<void, std::string> create_parent_dirs(const std::filesystem::path& path);

// True when `path` exists; false only for "no such file" (ENOENT/ENOTDIR); other errors in `ec`.
bool path_exists(const std::filesystem::path& path, std::error_code& ec);

}  // namespace vx
