#pragma once
// Reading C++ sources as text, for the tests that scan src/: the string literals of a source
// (adjacent ones joined) and its code with the comments and literals blanked out, and the walk over
// the sources of a folder. Good enough for this tree's sources: no trigraphs, no line splices
// inside a token.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vx::testing {

struct Literal {
  std::string text;
  int line = 0;  // where it starts
};

// The string literals of a C++ source, adjacent ones (white space or comments between) joined.
inline std::vector<Literal> string_literals(std::string_view src) {
  std::vector<Literal> out;
  int line = 1;
  bool joinable = false;  // nothing but white space or comments since the last literal ended
  std::size_t i = 0;
  auto advance = [&](std::size_t n) {
    for (std::size_t k = 0; k < n && i < src.size(); ++k, ++i)
      if (src[i] == '\n') ++line;
  };
  while (i < src.size()) {
    const char c = src[i];
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      while (i < src.size() && src[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      std::size_t end = src.find("*/", i + 2);
      advance((end == std::string_view::npos ? src.size() : end + 2) - i);
      continue;
    }
    // White space, and a macro's line continuation, keep adjacent literals joinable.
    if (std::isspace(static_cast<unsigned char>(c)) || (c == '\\' && i + 1 < src.size() && src[i + 1] == '\n')) {
      advance(1);
      continue;
    }
    if (c == '\'') {  // a character literal; a digit separator (1'000) is skipped the same way
      advance(1);
      while (i < src.size() && src[i] != '\'' && src[i] != '\n') advance(src[i] == '\\' ? 2 : 1);
      advance(1);
      joinable = false;
      continue;
    }
    const bool raw = c == 'R' && i + 1 < src.size() && src[i + 1] == '"' &&
                     (i == 0 || !(std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_'));
    if (raw || c == '"') {
      const int start = line;
      std::string text;
      if (raw) {
        std::size_t open = src.find('(', i + 2);
        if (open == std::string_view::npos) break;
        std::string close = ")" + std::string(src.substr(i + 2, open - i - 2)) + "\"";
        std::size_t end = src.find(close, open + 1);
        if (end == std::string_view::npos) end = src.size();
        text = std::string(src.substr(open + 1, end - open - 1));
        advance(std::min(end + close.size(), src.size()) - i);
      } else {
        advance(1);
        while (i < src.size() && src[i] != '"' && src[i] != '\n') {
          if (src[i] == '\\' && i + 1 < src.size()) {
            text += src[i + 1];
            advance(2);
          } else {
            text += src[i];
            advance(1);
          }
        }
        advance(1);
      }
      if (joinable && !out.empty()) {
        out.back().text += text;
      } else {
        out.push_back({std::move(text), start});
      }
      joinable = true;
      continue;
    }
    joinable = false;
    advance(1);
  }
  return out;
}

// The source with every comment, and the inside of every string or character literal, replaced by
// spaces (line breaks kept, so offsets and line numbers stay those of the source): what is left is
// the code alone, which a scan can match without a quote or a comment misleading it.
inline std::string code_only(std::string_view src) {
  std::string out(src);
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  std::size_t i = 0;
  while (i < src.size()) {
    const char c = src[i];
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      const std::size_t end = std::min(src.find('\n', i), src.size());
      blank(i, end);
      i = end;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      const std::size_t close = src.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? src.size() : close + 2;
      blank(i, end);
      i = end;
    } else if (c == 'R' && i + 1 < src.size() && src[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_'))) {
      const std::size_t open = src.find('(', i + 2);
      if (open == std::string_view::npos) break;
      const std::string close = ")" + std::string(src.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t at = src.find(close, open + 1);
      const std::size_t end = at == std::string_view::npos ? src.size() : at + close.size();
      blank(i + 2, end - 1);
      i = end;
    } else if (c == '"' || (c == '\'' && !(i > 0 && std::isalnum(static_cast<unsigned char>(src[i - 1]))))) {
      std::size_t j = i + 1;
      while (j < src.size() && src[j] != c && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
      blank(i + 1, j);
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

struct SourceFile {
  std::string path;  // relative to the source tree, "src/db/tenant.cpp"
  std::string text;
};

// Every C++ source and header under `folder` of the source tree, in path order.
inline std::vector<SourceFile> sources_under(std::string_view folder) {
  const std::filesystem::path tree(VALTRIX_SOURCE_DIR);
  std::vector<SourceFile> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree / folder)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    out.push_back({std::filesystem::relative(entry.path(), tree).generic_string(), text.str()});
  }
  std::sort(out.begin(), out.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return out;
}

}  // namespace vx::testing
