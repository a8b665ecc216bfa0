#pragma once
// The words of an office document (.docx, .xlsx, .pptx and their OpenDocument kin .odt, .ods,
// .odp): the zip archive's XML parts that hold text, read with every bound stated below. This
// runs in the text child (valtrix-text), never in the application.
//
// The archive is read from its central directory. An archive with more entries than
// `max_entries`, a part that says (or turns out) to be larger than `max_part_bytes`, parts that
// add up to more than `max_total_bytes`, an encrypted part or one compressed otherwise than
// stored or deflated is refused, with the reason. A part is inflated in pieces and parsed as it
// comes: memory stays at a few buffers whatever the part holds. XML with a document type
// declaration is refused (no document of these kinds has one): no entity is ever declared, so
// none is expanded and nothing outside the part is fetched.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vx::text {

enum class OfficeKind { Docx, Xlsx, Pptx, Odt, Ods, Odp };

// The kind of a lower-case extension without its dot; false when it is none of them.
bool office_kind_of(std::string_view ext, OfficeKind* out);

struct OfficeLimits {
  std::size_t max_entries = 10'000;
  std::uint64_t max_part_bytes = 64ULL << 20;
  std::uint64_t max_total_bytes = 128ULL << 20;
  std::size_t max_text_bytes = 1 << 20;  // the text stops there (at a whole character)
};

// The document's text, paragraphs on lines of their own; or why it cannot be read.
std::expected<std::string, std::string> office_text(std::string_view archive, OfficeKind kind,
                                                    const OfficeLimits& limits = {});

// The text of an EPUB book: its XHTML chapters without their markup, in the archive's order, read
// with the same bounds on the archive.
std::expected<std::string, std::string> epub_text(std::string_view archive, const OfficeLimits& limits = {});

}  // namespace vx::text
