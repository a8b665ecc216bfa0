// The stamp drawn with qpdf: each page gets resources of its own holding the standard font, and
// its content gets one more stream, after the engine's (which are wrapped in q/Q so that their
// graphic state never reaches ours). The engine's streams are copied as they are, never decoded.

#include "app/pdf_stamp.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The library's C interface: one plain header, each call's failure read back as a value.
#include <qpdf/qpdf-c.h>

namespace vx::app {

namespace {

constexpr double kPtPerMm = 72 / 25.4;
constexpr double kSize = 9;
constexpr double kLine = kSize * 1.4;

struct Glyph {
  char32_t unicode;
  unsigned char code;  // in WinAnsiEncoding
  int width;           // in thousandths of the size
};

// Helvetica's characters in WinAnsiEncoding and their widths (Adobe's metrics), by code point.
constexpr Glyph kHelvetica[] = {
    {0x0020, 0x20, 278}, {0x0021, 0x21, 278},  {0x0022, 0x22, 355},  {0x0023, 0x23, 556},  {0x0024, 0x24, 556},
    {0x0025, 0x25, 889}, {0x0026, 0x26, 667},  {0x0027, 0x27, 191},  {0x0028, 0x28, 333},  {0x0029, 0x29, 333},
    {0x002A, 0x2A, 389}, {0x002B, 0x2B, 584},  {0x002C, 0x2C, 278},  {0x002D, 0x2D, 333},  {0x002E, 0x2E, 278},
    {0x002F, 0x2F, 278}, {0x0030, 0x30, 556},  {0x0031, 0x31, 556},  {0x0032, 0x32, 556},  {0x0033, 0x33, 556},
    {0x0034, 0x34, 556}, {0x0035, 0x35, 556},  {0x0036, 0x36, 556},  {0x0037, 0x37, 556},  {0x0038, 0x38, 556},
    {0x0039, 0x39, 556}, {0x003A, 0x3A, 278},  {0x003B, 0x3B, 278},  {0x003C, 0x3C, 584},  {0x003D, 0x3D, 584},
    {0x003E, 0x3E, 584}, {0x003F, 0x3F, 556},  {0x0040, 0x40, 1015}, {0x0041, 0x41, 667},  {0x0042, 0x42, 667},
    {0x0043, 0x43, 722}, {0x0044, 0x44, 722},  {0x0045, 0x45, 667},  {0x0046, 0x46, 611},  {0x0047, 0x47, 778},
    {0x0048, 0x48, 722}, {0x0049, 0x49, 278},  {0x004A, 0x4A, 500},  {0x004B, 0x4B, 667},  {0x004C, 0x4C, 556},
    {0x004D, 0x4D, 833}, {0x004E, 0x4E, 722},  {0x004F, 0x4F, 778},  {0x0050, 0x50, 667},  {0x0051, 0x51, 778},
    {0x0052, 0x52, 722}, {0x0053, 0x53, 667},  {0x0054, 0x54, 611},  {0x0055, 0x55, 722},  {0x0056, 0x56, 667},
    {0x0057, 0x57, 944}, {0x0058, 0x58, 667},  {0x0059, 0x59, 667},  {0x005A, 0x5A, 611},  {0x005B, 0x5B, 278},
    {0x005C, 0x5C, 278}, {0x005D, 0x5D, 278},  {0x005E, 0x5E, 469},  {0x005F, 0x5F, 556},  {0x0060, 0x60, 333},
    {0x0061, 0x61, 556}, {0x0062, 0x62, 556},  {0x0063, 0x63, 500},  {0x0064, 0x64, 556},  {0x0065, 0x65, 556},
    {0x0066, 0x66, 278}, {0x0067, 0x67, 556},  {0x0068, 0x68, 556},  {0x0069, 0x69, 222},  {0x006A, 0x6A, 222},
    {0x006B, 0x6B, 500}, {0x006C, 0x6C, 222},  {0x006D, 0x6D, 833},  {0x006E, 0x6E, 556},  {0x006F, 0x6F, 556},
    {0x0070, 0x70, 556}, {0x0071, 0x71, 556},  {0x0072, 0x72, 333},  {0x0073, 0x73, 500},  {0x0074, 0x74, 278},
    {0x0075, 0x75, 556}, {0x0076, 0x76, 500},  {0x0077, 0x77, 722},  {0x0078, 0x78, 500},  {0x0079, 0x79, 500},
    {0x007A, 0x7A, 500}, {0x007B, 0x7B, 334},  {0x007C, 0x7C, 260},  {0x007D, 0x7D, 334},  {0x007E, 0x7E, 584},
    {0x00A0, 0xA0, 278}, {0x00A1, 0xA1, 333},  {0x00A2, 0xA2, 556},  {0x00A3, 0xA3, 556},  {0x00A4, 0xA4, 556},
    {0x00A5, 0xA5, 556}, {0x00A6, 0xA6, 260},  {0x00A7, 0xA7, 556},  {0x00A8, 0xA8, 333},  {0x00A9, 0xA9, 737},
    {0x00AA, 0xAA, 370}, {0x00AB, 0xAB, 556},  {0x00AC, 0xAC, 584},  {0x00AD, 0xAD, 333},  {0x00AE, 0xAE, 737},
    {0x00AF, 0xAF, 333}, {0x00B0, 0xB0, 400},  {0x00B1, 0xB1, 584},  {0x00B2, 0xB2, 333},  {0x00B3, 0xB3, 333},
    {0x00B4, 0xB4, 333}, {0x00B5, 0xB5, 556},  {0x00B6, 0xB6, 537},  {0x00B7, 0xB7, 278},  {0x00B8, 0xB8, 333},
    {0x00B9, 0xB9, 333}, {0x00BA, 0xBA, 365},  {0x00BB, 0xBB, 556},  {0x00BC, 0xBC, 834},  {0x00BD, 0xBD, 834},
    {0x00BE, 0xBE, 834}, {0x00BF, 0xBF, 611},  {0x00C0, 0xC0, 667},  {0x00C1, 0xC1, 667},  {0x00C2, 0xC2, 667},
    {0x00C3, 0xC3, 667}, {0x00C4, 0xC4, 667},  {0x00C5, 0xC5, 667},  {0x00C6, 0xC6, 1000}, {0x00C7, 0xC7, 722},
    {0x00C8, 0xC8, 667}, {0x00C9, 0xC9, 667},  {0x00CA, 0xCA, 667},  {0x00CB, 0xCB, 667},  {0x00CC, 0xCC, 278},
    {0x00CD, 0xCD, 278}, {0x00CE, 0xCE, 278},  {0x00CF, 0xCF, 278},  {0x00D0, 0xD0, 722},  {0x00D1, 0xD1, 722},
    {0x00D2, 0xD2, 778}, {0x00D3, 0xD3, 778},  {0x00D4, 0xD4, 778},  {0x00D5, 0xD5, 778},  {0x00D6, 0xD6, 778},
    {0x00D7, 0xD7, 584}, {0x00D8, 0xD8, 778},  {0x00D9, 0xD9, 722},  {0x00DA, 0xDA, 722},  {0x00DB, 0xDB, 722},
    {0x00DC, 0xDC, 722}, {0x00DD, 0xDD, 667},  {0x00DE, 0xDE, 667},  {0x00DF, 0xDF, 611},  {0x00E0, 0xE0, 556},
    {0x00E1, 0xE1, 556}, {0x00E2, 0xE2, 556},  {0x00E3, 0xE3, 556},  {0x00E4, 0xE4, 556},  {0x00E5, 0xE5, 556},
    {0x00E6, 0xE6, 889}, {0x00E7, 0xE7, 500},  {0x00E8, 0xE8, 556},  {0x00E9, 0xE9, 556},  {0x00EA, 0xEA, 556},
    {0x00EB, 0xEB, 556}, {0x00EC, 0xEC, 278},  {0x00ED, 0xED, 278},  {0x00EE, 0xEE, 278},  {0x00EF, 0xEF, 278},
    {0x00F0, 0xF0, 556}, {0x00F1, 0xF1, 556},  {0x00F2, 0xF2, 556},  {0x00F3, 0xF3, 556},  {0x00F4, 0xF4, 556},
    {0x00F5, 0xF5, 556}, {0x00F6, 0xF6, 556},  {0x00F7, 0xF7, 584},  {0x00F8, 0xF8, 611},  {0x00F9, 0xF9, 556},
    {0x00FA, 0xFA, 556}, {0x00FB, 0xFB, 556},  {0x00FC, 0xFC, 556},  {0x00FD, 0xFD, 500},  {0x00FE, 0xFE, 556},
    {0x00FF, 0xFF, 500}, {0x0152, 0x8C, 1000}, {0x0153, 0x9C, 944},  {0x0160, 0x8A, 667},  {0x0161, 0x9A, 500},
    {0x0178, 0x9F, 500}, {0x017D, 0x8E, 611},  {0x017E, 0x9E, 500},  {0x0192, 0x83, 556},  {0x02C6, 0x88, 333},
    {0x02DC, 0x98, 333}, {0x2013, 0x96, 556},  {0x2014, 0x97, 1000}, {0x2018, 0x91, 222},  {0x2019, 0x92, 222},
    {0x201A, 0x82, 222}, {0x201C, 0x93, 333},  {0x201D, 0x94, 333},  {0x201E, 0x84, 333},  {0x2020, 0x86, 556},
    {0x2021, 0x87, 556}, {0x2022, 0x95, 350},  {0x2026, 0x85, 1000}, {0x2030, 0x89, 1000}, {0x2039, 0x8B, 333},
    {0x203A, 0x9B, 333}, {0x20AC, 0x80, 556},  {0x2122, 0x99, 1000},
};

const Glyph* glyph_of(char32_t c) {
  const auto* end = std::end(kHelvetica);
  const auto* at =
      std::lower_bound(std::begin(kHelvetica), end, c, [](const Glyph& g, char32_t u) { return g.unicode < u; });
  return at != end && at->unicode == c ? at : nullptr;
}

// The code points of UTF-8 `text`; a byte that starts no valid sequence reads as U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= text.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto n = static_cast<unsigned char>(text[i + k]);
      ok = (n >> 6) == 0x2;
      c = (c << 6) | (n & 0x3F);
    }
    out.push_back(ok ? c : U'\uFFFD');
    i += ok ? len : 1;
  }
  return out;
}

