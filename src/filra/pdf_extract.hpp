#pragma once
// The text of a PDF file. Only a regular file is read, at most 50 MiB; the untrusted parser runs
// in a child program with memory and CPU limits and a wall-clock time-out, so that a crash, a
// hang or a runaway allocation costs an empty text and never the application.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "filra/frame.hpp"
#include "platform/storage_state.hpp"

namespace vx::filra {

inline constexpr std::uint64_t kMaxPdfBytes = 52'428'800;
inline constexpr std::size_t kMaxPdfTextBytes = 5'242'880;

struct PdfExtractor {
  std::string program;  // the extractor executable
  std::chrono::milliseconds timeout{std::chrono::seconds(90)};
  std::uint64_t address_space = 2ULL << 30;  // bytes
  std::uint64_t cpu_seconds = 60;
};

// The extractor beside the running executable ("valtrix-pdf-text").
PdfExtractor default_pdf_extractor();

// The text of the document at `path`, a file the user may reach (platform::check_open_file, judged
// on the opened file; PathNotAllowed "path not allowed: {path}"); "" when the extractor fails in any
// way (logged).
Result<std::string> extract_pdf_text(std::string_view path, const PdfExtractor& extractor, const StorageState& storage);

// The bytes of the PDF at `path`, base64-encoded, for the viewer: a regular file that begins as a
// PDF does, at most 50 MiB, that the user may reach (platform::check_open_file, judged on the
// opened file). InvalidInput "not a PDF: {path}" or "PDF too large: ...", PathNotAllowed "path not
// allowed: {path}", PathNotFound {path}.
Result<std::string> read_pdf_bytes(std::string_view path, const StorageState& storage);

// The first `max` bytes of `text`, never ending inside a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t max);

}  // namespace vx::filra
