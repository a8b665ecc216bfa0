#pragma once
// Zip archives made in the test, honest or not: parts stored or deflated, a part of a gigabyte of
// zeros deflated in microseconds (the same deflate block repeated), and sizes that lie.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vx::test {

struct ZipPart {
  std::string name;
  std::string data;                   // the part's bytes (unless zeros > 0)
  std::uint64_t zeros = 0;            // instead: this many zero bytes (a multiple of 1 MiB), deflated
  std::int64_t declared_size = -1;    // the size the directory says; -1: the true one
  bool deflate = true;
  bool wrong_crc = false;
};

namespace zip_detail {

inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

inline std::string deflate_raw(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `mib` MiB of zeros: one block of 1 MiB flushed to a byte boundary, repeated, then an empty final
// block. Each repetition starts afresh (a full flush), so the stream inflates to the whole.
inline std::string deflate_zeros(std::uint64_t mib, std::uint32_t* crc) {
  const std::string zeros(1 << 20, '\0');
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string block(deflateBound(&z, zeros.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(block.data());
  z.avail_out = static_cast<uInt>(block.size());
  deflate(&z, Z_FULL_FLUSH);
  block.resize(block.size() - z.avail_out);
  std::string tail(64, '\0');
  z.next_out = reinterpret_cast<Bytef*>(tail.data());
  z.avail_out = static_cast<uInt>(tail.size());
  deflate(&z, Z_FINISH);
  tail.resize(tail.size() - z.avail_out);
  deflateEnd(&z);
  std::string out;
  out.reserve(block.size() * mib + tail.size());
  const auto one =
      static_cast<uLong>(crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size())));
  uLong c = crc32(0, nullptr, 0);
  for (std::uint64_t i = 0; i < mib; ++i) {
    out += block;
    c = crc32_combine(c, one, static_cast<z_off_t>(zeros.size()));
  }
  out += tail;
  *crc = static_cast<std::uint32_t>(c);
  return out;
}

}  // namespace zip_detail

inline std::string make_zip(const std::vector<ZipPart>& parts) {
  using namespace zip_detail;
  std::string out, dir;
  for (const auto& p : parts) {
    std::uint32_t crc = 0;
    std::string body;
    std::uint64_t size = 0;
    if (p.zeros > 0) {
      body = deflate_zeros(p.zeros >> 20, &crc);
      size = p.zeros;
    } else {
      crc = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(p.data.data()), static_cast<uInt>(p.data.size())));
      body = p.deflate ? deflate_raw(p.data) : p.data;
      size = p.data.size();
    }
    if (p.wrong_crc) crc ^= 0xA5A5A5A5u;
    const auto declared =
        static_cast<std::uint32_t>(p.declared_size >= 0 ? p.declared_size : static_cast<std::int64_t>(size));
    const std::uint16_t method = (p.zeros > 0 || p.deflate) ? 8 : 0;
    const auto offset = static_cast<std::uint32_t>(out.size());
    std::string local;
    put32(local, 0x04034b50);
    put16(local, 20);
    put16(local, 0);
    put16(local, method);
    put32(local, 0);
    put32(local, crc);
    put32(local, static_cast<std::uint32_t>(body.size()));
    put32(local, declared);
    put16(local, static_cast<std::uint32_t>(p.name.size()));
    put16(local, 0);
    out += local + p.name + body;
    put32(dir, 0x02014b50);
    put16(dir, 20);
    put16(dir, 20);
    put16(dir, 0);
    put16(dir, method);
    put32(dir, 0);
    put32(dir, crc);
    put32(dir, static_cast<std::uint32_t>(body.size()));
    put32(dir, declared);
    put16(dir, static_cast<std::uint32_t>(p.name.size()));
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, 0);
    put32(dir, 0);
    put32(dir, offset);
    dir += p.name;
  }
  const auto dir_offset = static_cast<std::uint32_t>(out.size());
  out += dir;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(parts.size()));
  put16(out, static_cast<std::uint32_t>(parts.size()));
  put32(out, static_cast<std::uint32_t>(dir.size()));
  put32(out, dir_offset);
  put16(out, 0);
  return out;
}

// A Word document whose body is `paragraphs`, one w:p each.
inline std::string docx_xml(const std::vector<std::string>& paragraphs, const std::string& prologue = "") {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + prologue +
                  "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (const auto& p : paragraphs) x += "<w:p><w:r><w:t>" + p + "</w:t></w:r></w:p>";
  return x + "</w:body></w:document>";
}

}  // namespace vx::test