// A line of text as the font draws it: its codes and its width at kSize.
struct Line {
  std::string codes;
  double width = 0;
};

// `text` on one line (runs of line ends and tabs as one space, ends trimmed), what the font
// cannot draw as "?".
Line line_of(std::string_view text) {
  std::vector<char32_t> cps;
  bool run = false;
  for (char32_t c : code_points(text)) {
    const bool space = c == U'\r' || c == U'\n' || c == U'\t';
    if (!space || !run) cps.push_back(space ? U' ' : c);
    run = space;
  }
  auto blank = [](char32_t c) { return c == U' ' || c == U'\u00A0' || c == U'\u202F' || c == U'\u2007'; };
  while (!cps.empty() && blank(cps.back())) cps.pop_back();
  std::size_t first = 0;
  while (first < cps.size() && blank(cps[first])) ++first;
  Line line;
  static const Glyph* question = glyph_of(U'?');
  for (std::size_t i = first; i < cps.size(); ++i) {
    const Glyph* g = glyph_of(cps[i]);
    if (!g) g = question;
    line.codes.push_back(static_cast<char>(g->code));
    line.width += g->width * kSize / 1000;
  }
  return line;
}

std::string number_text(const std::string& pattern, int n, int total) {
  std::string out = pattern;
  auto put = [&out](std::string_view key, int v) {
    if (auto at = out.find(key); at != std::string::npos) out.replace(at, key.size(), std::to_string(v));
  };
  put("{n}", n);
  put("{total}", total);
  return out;
}

