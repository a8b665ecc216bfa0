#include "filra/pdf_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <glib.h>
#include <spdlog/spdlog.h>

#include "base/text.hpp"
#include "filra/pdf_child.hpp"
#include "filra/protect.hpp"
#include "platform/chosen_files.hpp"
#include "platform/fd.hpp"
#include "platform/fs_util.hpp"
#include "platform/path_mistakes.hpp"
#include "platform/paths.hpp"

namespace vx::filra {
namespace {

// The child's bytes as text for the reply, which must be UTF-8 whatever the child wrote: each byte
// that does not belong to a valid sequence becomes U+FFFD. A NUL is a character like any other.
std::string valid_utf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  const char* p = raw.data();
  const char* const end = p + raw.size();
  while (p < end) {
    const gchar* bad = nullptr;
    if (g_utf8_validate(p, end - p, &bad)) {
      out.append(p, end);
      break;
    }
    out.append(p, bad);
    if (*bad == '\0') {
      out.push_back('\0');
    } else {
      out += "\xEF\xBF\xBD";
    }
    p = bad + 1;
  }
  return out;
}

// A mistake in the path the user gave, in their words; any other failure stays the system's text.
std::unexpected<FilraError> path_failure(std::optional<platform::PathMistake> mistake, std::string otherwise) {
  if (!mistake) return fail(Kind::Internal, std::move(otherwise));
  return fail(mistake->not_found ? Kind::PathNotFound : Kind::InvalidInput, std::move(mistake->message));
}

std::unexpected<FilraError> not_a_file(std::string_view path) {
  return path_failure(
      platform::path_mistake(path, platform::ChosenPathError{platform::Refusal::NotAFile, {}}, platform::PathUse::Read),
      "not a regular file");
}

}  // namespace

std::string_view cut_utf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  // Step back over continuation bytes to the start of the sequence that the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

PdfExtractor default_pdf_extractor() {
  PdfExtractor ex;
  if (auto exe = platform::executable_path()) ex.program = (exe->parent_path() / "valtrix-pdf-text").string();
#if defined(VALTRIX_TEST_SEAMS) && defined(VX_PDF_TEXT_BUILD_PATH)
  // Test builds: a program run from another folder (a window walkthrough) takes the build's own.
  if (ex.program.empty() || ::access(ex.program.c_str(), X_OK) != 0) ex.program = VX_PDF_TEXT_BUILD_PATH;
#endif
  return ex;
}

Result<std::string> extract_pdf_text(std::string_view path_arg, const PdfExtractor& extractor,
                                     const StorageState& storage) {
  if (path_arg.empty()) return fail(Kind::InvalidInput, platform::no_path_given().message);
  // The system would read the file named by the text before the NUL: refused, never cut.
  if (path_arg.find('\0') != std::string_view::npos) return fail(Kind::InvalidInput, "path contains NUL");
  const std::string path(path_arg);
  VX_CHECK(check_listed_names(path));
  // O_NONBLOCK: opening a FIFO never waits for a writer.
  platform::UniqueFd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.get() < 0) {
    const int err = errno;
    return path_failure(
        platform::path_mistake(path, std::error_code(err, std::generic_category()), platform::PathUse::Read),
        std::string("metadata failed: ") + std::strerror(err));
  }
  struct stat st{};
  if (::fstat(f.get(), &st) != 0) return fail(Kind::Internal, std::string("metadata failed: ") + std::strerror(errno));
  auto too_large = [](std::uint64_t n) {
    return fail(Kind::InvalidInput, fmt::format("PDF too large: {} bytes (max {})", n, kMaxPdfBytes));
  };
  if (!S_ISREG(st.st_mode)) return not_a_file(path);
  // Judged as the file that is read: never one of the application's own, under any of its names.
  if (auto allowed = platform::check_open_file(f.get(), storage); !allowed) {
    return fail(Kind::PathNotAllowed, "path not allowed: " + path);
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPdfBytes) return too_large(static_cast<std::uint64_t>(st.st_size));
  // At most one byte past the limit: a file that grew since is refused, never read to its end.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > kMaxPdfBytes) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxPdfBytes + 1));
    }
    ssize_t k = ::read(f.get(), bytes.data() + got, bytes.size() - got);
    if (k < 0) {
      if (errno == EINTR) continue;
      return fail(Kind::Internal, std::string("read failed: ") + std::strerror(errno));
    }
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  if (got > kMaxPdfBytes) return too_large(std::max<std::uint64_t>(got, static_cast<std::uint64_t>(st.st_size)));
  bytes.resize(got);
  f.reset();

  // The extractor may stop once it has written what the cut keeps.
  const std::string keep = std::to_string(kMaxPdfTextBytes + 4);
  auto outcome = run_pdf_child(extractor, {"--max-bytes", keep}, bytes, kMaxPdfTextBytes + 4);
  std::string().swap(bytes);
  if (!outcome.ended || outcome.exit_code != 0) {
    spdlog::warn("extraction du texte de {} : échec de l'extracteur ({}), texte vide", path, outcome.why);
    return std::string();
  }
  std::string text = valid_utf8(outcome.out);
  // The extractor ends each page with a form feed, which an interface draws as a box: a page
  // break reads as a line break.
  std::replace(text.begin(), text.end(), '\f', '\n');
  return std::string(vx::trim_white_space(cut_utf8(text, kMaxPdfTextBytes)));
}

Result<std::string> read_pdf_bytes(std::string_view path_arg, const StorageState& storage) {
  if (path_arg.empty()) return fail(Kind::InvalidInput, platform::no_path_given().message);
  if (path_arg.find('\0') != std::string_view::npos) return fail(Kind::InvalidInput, "path contains NUL");
  const std::string path(path_arg);
  VX_CHECK(check_listed_names(path));
  platform::UniqueFd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (f.get() < 0) {
    const int err = errno;
    // A refused permission keeps the module's own kind for it.
    auto mistake =
        err == EACCES || err == EPERM
            ? std::nullopt
            : platform::path_mistake(path, std::error_code(err, std::generic_category()), platform::PathUse::Read);
    if (mistake) return path_failure(std::move(mistake), {});
    return std::unexpected(filra_error_from_errno(err, std::strerror(err)));
  }
  if (auto allowed = platform::check_open_file(f.get(), storage); !allowed) {
    if (allowed.error().refusal == platform::Refusal::NotAFile) return not_a_file(path);
    return fail(Kind::PathNotAllowed, "path not allowed: " + path);
  }
  struct stat st{};
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return not_a_file(path);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPdfBytes) {
    return fail(Kind::InvalidInput, fmt::format("PDF too large: {} bytes (max {})", st.st_size, kMaxPdfBytes));
  }
  std::string bytes;
  if (auto ec = platform::read_to_end(f.get(), bytes); ec) return fail(Kind::IoError, ec.message());
  if (bytes.size() > kMaxPdfBytes) {
    return fail(Kind::InvalidInput, fmt::format("PDF too large: {} bytes (max {})", bytes.size(), kMaxPdfBytes));
  }
  // A PDF's header may follow some bytes of something else, within its first kilobyte.
  if (bytes.substr(0, 1024).find("%PDF-") == std::string::npos) return fail(Kind::InvalidInput, "not a PDF: " + path);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(b64);
  g_free(b64);
  return out;
}

}  // namespace vx::filra
