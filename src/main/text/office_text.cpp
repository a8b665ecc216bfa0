/*
 * Turns zip-based documents into plain text in three steps: directory() reads and checks the
 * archive's list of entries, the caller picks the parts that hold words, and read_part() streams
 * each of them into a sink. office_text uses a TextCollector as the sink, which parses the XML as
 * the pieces arrive; epub_text uses a RawPart, which keeps the bytes for html_text. The sizes an
 * archive declares are checked before any part is read, and read_part then holds the real data to
 * them. In office_text the parts share one output string, so the text limit applies to the whole
 * document. A sink that is full ends the reading early, and that counts as success.
 */
#include "main/text/office_text.hpp"

#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "base/try.hpp"
#include "main/text/markup_text.hpp"

namespace vx::text {
namespace {

using Failure = std::unexpected<std::string>;

// Zip stores its numbers with the low byte first, so the bytes 50 4b 05 06 ("PK" and two more)
// read through u32 as 0x06054b50.
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;

// There is no range check here: the caller must know that at + 2 bytes (at + 4 for u32) lie inside
// `b`. The casts to unsigned char keep bytes above 0x7F from being sign-extended into the high
// half.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

// One file as the central directory describes it. Offsets and sizes are 32 bits wide in the
// archive but held in 64, so that sums such as offset + header + compressed size cannot wrap.
struct Entry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
};

// Rounds up, so a size just past a limit never prints as the limit itself: 64 MiB and one byte
// gives "65 MiB".
std::string mib(std::uint64_t n) { return std::to_string((n + (1 << 20) - 1) >> 20) + " MiB"; }

// The central directory, every entry checked to lie inside the archive.
std::expected<std::vector<Entry>, std::string> directory(std::string_view zip, const OfficeLimits& limits) {
  // The end record is 22 bytes without its comment. This check also keeps the subtraction below
  // from wrapping.
  if (zip.size() < 22) return Failure("not a zip archive");
  // The end record is within the last 64 KiB + 22 bytes (its comment is at most 65,535 bytes).
  const std::size_t lowest = zip.size() > 65'557 ? zip.size() - 65'557 : 0;
  std::optional<std::size_t> end;
  // Searches backwards from the last place a whole end record fits. The index is decremented in
  // the test, so the body first sees size - 22 and last sees `lowest`: with a 22-byte archive, i
  // starts at 1 and the body runs once, with 0.
  for (std::size_t i = zip.size() - 22 + 1; i-- > lowest;) {
    if (u32(zip, i) == kEndOfDirectory) {
      end = i;
      break;
    }
  }
  if (!end) return Failure("not a zip archive");
  const std::uint16_t count = u16(zip, *end + 10);
  const std::uint32_t dir_size = u32(zip, *end + 12);
  const std::uint32_t dir_offset = u32(zip, *end + 16);
  // Values of all ones mean that the real number is in a zip64 record, which is not read here;
  // taken literally they would be false counts and offsets.
  if (count == 0xFFFF || dir_offset == 0xFFFFFFFF) return Failure("zip64 archive refused");
  if (count > limits.max_entries) {
    return Failure("too many entries (" + std::to_string(count) + ", at most " + std::to_string(limits.max_entries) +
                   ")");
  }
  // Added in 64 bits, because two 32-bit values could wrap to a small sum. The directory has to
  // end before the end record begins.
  if (static_cast<std::uint64_t>(dir_offset) + dir_size > *end) return Failure("damaged zip directory");
  std::vector<Entry> out;
  out.reserve(count);
  std::size_t at = dir_offset;
  for (std::uint16_t i = 0; i < count; ++i) {
    // The 46 fixed bytes must fit before the signature or any field is read; the order of the two
    // tests matters.
    if (at + 46 > *end || u32(zip, at) != kDirectoryEntry) return Failure("damaged zip directory");
    Entry e;
    e.flags = u16(zip, at + 8);
    e.method = u16(zip, at + 10);
    e.crc = u32(zip, at + 16);
    e.compressed = u32(zip, at + 20);
    e.size = u32(zip, at + 24);
    const std::size_t name_len = u16(zip, at + 28), extra_len = u16(zip, at + 30), comment_len = u16(zip, at + 32);
    e.local_offset = u32(zip, at + 42);
    // The name, extra field and comment follow the fixed part and have lengths of their own, so
    // the entry is checked a second time once these are known. The next entry starts right after
    // them.
    if (at + 46 + name_len + extra_len + comment_len > *end) return Failure("damaged zip directory");
    e.name.assign(zip.substr(at + 46, name_len));
    if (e.size == 0xFFFFFFFF || e.compressed == 0xFFFFFFFF || e.local_offset == 0xFFFFFFFF) {
      return Failure("zip64 entry refused");
    }
    at += 46 + name_len + extra_len + comment_len;
    out.push_back(std::move(e));
  }
  if (out.size() > limits.max_entries) return Failure("too many entries");
  return out;
}

// ---- the text of the XML parts --------------------------------------------------------------

constexpr std::string_view kWord = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Elements are recognised by namespace URI and local name, so the prefix a document chooses (w:,
// a: or none) makes no difference.
constexpr std::string_view kSheet = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kDrawing = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kOdfText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
// Expat puts this between the URI and the local name. XML 1.0 does not allow the character in a
// document, so it cannot be part of either.
constexpr char kNsSeparator = '\x01';

// Collects the text of one part into `out`, which it shares with the other parts.
class TextCollector {
 public:
  // `out` must outlive the collector and may already hold the text of earlier parts; `max` limits
  // the whole string, not what this part adds. Expat gets `this` as user data, which is why the
  // object cannot be copied.
  TextCollector(std::string& out, std::size_t max) : out_(out), max_(max) {
    parser_ = XML_ParserCreateNS(nullptr, kNsSeparator);
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &TextCollector::on_start, &TextCollector::on_end);
    XML_SetCharacterDataHandler(parser_, &TextCollector::on_text);
    XML_SetStartDoctypeDeclHandler(parser_, &TextCollector::on_doctype);
    XML_SetEntityDeclHandler(parser_, &TextCollector::on_entity);
    // Never read anything from outside the part.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  ~TextCollector() { XML_ParserFree(parser_); }
  TextCollector(const TextCollector&) = delete;
  TextCollector& operator=(const TextCollector&) = delete;

  // False with `why()` set when the part is refused or malformed.
  bool feed(const char* data, std::size_t n, bool last) {
    // Text past the limit is not wanted, so further pieces are accepted without being parsed.
    if (full_) return true;
    // The cast to int holds because read_part hands over at most 64 KiB at a time.
    if (XML_Parse(parser_, data, static_cast<int>(n), last ? 1 : 0) == XML_STATUS_OK) return true;
    if (full_) return true;  // stopped on purpose: the text is long enough
    // A reason already set by on_doctype or on_entity is kept; expat's own message would say only
    // that parsing was aborted.
    if (why_.empty()) {
      why_ = std::string("malformed XML: ") + XML_ErrorString(XML_GetErrorCode(parser_));
    }
    return false;
  }
  const std::string& why() const { return why_; }
  bool full() const { return full_; }

 private:
  // Splits "URI\x01local" into its two halves. A name without a namespace, such as a plain
  // attribute, comes back with an empty first half. Both views point into expat's string and last
  // only as long as the callback.
  static std::pair<std::string_view, std::string_view> split(const XML_Char* name) {
    std::string_view n(name);
    const auto cut = n.find(kNsSeparator);
    if (cut == std::string_view::npos) return {{}, n};
    return {n.substr(0, cut), n.substr(cut + 1)};
  }

  void add(std::string_view s) {
    // Expat may still deliver some callbacks after it has been told to stop; they must not add
    // anything behind the cut.
    if (full_) return;
    if (out_.size() + s.size() > max_) {
      // Cannot wrap, since out_ never grows past max_. Here `keep` is less than s.size(), so
      // s[keep] is the first byte left out. With max_ 10, 8 bytes in out_ and "a€" (4 bytes) to
      // add, keep starts at 2, inside the "€", and steps back to 1: only the "a" is added.
      std::size_t keep = max_ - out_.size();
      // Never end inside a UTF-8 sequence.
      while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) --keep;
      out_.append(s.substr(0, keep));
      full_ = true;
      // Makes the running XML_Parse return an error, which feed() tells from a real one by full_.
      XML_StopParser(parser_, XML_FALSE);
      return;
    }
    out_.append(s);
  }
  // Ends the line only if something is on it, so empty paragraphs and cells leave no blank lines
  // and nested ends do not double the break.
  void line_end() {
    if (!out_.empty() && out_.back() != '\n') add("\n");
  }

  static void on_start(void* self_ptr, const XML_Char* name, const XML_Char** attrs) {
    auto& self = *static_cast<TextCollector*>(self_ptr);
    auto [ns, local] = split(name);
    if (ns == kWord || ns == kSheet || ns == kDrawing) {
      // Only character data inside these elements is text. A cell's value element is not among
      // them, so numbers and the indexes into the shared strings are not collected; the strings
      // themselves come from the shared strings part.
      if (local == "t") ++self.collecting_;
      else if (ns == kWord && local == "tab") self.add("\t");
      else if (ns == kWord && (local == "br" || local == "cr")) self.add("\n");
      else if (ns == kSheet && local == "sheet") {
        // Attributes come as name and value pairs ended by a null pointer. The sheet's name has no
        // namespace, so its key is plain "name" with no separator in it.
        for (const XML_Char** a = attrs; a && *a; a += 2) {
          if (std::string_view(a[0]) == "name") {
            self.add(a[1]);
            self.add("\n");
          }
        }
      }
    } else if (ns == kOdfText) {
      if (local == "p" || local == "h") ++self.collecting_;
      else if (local == "tab") self.add("\t");
      else if (local == "line-break") self.add("\n");
      else if (local == "s") {
        // One element stands for a run of spaces, with the count in its "c" attribute. No
        // attribute, a zero or something unreadable gives 1, and c="500" gives 64, so a tiny
        // element cannot ask for a huge string.
        long n = 1;
        for (const XML_Char** a = attrs; a && *a; a += 2) {
          auto [ans, alocal] = split(a[0]);
          if (ans == kOdfText && alocal == "c") n = std::clamp(std::strtol(a[1], nullptr, 10), 1L, 64L);
        }
        self.add(std::string(static_cast<std::size_t>(n), ' '));
      }
    }
  }
  static void on_end(void* self_ptr, const XML_Char* name) {
    auto& self = *static_cast<TextCollector*>(self_ptr);
    auto [ns, local] = split(name);
    if (ns == kWord || ns == kSheet || ns == kDrawing) {
      // Undoes the count made in on_start for the same element names; the two lists have to stay
      // in step, or text would be collected outside its elements or lost inside them.
      if (local == "t" && self.collecting_ > 0) --self.collecting_;
      // In a workbook a line ends with a shared string, an inline string or a cell; in the other
      // two namespaces it ends with a paragraph.
      if ((ns != kSheet && local == "p") || (ns == kSheet && (local == "si" || local == "is" || local == "c"))) {
        self.line_end();
      }
    } else if (ns == kOdfText && (local == "p" || local == "h")) {
      if (self.collecting_ > 0) --self.collecting_;
      self.line_end();
    }
  }
  // Expat may deliver one run of text in several calls, so nothing is put between them.
  static void on_text(void* self_ptr, const XML_Char* s, int len) {
    auto& self = *static_cast<TextCollector*>(self_ptr);
    if (self.collecting_ > 0) self.add(std::string_view(s, static_cast<std::size_t>(len)));
  }
  static void on_doctype(void* self_ptr, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& self = *static_cast<TextCollector*>(self_ptr);
    // The reason is set before the stop so that feed() finds it and returns false with it.
    self.why_ = "document type declaration refused (entities are not expanded)";
    XML_StopParser(self.parser_, XML_FALSE);
  }
  static void on_entity(void* self_ptr, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                        const XML_Char*, const XML_Char*) {
    auto& self = *static_cast<TextCollector*>(self_ptr);
    self.why_ = "entity declaration refused";
    XML_StopParser(self.parser_, XML_FALSE);
  }

  XML_Parser parser_;
  std::string& out_;
  std::size_t max_;
  // How many text elements are open. It is a count and not a flag because an OpenDocument
  // paragraph can hold others (a text box within it), and the end of the inner one must not stop
  // the outer one's text.
  int collecting_ = 0;
  // Set once and never cleared; it marks a stop at the limit, as opposed to a refusal.
  bool full_ = false;
  std::string why_;
};

// Inflates (or copies) one entry into the collector, piece by piece, never past `budget` bytes
// nor past the size the directory gave. The data is checked against the entry's CRC.
template <class Sink>
std::expected<std::uint64_t, std::string> read_part(std::string_view zip, const Entry& e, std::uint64_t budget,
                                                    Sink& text) {
  // Bit 0 of the flags marks an encrypted entry. Of the methods, 0 is stored and 8 is deflate.
  if (e.flags & 1) return Failure("encrypted part " + e.name);
  if (e.method != 0 && e.method != 8) return Failure("part " + e.name + " uses an unknown compression");
  const std::uint64_t at = e.local_offset;
  if (at + 30 > zip.size() || u32(zip, static_cast<std::size_t>(at)) != kLocalHeader) {
    return Failure("damaged zip entry " + e.name);
  }
  // The lengths of the name and extra field are taken from the local header, since its extra field
  // may differ in length from the one in the central directory.
  const std::uint64_t data =
      at + 30 + u16(zip, static_cast<std::size_t>(at + 26)) + u16(zip, static_cast<std::size_t>(at + 28));
  if (data + e.compressed > zip.size()) return Failure("damaged zip entry " + e.name);
  const std::string_view in = zip.substr(static_cast<std::size_t>(data), static_cast<std::size_t>(e.compressed));
  // Called with a null buffer, zlib's crc32 returns the starting value of the checksum.
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::uint64_t produced = 0;
  auto too_large = [&] { return Failure("part " + e.name + " is larger than it says or than " + mib(budget)); };

  if (e.method == 0) {
    // A stored part has the same size in both fields, so its whole size is settled before the
    // first byte is fed.
    if (in.size() != e.size || in.size() > budget) return too_large();
    for (std::size_t off = 0; off < in.size() && !text.full();) {
      const std::size_t n = std::min<std::size_t>(in.size() - off, 1 << 16);
      crc =
          static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(in.data() + off), static_cast<uInt>(n)));
      if (!text.feed(in.data() + off, n, false)) return Failure(text.why() + " in " + e.name);
      off += n;
    }
    produced = in.size();
  } else {
    z_stream z{};
    // A negative window size means raw deflate: zip entries have no zlib header or trailer around
    // their data.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return Failure("inflate unavailable");
    // Frees zlib's state on each of the returns below.
    struct End {
      z_stream& z;
      ~End() { inflateEnd(&z); }
    } end{z};
    // The cast is there for zlib's non-const pointer; inflate only reads its input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    // Fits in 32 bits, because directory() took the size from a 32-bit field.
    z.avail_in = static_cast<uInt>(in.size());
    std::array<char, 1 << 16> buf{};
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = buf.size();
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) return Failure("damaged compressed data in " + e.name);
      const std::size_t n = buf.size() - z.avail_out;
      produced += n;
      // Checked before the piece is fed, so nothing past the declared size or the budget reaches
      // the sink. At most one buffer of 64 KiB is inflated beyond the bound.
      if (produced > e.size || produced > budget) return too_large();
      crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n)));
      if (n > 0 && !text.feed(buf.data(), n, false)) return Failure(text.why() + " in " + e.name);
      if (text.full()) return produced;
      if (rc == Z_STREAM_END) break;
      // The input is used up and this call gave nothing, yet the end of the stream has not been
      // seen.
      if (n == 0 && z.avail_in == 0) return Failure("truncated compressed data in " + e.name);
    }
    if (produced != e.size) return Failure("part " + e.name + " is not the size it says");
  }
  // When the sink filled up, the rest of the part may not have been read, so there is no end to
  // parse and no checksum of the whole to compare.
  if (text.full()) return produced;
  // The empty last call tells expat that the document is over, which is when it reports elements
  // left open.
  if (!text.feed(nullptr, 0, true)) return Failure(text.why() + " in " + e.name);
  // By now the part's text has already gone to the sink, so a caller must not use that string
  // after a failure.
  if (crc != e.crc) return Failure("part " + e.name + " fails its check (CRC)");
  return produced;
}