std::string fixed(double v) {
  std::array<char, 32> buf{};
  std::snprintf(buf.data(), buf.size(), "%.2f", v);
  return buf.data();
}

// The drawing of one page's stamp, the font under `font`.
std::string page_stream(const PdfStamp& s, const std::string& font, double x0, double y0, double width, double height,
                        int n, int total) {
  const double left = x0 + s.left_mm * kPtPerMm;
  const double right = x0 + width - s.right_mm * kPtPerMm;
  auto x_of = [&](const Line& t, PdfStamp::Side at) {
    return at == PdfStamp::Side::Left    ? left
           : at == PdfStamp::Side::Right ? right - t.width
                                         : (left + right - t.width) / 2;
  };
  // The lines of a margin are set as one block centred in it (a narrow margin still holds two).
  auto centre_y = [&](PdfStamp::Band band) {
    return band == PdfStamp::Band::Header ? y0 + height - s.top_mm * kPtPerMm / 2 : y0 + s.bottom_mm * kPtPerMm / 2;
  };
  std::string out = "Q\nq\n0.25 0.25 0.25 rg\n";
  auto put = [&](const Line& t, PdfStamp::Side at, PdfStamp::Band band, double offset) {
    const double y = centre_y(band) - kSize * 0.35 + offset * (band == PdfStamp::Band::Header ? 1 : -1);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : t.codes) {
      hex.push_back(kHex[c >> 4]);
      hex.push_back(kHex[c & 0xF]);
    }
    out += "BT " + font + " " + fixed(kSize) + " Tf 1 0 0 1 " + fixed(x_of(t, at)) + " " + fixed(y) + " Tm <" + hex +
           "> Tj ET\n";
  };
  const Line number = s.number_pattern.empty() ? Line{} : line_of(number_text(s.number_pattern, n, total));
  for (auto band : {PdfStamp::Band::Header, PdfStamp::Band::Footer}) {
    const Line own = line_of(band == PdfStamp::Band::Header ? s.header : s.footer);
    const bool with_number = !number.codes.empty() && s.number_band == band;
    // The number shares the line with a side of its own that the centred text leaves free;
    // otherwise it goes one line further out, the pair centred in the margin.
    bool stacked = false;
    if (with_number && !own.codes.empty()) {
      const double a = x_of(number, s.number_side), b = x_of(own, PdfStamp::Side::Center);
      stacked = a < b + own.width + kSize / 2 && b < a + number.width + kSize / 2;
    }
    const double half = stacked ? kLine / 2 : 0;
    if (!own.codes.empty()) put(own, PdfStamp::Side::Center, band, -half);
    if (with_number) put(number, s.number_side, band, half);
  }
  return out + "Q\n";
}

