#include "nuvra/wikilinks.hpp"

#include <re2/re2.h>

#include "nuvra/text.hpp"

namespace vx::nuvra {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string cut_context(std::string_view text, std::size_t match_begin, std::size_t match_end) {
  std::size_t begin = match_begin > kWikilinkContextBytes ? match_begin - kWikilinkContextBytes : 0;
  while (begin > 0 && is_continuation_byte(text[begin])) --begin;
  std::size_t end = std::min(text.size(), match_end + kWikilinkContextBytes);
  while (end < text.size() && is_continuation_byte(text[end])) ++end;
  std::string cut(text.substr(begin, end - begin));
  for (char& c : cut) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return std::string(trim_white_space(cut));
}

}  // namespace

const re2::RE2& wikilink_regex() {
  // Function-local static: initialised exactly once, then only read.
  static const re2::RE2 re(R"(\[\[([^\[\]]+?)\]\])");
  return re;
}

std::vector<WikilinkRef> extract_wikilinks(std::string_view markdown) {
  std::vector<WikilinkRef> out;
  const re2::RE2& re = wikilink_regex();
  const re2::StringPiece text(markdown.data(), markdown.size());
  re2::StringPiece whole;
  std::size_t pos = 0;
  // Only the whole match is asked for: the inner text is the match less its two bracket pairs,
  // and asking for no group lets the engine stay on its fast path.
  while (pos < markdown.size() && re.Match(text, pos, markdown.size(), re2::RE2::UNANCHORED, &whole, 1)) {
    const auto begin = static_cast<std::size_t>(whole.data() - markdown.data());
    const auto end = begin + whole.size();
    pos = end;
    std::string_view inner = markdown.substr(begin + 2, whole.size() - 4);
    if (auto bar = inner.find('|'); bar != std::string_view::npos) inner = inner.substr(0, bar);
    std::string_view target = trim_white_space(inner);
    if (target.empty()) continue;
    out.push_back({std::string(target), cut_context(markdown, begin, end)});
  }
  return out;
}

}  // namespace vx::nuvra
