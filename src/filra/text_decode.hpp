#pragma once
// The text of a plain text or Markdown file, whatever it was written in: UTF-8 (with or without
// its byte-order mark), UTF-16 with its mark, and otherwise Windows-1252, the Western code page
// older Windows programs save in (every byte is a character there). Bytes that hold a NUL outside
// UTF-16 are no text.

#include <optional>
#include <string>
#include <string_view>

namespace vx::filra {

enum class TextEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Windows1252 };

struct DecodedText {
  std::string text;  // UTF-8, the byte-order mark left out
  TextEncoding encoding = TextEncoding::Utf8;
};

// `cut` says that `bytes` are the start of a longer file: a character split by the cut is left
// out rather than taken for a sign of another encoding.
std::optional<DecodedText> decode_plain_text(std::string_view bytes, bool cut = false);

}  // namespace vx::filra