// One document open in the library, freed on every way out; its calls' failures are read back
// (failure()) rather than printed.
class Doc {
 public:
  Doc() : q_(qpdf_init()) {
    qpdf_silence_errors(q_);
    qpdf_set_suppress_warnings(q_, QPDF_TRUE);
  }
  ~Doc() { qpdf_cleanup(&q_); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  qpdf_data get() const { return q_; }
  // What the last failure said.
  std::string failure() const {
    if (!qpdf_has_error(q_)) return "erreur inconnue";
    return qpdf_get_error_full_text(q_, qpdf_get_error(q_));
  }

 private:
  qpdf_data q_;
};

// A new stream of `data`, unfiltered (the writer compresses it).
qpdf_oh new_stream(qpdf_data q, std::string_view data) {
  const qpdf_oh stream = qpdf_oh_new_stream(q);
  qpdf_oh_replace_stream_data(q, stream, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                              qpdf_oh_new_null(q), qpdf_oh_new_null(q));
  return stream;
}

// A new dictionary with the entries of `dict` (none when it is not a dictionary): the values are
// shared, the dictionary is the caller's own to change.
qpdf_oh copy_of_dict(qpdf_data q, qpdf_oh dict) {
  const qpdf_oh copy = qpdf_oh_new_dictionary(q);
  if (!qpdf_oh_is_dictionary(q, dict)) return copy;
  std::vector<std::string> keys;
  qpdf_oh_begin_dict_key_iter(q, dict);
  while (qpdf_oh_dict_more_keys(q)) keys.emplace_back(qpdf_oh_dict_next_key(q));
  for (const auto& key : keys) qpdf_oh_replace_key(q, copy, key.c_str(), qpdf_oh_get_key(q, dict, key.c_str()));
  return copy;
}

// A resource name for the font that the page's fonts do not use yet.
std::string free_font_name(qpdf_data q, qpdf_oh fonts) {
  std::string name = "/VxStamp";
  for (int i = 1; qpdf_oh_has_key(q, fonts, name.c_str()); ++i) name = "/VxStamp" + std::to_string(i);
  return name;
}

struct Box {
  double x0 = 0, y0 = 0, width = 612, height = 792;
};

// The page's media box (inherited ones pushed down to the page beforehand); US Letter when it
// has none that reads.
Box media_box(qpdf_data q, qpdf_oh page) {
  const qpdf_oh box = qpdf_oh_get_key(q, page, "/MediaBox");
  if (!qpdf_oh_is_array(q, box) || qpdf_oh_get_array_n_items(q, box) != 4) return {};
  std::array<double, 4> v{};
  for (int i = 0; i < 4; ++i) {
    const qpdf_oh item = qpdf_oh_get_array_item(q, box, i);
    if (!qpdf_oh_is_number(q, item)) return {};
    v[i] = qpdf_oh_get_numeric_value(q, item);
  }
  const double x0 = std::min(v[0], v[2]), y0 = std::min(v[1], v[3]);
  return {x0, y0, std::max(v[0], v[2]) - x0, std::max(v[1], v[3]) - y0};
}

}  // namespace

