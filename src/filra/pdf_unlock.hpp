#pragma once
// A PDF protected by an owner password only opens in every reader without one, but its content
// is encrypted: a copy of it that the application changes (a signed copy) starts from the same
// document with the encryption taken off. qpdf does that in a child program with limits
// (valtrix-pdf-unlock, see pdf_child.hpp); the bytes it is given are only read, and the document
// it answers is new bytes for the caller, written nowhere.

#include <string>
#include <string_view>

#include "filra/pdf_extract.hpp"

namespace vx::filra {

// The unlocker beside the running executable ("valtrix-pdf-unlock"), with its limits.
PdfExtractor default_pdf_unlocker();

// `bytes` without encryption (a PDF that was not encrypted comes back rewritten the same), as
// base64. InvalidInput "not a PDF" (no PDF header in its first kilobyte), "PDF too large: …" (more
// than 50 MiB, in or out), "encrypted: password required" (it opens only with a user password),
// "encrypted: changes not allowed" (its permissions forbid changing its pages), "unreadable PDF"
// (qpdf could not read it); Internal when the child fails otherwise (time-out, limits).
Result<std::string> unlock_pdf(std::string_view bytes, const PdfExtractor& unlocker);

}  // namespace vx::filra
