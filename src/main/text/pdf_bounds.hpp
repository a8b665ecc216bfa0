#pragma once
// What a PDF's streams inflate to, checked before poppler reads its pages: a stream of a few
// kilobytes can inflate to gigabytes (deflate over deflate), which poppler then holds whole (an
// embedded font) or walks (a page's content), and the child would die of it. Every stream poppler
// may decode to extract the text is decoded here by poppler's own filters, as far as the bounds
// below, and counted; images (which the text never needs decoded) and embedded files are left
// out. Used by the text children (valtrix-text, valtrix-pdf-text) before they extract.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vx::text {

// One stream inflates to at most this, and all of a document's together to at most the second.
inline constexpr std::uint64_t kMaxPdfStreamBytes = 64ULL << 20;
inline constexpr std::uint64_t kMaxPdfInflatedBytes = 256ULL << 20;

// Why the document's streams inflate too far ("too large: …"), or none when they stay within the
// bounds (a document poppler cannot open is for the extraction to refuse).
std::optional<std::string> pdf_inflates_too_far(const char* bytes, std::size_t size,
                                                std::uint64_t max_stream = kMaxPdfStreamBytes,
                                                std::uint64_t max_total = kMaxPdfInflatedBytes);

}  // namespace vx::text
