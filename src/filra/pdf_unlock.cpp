#include "filra/pdf_unlock.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <glib.h>
#include <spdlog/spdlog.h>

#include "filra/pdf_child.hpp"
#include "platform/paths.hpp"

namespace vx::filra {

PdfExtractor default_pdf_unlocker() {
  PdfExtractor ex;
  if (auto exe = platform::executable_path()) ex.program = (exe->parent_path() / "valtrix-pdf-unlock").string();
#if defined(VALTRIX_TEST_SEAMS) && defined(VX_PDF_UNLOCK_BUILD_PATH)
  // Test builds: a program run from another folder (a window walkthrough) takes the build's own.
  if (ex.program.empty() || ::access(ex.program.c_str(), X_OK) != 0) ex.program = VX_PDF_UNLOCK_BUILD_PATH;
#endif
  return ex;
}

Result<std::string> unlock_pdf(std::string_view bytes, const PdfExtractor& unlocker) {
  auto too_large = [](std::uint64_t n) {
    return fail(Kind::InvalidInput, fmt::format("PDF too large: {} bytes (max {})", n, kMaxPdfBytes));
  };
  if (bytes.size() > kMaxPdfBytes) return too_large(bytes.size());
  if (bytes.substr(0, 1024).find("%PDF-") == std::string_view::npos) return fail(Kind::InvalidInput, "not a PDF");
  // Without its encryption a document is about its size again; one that grows past the limit is
  // refused rather than kept whole in memory.
  auto run = run_pdf_child(unlocker, {}, std::string(bytes), kMaxPdfBytes);
  if (!run.ended) {
    spdlog::warn("déchiffrement d'un PDF : {}", run.why);
    return fail(Kind::Internal, "PDF unlocker: " + run.why);
  }
  switch (run.exit_code) {
    case 0: break;
    case 2: return fail(Kind::InvalidInput, "unreadable PDF");
    case 5: return fail(Kind::InvalidInput, "encrypted: password required");
    case 6: return fail(Kind::InvalidInput, "encrypted: changes not allowed");
    default:
      spdlog::warn("déchiffrement d'un PDF : {}", run.why);
      return fail(Kind::Internal, "PDF unlocker: " + run.why);
  }
  if (run.cut) return too_large(kMaxPdfBytes + 1);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(run.out.data()), run.out.size());
  std::string out(b64);
  g_free(b64);
  return out;
}

}  // namespace vx::filra
