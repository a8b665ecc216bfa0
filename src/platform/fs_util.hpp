#pragma once
// File-system helpers for the data folders: private folders, durable writes and copies, and a
// presence probe that tells "absent" apart from "could not look".
//
// Durability matters here because the callers delete or replace the only other copy of the data
// right after: a copy or a pointer file must be on disk (file and folder entry) before that.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"

namespace vx::platform {

namespace fs = std::filesystem;

// Creates `dir` and its missing parents; folders created here get mode 0700. An existing folder is
// fine; an existing non-folder is ENOTDIR.
std::error_code create_private_dirs(const fs::path& dir);

// Writes all of `bytes` to `fd`: a short write goes on from where it stopped and a write interrupted
// by a signal is tried again. On failure the error is that of the write(2) that failed; how much
// was written before it is not known.
std::error_code write_all(int fd, std::string_view bytes);

// One read(2) into `buf`, tried again while a signal interrupts it before any byte arrives: the
// count read (0 at end of file) or the error.
Expected<std::size_t, std::error_code> read_some(int fd, void* buf, std::size_t n);

// Reads `fd` up to its end, appending to `out`. On failure the error is that of the read(2) that
// failed, and what came before it stays in `out`.
std::error_code read_to_end(int fd, std::string& out);

// Flushes a file or a folder (its entries) to stable storage.
std::error_code fsync_path(const fs::path& p);

// Writes `bytes` to `pending` (created or truncated, with `mode`), flushes it, renames it over
// `target` and flushes the folder. On failure `target` is untouched.
std::error_code write_file_durably(const fs::path& target, const fs::path& pending, std::string_view bytes,
                                   mode_t mode);

// Copies the regular file `from` to `to` (replacing it), keeping the permission bits, and flushes the
// copy. Anything but a regular file (folder, FIFO, socket, device) is refused without blocking.
std::error_code copy_file_durably(const fs::path& from, const fs::path& to);
// The same between open folders, never following a link on either side and never replacing: `to`
// is created in `to_dir` and must not exist there (EEXIST otherwise, whatever holds the name). A
// copy that fails once `to` was made removes it again.
std::error_code copy_file_into(int from_dir, const char* from, int to_dir, const char* to);

enum class Presence { Absent, Present, Unknown };

// stat(2) with links followed. Only "no such entry" counts as absent; any other failure is Unknown
// and its error goes to `err`.
Presence probe(const fs::path& p, std::error_code* err = nullptr);

// The system error's text, as shown to the user and in the log.
std::string error_text(const std::error_code& ec);

// A path as UTF-8 text; byte sequences that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& p);
std::string lossy_utf8(std::string_view bytes);

}  // namespace vx::platform
