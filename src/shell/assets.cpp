/*
 * Turns a request path into a ready answer from a read-only table of Brotli-compressed files. The
 * path is cleaned and percent-decoded into an ordered list of keys, each key is looked up by
 * binary search, and the first one that decodes supplies the body. The media type and, for HTML,
 * the content policy are then derived from the key that answered, not from the path asked for.
 * Lookups change no state, so they need no set order, but both tables must stay sorted by key.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "shell/policy.hpp"

namespace vx::shell {

std::optional<std::string> brotli_decode(std::string_view stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  // The compressed size is just a starting capacity; the text grows past it as blocks are
  // appended.
  out.reserve(stream.size());
  std::array<uint8_t, 4096> block{};
  std::size_t avail_in = stream.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(stream.data());
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // Each pass offers the whole block again, while avail_in and next_in carry the read position
    // over from the pass before.
    std::size_t avail_out = block.size();
    uint8_t* next_out = block.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(block.data()), block.size() - avail_out);
  }
  // Freed before the result is judged, so both returns below leave no decoder behind. Bytes left
  // over after the end of the stream also count as a failure.
  BrotliDecoderDestroyInstance(st);
  // A truncated stream asks for more input: that is a broken asset, not a short one.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const auto* begin = d_.assets;
  const auto* end = d_.assets + d_.asset_count;
  const auto* it =
      std::lower_bound(begin, end, key, [](const data::AssetRecord& r, std::string_view k) { return r.key < k; });
  // A key that is absent and a stream that does not decode both give nothing, so serve_asset moves
  // on to its next candidate in either case.
  if (it == end || it->key != key) return std::nullopt;
  return brotli_decode({reinterpret_cast<const char*>(d_.blob) + it->offset, it->length});
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view key) const {
  std::vector<std::string> out(d_.script_hashes, d_.script_hashes + d_.script_hash_count);
  const auto* begin = d_.pages;
  const auto* end = d_.pages + d_.page_count;
  const auto* it =
      std::lower_bound(begin, end, key, [](const data::PageRecord& r, std::string_view k) { return r.key < k; });
  // A key without a page record still gets the global hashes. The end test must come first, since
  // lower_bound returns end for a key past the last record.
  if (it != end && it->key == key) out.insert(out.end(), it->hashes, it->hashes + it->count);
  return out;
}

std::vector<std::string_view> AssetTable::keys() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < d_.asset_count; ++i) out.push_back(d_.assets[i].key);
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every ill-formed UTF-8 sequence by U+FFFD (one per maximal bad subpart).
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const std::string_view repl = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    // These bounds apply to the first continuation byte only; later ones take the full 80 to BF.
    // The narrowed cases below exclude overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += repl;
      ++i;
      continue;
    }
    // j ends as the number of bytes accepted. For E2 82 41, 82 fits and 41 does not, so j is 2:
    // one U+FFFD replaces two bytes and the "A" is read again as a character of its own.
    std::size_t j = 1;
    for (; j <= need && i + j < s.size(); ++j) {
      auto d = static_cast<unsigned char>(s[i + j]);
      if (d < (j == 1 ? lo : 0x80) || d > (j == 1 ? hi : 0xBF)) break;
    }
    if (j == need + 1) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      out += repl;
      i += j;
    }
  }
  return out;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      // Escapes become raw bytes first and UTF-8 is checked at the end, because one character may
      // span several: "%C3%A9" gives 195 and 169, which together are "é". Decoding is a single
      // pass, so "%2541" gives "%41".
      int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        raw += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    raw += text[i];
  }
  return utf8_lossy(raw);
}

std::vector<std::string> asset_candidates(std::string_view request_path) {
  std::string_view p = request_path;
  // One trailing slash is dropped before decoding, so "/guide/" tries "/guide", "/guide.html",
  // "/guide/index.html", then "/index.html". An escaped slash at the end stays.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string decoded = percent_decode_lossy(p);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  return {"/" + decoded, "/" + decoded + ".html", "/" + decoded + "/index.html", "/index.html"};
}

std::string_view media_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},      {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},        {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},       {".jpg", "image/jpeg"},        {".ico", "image/x-icon"},
      {".woff", "font/woff"},      {".woff2", "font/woff2"},      {".wasm", "application/wasm"},
      {".zip", "application/zip"}, {".whl", "application/zip"},   {".txt", "text/plain"},
      {".aff", "text/plain"},      {".dic", "text/plain"},        {".md", "text/markdown"},
  };
  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension. Matching
  // below is on the whole extension and is case-sensitive.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  auto ext = key.substr(dot);
  for (auto& [e, t] : kTypes) {
    if (e == ext) return t;
  }
  return "application/octet-stream";
}

Expected<ServedAsset, std::string> serve_asset(const AssetSource& src, std::string_view request_path) {
  for (auto& key : asset_candidates(request_path)) {
    auto body = src.get(key);
    if (!body) continue;
    ServedAsset out;
    out.media_type = std::string(media_type_for(key));
    if (key.ends_with(".html")) {
      out.media_type += "; charset=utf-8";
      // The hashes are those of the page actually sent, so a path that falls back to "/index.html"
      // gets that page's policy.
      out.csp = content_security_policy_with(src.csp_hashes(key));
    }
    out.key = key;
    out.body = std::move(*body);
    return out;
  }
  return std::unexpected("asset not found: " + std::string(request_path));
}

}  // namespace vx::shell