// A part's bytes as they are, for the readers that are not XML parsers (the XHTML of a book may
// declare its document type, which the parser above refuses).
class RawPart {
 public:
  explicit RawPart(std::string& out) : out_(out) {}
  bool feed(const char* data, std::size_t n, bool) {
    // The closing call from read_part passes a null pointer and no bytes.
    if (data) out_.append(data, n);
    return true;
  }
  const std::string& why() const { return why_; }
  // Never full, so read_part goes through the whole part and checks its size and CRC; memory is
  // bounded by the budget, not by the text limit.
  bool full() const { return false; }

 private:
  std::string& out_;
  std::string why_;
};

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The length test comes first because the subtraction would wrap for a name shorter than the
// suffix.
bool ends(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// The number in "slide12.xml" (0 when none), so parts come in their order rather than the text's.
long number_in(std::string_view name) {
  long n = 0;
  bool seen = false;
  for (char c : name) {
    if (c >= '0' && c <= '9') {
      // The cap keeps a long run of digits from overflowing while leaving real part numbers as
      // they are. Only the first run of digits counts.
      n = std::min(n * 10 + (c - '0'), 1'000'000L);
      seen = true;
    } else if (seen) {
      break;
    }
  }
  return n;
}

// Which parts hold the words of each kind, in reading order: rank, then the number in the name.
int rank_of(std::string_view n, OfficeKind kind) {
  // Rank 0 means that the part is not read. Parts with equal rank and number, such as footnotes
  // and comments, keep the archive's order through the stable sort in office_text.
  switch (kind) {
    case OfficeKind::Docx:
      if (n == "word/document.xml") return 1;
      if (starts(n, "word/header") && ends(n, ".xml")) return 2;
      if (starts(n, "word/footer") && ends(n, ".xml")) return 3;
      if (n == "word/footnotes.xml" || n == "word/endnotes.xml" || n == "word/comments.xml") return 4;
      return 0;
    case OfficeKind::Xlsx:
      // The workbook comes first for its sheet names, then the shared strings; the sheets
      // themselves add only their inline strings.
      if (n == "xl/workbook.xml") return 1;
      if (n == "xl/sharedStrings.xml") return 2;
      if (starts(n, "xl/worksheets/sheet") && ends(n, ".xml")) return 3;
      return 0;
    case OfficeKind::Pptx:
      if (starts(n, "ppt/slides/slide") && ends(n, ".xml")) return 1;
      if (starts(n, "ppt/notesSlides/notesSlide") && ends(n, ".xml")) return 2;
      return 0;
    case OfficeKind::Odt:
    case OfficeKind::Ods:
    case OfficeKind::Odp: return n == "content.xml" ? 1 : 0;
  }
  return 0;
}

}  // namespace

