#include "postel/mail/save_name.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"

namespace vx::postel {

namespace {

// The code point of a well-formed sequence of `len` bytes.
char32_t decode(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (len == 1) return b(0);
  if (len == 2) return ((b(0) & 0x1FU) << 6) | (b(1) & 0x3FU);
  if (len == 3) return ((b(0) & 0x0FU) << 12) | ((b(1) & 0x3FU) << 6) | (b(2) & 0x3FU);
  return ((b(0) & 0x07U) << 18) | ((b(1) & 0x3FU) << 12) | ((b(2) & 0x3FU) << 6) | (b(3) & 0x3FU);
}

// Characters that change how a name reads without being seen: controls, the bidirectional marks,
// embeddings, overrides and isolates, the zero-width ones and the byte-order mark.
bool unseen(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kExtensions{{
    {"application/pdf", ".pdf"},
    {"application/zip", ".zip"},
    {"application/json", ".json"},
    {"application/xml", ".xml"},
    {"application/msword", ".doc"},
    {"application/vnd.ms-excel", ".xls"},
    {"application/vnd.ms-powerpoint", ".ppt"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    {"application/vnd.oasis.opendocument.text", ".odt"},
    {"application/vnd.oasis.opendocument.spreadsheet", ".ods"},
    {"application/vnd.oasis.opendocument.presentation", ".odp"},
    {"image/jpeg", ".jpg"},
    {"image/png", ".png"},
    {"image/gif", ".gif"},
    {"image/webp", ".webp"},
    {"text/plain", ".txt"},
    {"text/html", ".html"},
    {"text/csv", ".csv"},
    {"text/calendar", ".ics"},
    {"text/xml", ".xml"},
    {"message/rfc822", ".eml"},
    {"audio/mpeg", ".mp3"},
    {"video/mp4", ".mp4"},
    {"application/gzip", ".gz"},
}};

std::string_view extension_of_type(std::string_view content_type) {
  const std::string type = ascii_lower(trim_white_space(content_type.substr(0, content_type.find(';'))));
  for (const auto& [t, ext] : kExtensions) {
    if (t == type) return ext;
  }
  return {};
}

// The position of the extension's dot, or npos: a dot after the first character, followed by
// something.
std::size_t extension_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::string_view::npos;
  return dot;
}

// The longest prefix of `s` of at most `bytes` bytes that ends on a character boundary (the text
// is well-formed by then).
std::string_view cut(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0U) == 0x80U) --end;
  return s.substr(0, end);
}

}  // namespace

std::string attachment_save_name(std::string_view name, std::string_view content_type) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string clean;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t len = utf8_sequence_at(name, i);
    if (len == 0) {
      clean += '_';
      ++i;
      continue;
    }
    if (!unseen(decode(name, i, len))) clean.append(name.substr(i, len));
    i += len;
  }
  std::string_view kept = trim_white_space(clean);
  while (!kept.empty() && kept.front() == '.') kept = trim_white_space(kept.substr(1));
  while (!kept.empty() && kept.back() == '.') kept = trim_white_space(kept.substr(0, kept.size() - 1));

  std::string stem(kept.empty() ? kDefaultSaveName : kept);
  std::string ext;
  if (const std::size_t dot = extension_dot(stem); dot != std::string::npos) {
    // An extension is what a name ends with, not half of it: a longer one stays in the stem.
    if (stem.size() - dot <= 16) {
      ext = stem.substr(dot);
      stem.resize(dot);
    }
  } else {
    ext = extension_of_type(content_type);
  }
  std::string out(trim_white_space(cut(stem, kMaxSaveNameBytes - ext.size())));
  if (out.empty()) out = kDefaultSaveName;
  return out + ext;
}

}  // namespace vx::postel