bool PdfStamp::empty() const {
  return line_of(header).codes.empty() && line_of(footer).codes.empty() && number_pattern.empty();
}

Expected<std::string, std::string> stamp_pages(std::string pdf, const PdfStamp& stamp) {
  if (stamp.empty()) return pdf;
  Doc doc;
  qpdf_data q = doc.get();
  auto fail = [&doc]() { return std::unexpected("PDF illisible : " + doc.failure()); };
  if (qpdf_read_memory(q, "document", pdf.data(), pdf.size(), "") & QPDF_ERRORS) return fail();
  // Pages take what they inherit from the page tree as their own, their media box included.
  if (qpdf_push_inherited_attributes_to_page(q) & QPDF_ERRORS) return fail();
  const int total = qpdf_get_num_pages(q);
  if (total < 0) return fail();
  const qpdf_oh font = qpdf_make_indirect_object(
      q, qpdf_oh_parse(q, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  // One stream opening the engine's graphic state, shared by every page.
  const qpdf_oh open = new_stream(q, "q\n");
  for (int n = 1; n <= total; ++n) {
    const qpdf_oh page = qpdf_get_page_n(q, static_cast<std::size_t>(n - 1));
    // Resources of the page's own, so that adding the font to one page changes no other.
    const qpdf_oh resources = copy_of_dict(q, qpdf_oh_get_key(q, page, "/Resources"));
    const qpdf_oh fonts = copy_of_dict(q, qpdf_oh_get_key(q, resources, "/Font"));
    const std::string name = free_font_name(q, fonts);
    qpdf_oh_replace_key(q, fonts, name.c_str(), font);
    qpdf_oh_replace_key(q, resources, "/Font", fonts);
    qpdf_oh_replace_key(q, page, "/Resources", resources);
    const Box box = media_box(q, page);
    const qpdf_oh contents = qpdf_oh_new_array(q);
    qpdf_oh_append_item(q, contents, open);
    const qpdf_oh engine = qpdf_oh_get_key(q, page, "/Contents");
    if (qpdf_oh_is_array(q, engine)) {
      const int count = qpdf_oh_get_array_n_items(q, engine);
      for (int i = 0; i < count; ++i) qpdf_oh_append_item(q, contents, qpdf_oh_get_array_item(q, engine, i));
    } else if (qpdf_oh_is_stream(q, engine)) {
      qpdf_oh_append_item(q, contents, engine);
    }
    qpdf_oh_append_item(q, contents,
                        new_stream(q, page_stream(stamp, name, box.x0, box.y0, box.width, box.height, n, total)));
    qpdf_oh_replace_key(q, page, "/Contents", contents);
    if (qpdf_has_error(q)) return fail();
  }
  if (qpdf_init_write_memory(q) & QPDF_ERRORS) return fail();
  // The engine's streams go through as they are: decoding and compressing them again would cost a
  // long document most of the time this takes.
  qpdf_set_decode_level(q, qpdf_dl_none);
  if (qpdf_write(q) & QPDF_ERRORS) return fail();
  return std::string(reinterpret_cast<const char*>(qpdf_get_buffer(q)), qpdf_get_buffer_length(q));
}

}  // namespace vx::app