// Compares exactly, so upper-case extensions are not found; `*out` is left alone when the result
// is false.
bool office_kind_of(std::string_view ext, OfficeKind* out) {
  static constexpr std::array<std::pair<std::string_view, OfficeKind>, 6> kKinds{{{"docx", OfficeKind::Docx},
                                                                                  {"xlsx", OfficeKind::Xlsx},
                                                                                  {"pptx", OfficeKind::Pptx},
                                                                                  {"odt", OfficeKind::Odt},
                                                                                  {"ods", OfficeKind::Ods},
                                                                                  {"odp", OfficeKind::Odp}}};
  for (const auto& [e, k] : kKinds) {
    if (e == ext) {
      *out = k;
      return true;
    }
  }
  return false;
}

std::expected<std::string, std::string> office_text(std::string_view archive, OfficeKind kind,
                                                    const OfficeLimits& limits) {
  VX_TRY(auto entries, directory(archive, limits));
  // These point into `entries`, which must not change from here on.
  std::vector<const Entry*> parts;
  for (const auto& e : entries) {
    if (rank_of(e.name, kind) > 0) parts.push_back(&e);
  }
  if (parts.empty()) return Failure("no text part in the archive");
  std::stable_sort(parts.begin(), parts.end(), [&](const Entry* a, const Entry* b) {
    const int ra = rank_of(a->name, kind), rb = rank_of(b->name, kind);
    // By number, slide2 comes before slide10; by plain text order it would come after.
    return ra != rb ? ra < rb : number_in(a->name) < number_in(b->name);
  });
  std::uint64_t total = 0;
  for (const Entry* p : parts) {
    // Refuses on the declared sizes before anything is inflated. read_part later refuses a part
    // that yields more than it declared, so these sums hold for the real data too.
    if (p->size > limits.max_part_bytes) {
      return Failure("part " + p->name + " is too large (" + mib(p->size) + ", at most " + mib(limits.max_part_bytes) +
                     ")");
    }
    total += p->size;
  }
  if (total > limits.max_total_bytes) {
    return Failure("text parts too large together (" + mib(total) + ", at most " + mib(limits.max_total_bytes) + ")");
  }
  std::string out;
  std::uint64_t used = 0;
  for (const Entry* p : parts) {
    // An expat parser handles a single document, so each part gets a new one, while `out` carries
    // on from the part before.
    TextCollector text(out, limits.max_text_bytes);
    // `used` cannot pass max_total_bytes, since each part is held to what was left before it; the
    // subtraction therefore does not wrap.
    const std::uint64_t budget = std::min(limits.max_part_bytes, limits.max_total_bytes - used);
    VX_TRY(auto n, read_part(archive, *p, budget, text));
    used += n;
    if (text.full()) break;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace vx::text

namespace vx::text {

std::expected<std::string, std::string> epub_text(std::string_view archive, const OfficeLimits& limits) {
  VX_TRY(auto entries, directory(archive, limits));
  // Compares without regard to ASCII case, on the side of the name only: the suffix has to be
  // given in lower case.
  auto lower_ends = [](std::string_view n, std::string_view suffix) {
    if (n.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      const char c = n[n.size() - suffix.size() + i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != suffix[i]) return false;
    }
    return true;
  };
  std::vector<const Entry*> parts;
  std::uint64_t total = 0;
  for (const auto& e : entries) {
    if (!(lower_ends(e.name, ".xhtml") || lower_ends(e.name, ".html") || lower_ends(e.name, ".htm"))) continue;
    if (e.size > limits.max_part_bytes) {
      return Failure("part " + e.name + " is too large (" + mib(e.size) + ", at most " + mib(limits.max_part_bytes) +
                     ")");
    }
    total += e.size;
    parts.push_back(&e);
  }
  if (parts.empty()) return Failure("no text part in the archive");
  if (total > limits.max_total_bytes) {
    return Failure("text parts too large together (" + mib(total) + ", at most " + mib(limits.max_total_bytes) + ")");
  }
  // The chapters in the archive's order, which is the book's in what the usual tools write.
  std::string out;
  std::uint64_t used = 0;
  for (const Entry* p : parts) {
    // Each chapter is held whole, since html_text takes the complete page, and is released before
    // the next one is read.
    std::string raw;
    RawPart sink(raw);
    const std::uint64_t budget = std::min(limits.max_part_bytes, limits.max_total_bytes - used);
    VX_TRY(auto n, read_part(archive, *p, budget, sink));
    used += n;
    const std::string chapter = html_text(raw, limits.max_text_bytes);
    // A page without words, such as a cover image, adds no blank line.
    if (chapter.empty()) continue;
    // The line break counts towards the limit as well; once either append reports that the text is
    // full, the remaining chapters are not read.
    if (!out.empty() && !append_bounded(out, "\n", limits.max_text_bytes)) break;
    if (!append_bounded(out, chapter, limits.max_text_bytes)) break;
  }
  return out;
}

}  // namespace vx::text
