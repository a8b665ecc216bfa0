#pragma once
// A small writer of text PDFs for tests and benchmarks: one Helvetica font, one page per entry,
// each line of a page drawn with Tj, uncompressed, with a correct cross-reference table; and one
// whose embedded font inflates far past what its bytes are (deflate over deflate).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

namespace vx::test {

inline std::string pdf_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A PDF of `objects` (numbered from 1, the first the catalog) with a correct cross-reference table.
inline std::string pdf_of(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (const auto& body : objects) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    out += buf;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline std::string pdf_stream(const std::string& dict_entries, const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + dict_entries + " >>\nstream\n" + data + "\nendstream";
}

// `pages` holds the lines of each page (ASCII text).
inline std::string make_text_pdf(const std::vector<std::vector<std::string>>& pages) {
  const std::size_t n = pages.size();
  // 1 catalog, 2 pages, 3 font, then per page: the page and its content.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < n; ++i) {
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    std::string content = "BT /F1 10 Tf 12 TL 40 760 Td\n";
    for (const auto& line : pages[i]) content += "(" + pdf_escape(line) + ") Tj T*\n";
    content += "ET";
    objects.push_back(pdf_stream("", content));
  }
  return pdf_of(objects);
}

// A zlib stream of `n` zero bytes written without a compressor: one fixed-Huffman block of a
// literal 0 and then copies of 258 bytes at distance 1 (13 bits each), n - 1 a multiple of 258.
inline std::string zlib_of_zeros(std::uint64_t n) {
  std::string out = "\x78\x01";
  std::uint64_t bits = 0;
  int held = 0;
  auto put = [&](std::uint32_t value, int count) {  // LSB first
    bits |= static_cast<std::uint64_t>(value) << held;
    held += count;
    while (held >= 8) {
      out += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      held -= 8;
    }
  };
  auto code = [&](std::uint32_t c, int count) {  // Huffman codes go most significant bit first
    std::uint32_t reversed = 0;
    for (int i = 0; i < count; ++i) reversed |= ((c >> i) & 1U) << (count - 1 - i);
    put(reversed, count);
  };
  put(1, 1);             // the last block
  put(1, 2);             // fixed Huffman codes
  code(0x30, 8);         // literal 0
  for (std::uint64_t copies = (n - 1) / 258; copies > 0; --copies) {
    code(0xC5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  code(0, 7);  // end of block
  if (held > 0) put(0, 8 - held);
  const std::uint32_t adler = (static_cast<std::uint32_t>(n % 65521) << 16) | 1U;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
  return out;
}

inline std::string zlib_compressed(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 9) != Z_OK) {
    return {};
  }
  out.resize(size);
  return out;
}

// One page of text drawn with an embedded Type 1 font whose font file is `inflated` zero bytes,
// deflated twice: a file of some kilobytes that poppler would inflate whole to read the font.
inline std::string make_inflating_pdf(std::uint64_t inflated) {
  const std::string descriptor =
      "<< /Type /FontDescriptor /FontName /Gonflee /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 "
      "/Descent -200 /CapHeight 700 /StemV 80 /FontFile 7 0 R >>";
  return pdf_of({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Gonflee /FirstChar 32 /LastChar 126 /FontDescriptor 6 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
      pdf_stream("", "BT /F1 10 Tf 40 760 Td (Bonjour mandragore) Tj ET"),
      descriptor,
      pdf_stream(" /Length1 1000 /Length2 1000 /Length3 0 /Filter [/FlateDecode /FlateDecode]",
                 zlib_compressed(zlib_of_zeros(inflated))),
  });
}

}  // namespace vx::test
