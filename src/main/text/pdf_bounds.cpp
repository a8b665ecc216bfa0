#include "main/text/pdf_bounds.hpp"

#include <memory>
#include <vector>

#include <Error.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>

namespace vx::text {
namespace {

void quiet(ErrorCategory, Goffset, const char*) {}

// Whether poppler decodes the stream `dict` heads to extract a document's text: not an image (an
// image XObject, a soft mask, a thumbnail), an embedded file or the document's metadata.
bool read_for_text(Dict* dict) {
  if (dict == nullptr) return true;
  if (dict->lookup("Subtype").isName("Image")) return false;
  if (dict->is("EmbeddedFile") || dict->is("Metadata")) return false;
  const Object width = dict->lookup("Width");
  const Object height = dict->lookup("Height");
  return !(width.isNum() && height.isNum());
}

// The filters an image decoder reads from: an image's own decoding (JPEG, JPEG 2000, JBIG2, fax)
// is never done for the text, but what feeds it is (an inline image in a content stream).
Stream* below_image_decoder(Stream* s) {
  switch (s->getKind()) {
    case strDCT:
    case strJPX:
    case strJBIG2:
    case strCCITTFax: return s->getNextStream() != nullptr ? s->getNextStream() : s;
    default: return s;
  }
}

}  // namespace

std::optional<std::string> pdf_inflates_too_far(const char* bytes, std::size_t size, std::uint64_t max_stream,
                                                std::uint64_t max_total) {
  const GlobalParamsIniter params(quiet);
  // The stream does not own the bytes; the document owns the stream.
  auto doc = std::make_unique<PDFDoc>(new MemStream(bytes, 0, static_cast<Goffset>(size), Object(objNull)));
  if (!doc->isOk()) return std::nullopt;
  XRef* xref = doc->getXRef();
  std::uint64_t total = 0;
  std::vector<unsigned char> buffer(1 << 16);
  for (int num = 0; num < xref->getNumObjects(); ++num) {
    XRefEntry* entry = xref->getEntry(num, false);
    // Objects inside object streams are never streams themselves.
    if (entry == nullptr || entry->type != xrefEntryUncompressed) continue;
    Object obj = xref->fetch(num, entry->gen);
    if (!obj.isStream() || !read_for_text(obj.streamGetDict())) continue;
    Stream* s = below_image_decoder(obj.getStream());
    s->reset();
    std::uint64_t inflated = 0;
    for (;;) {
      const int n = s->doGetChars(static_cast<int>(buffer.size()), buffer.data());
      if (n <= 0) break;
      inflated += static_cast<std::uint64_t>(n);
      total += static_cast<std::uint64_t>(n);
      if (inflated > max_stream) {
        s->close();
        return "too large: object " + std::to_string(num) + " inflates past " + std::to_string(max_stream >> 20) +
               " MiB";
      }
      if (total > max_total) {
        s->close();
        return "too large: the document's streams inflate past " + std::to_string(max_total >> 20) + " MiB";
      }
    }
    s->close();
  }
  return std::nullopt;
}

}  // namespace vx::text
