// A failed result is passed on in one way: VX_CHECK / VX_TRY, or their _AS forms when the error is
// converted on the way (base/try.hpp). The scan reads the code of src/ (comments and literals left
// out) for the form they replace: a test of a result followed by a return of that same result's
// error, whole or through one conversion:
//   if (!r) return std::unexpected(std::move(r.error()));
//   if (auto r = f(); !r) { return std::unexpected(from_app<StoreError>(r.error())); }
// A return that builds another error (from the error's text, or with more arguments) or that
// tests more than the result is not a propagation and is left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "support/source_text.hpp"

namespace {

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Reads `code` backwards from `at` (exclusive): white space skipped, then `token` expected.
bool back_is(std::string_view code, std::size_t& at, std::string_view token) {
  while (at > 0 && std::isspace(static_cast<unsigned char>(code[at - 1]))) --at;
  if (at < token.size() || code.substr(at - token.size(), token.size()) != token) return false;
  if (name_char(token.front()) && at > token.size() && name_char(code[at - token.size() - 1])) return false;
  at -= token.size();
  return true;
}

std::string back_name(std::string_view code, std::size_t& at) {
  while (at > 0 && std::isspace(static_cast<unsigned char>(code[at - 1]))) --at;
  std::size_t start = at;
  while (start > 0 && name_char(code[start - 1])) --start;
  std::string name(code.substr(start, at - start));
  at = start;
  return name;
}

// Reads `code` forwards from `at`: white space skipped, then `token` expected.
bool ahead_is(std::string_view code, std::size_t& at, std::string_view token) {
  while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
  if (code.substr(at, token.size()) != token) return false;
  at += token.size();
  return true;
}

// A qualified name with template arguments ("from_app<StoreError>", "AuthError::io"), or empty.
std::string ahead_callee(std::string_view code, std::size_t& at) {
  while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
  std::size_t end = at;
  while (end < code.size() && (name_char(code[end]) || code[end] == ':')) ++end;
  if (end < code.size() && code[end] == '<') {
    const std::size_t close = code.find('>', end);
    if (close == std::string_view::npos) return {};
    end = close + 1;
  }
  std::string callee(code.substr(at, end - at));
  at = end;
  return callee;
}

// The name of the result whose error the return at `ret` (the start of "std::unexpected(") passes
// on by hand, or empty when it is anything else.
std::string propagated(std::string_view code, std::size_t ret) {
  // Before: [if (!r) | ; !r)] [{] [co_]return
  std::size_t at = ret;
  if (!back_is(code, at, "co_return") && !back_is(code, at, "return")) return {};
  std::size_t brace = at;
  if (back_is(code, brace, "{")) at = brace;
  if (!back_is(code, at, ")")) return {};
  std::string name = back_name(code, at);
  if (name.empty() || !back_is(code, at, "!")) return {};
  std::size_t open = at;
  if (!(back_is(code, at, ";") || (back_is(code, open, "(") && back_is(code, open, "if")))) return {};
  // After: [conv(] [std::move(] r.error() or r->error(), then the closing parenthesis.
  at = ret + std::string_view("std::unexpected(").size();
  int opened = 1;  // the parentheses to close: std::unexpected's, a conversion's, std::move's
  std::size_t after = at;
  std::string callee = ahead_callee(code, after);
  if (callee != name && !callee.empty() && callee != "std::move" && ahead_is(code, after, "(")) {
    ++opened;
    at = after;
    callee = ahead_callee(code, after);
  }
  if (callee == "std::move" && ahead_is(code, after, "(")) {
    ++opened;
    at = after;
    callee = ahead_callee(code, after);
  }
  if (callee != name) return {};
  at = after;
  if (!ahead_is(code, at, ".error()") && !ahead_is(code, at, "->error()")) return {};
  for (; opened > 0; --opened)
    if (!ahead_is(code, at, ")")) return {};
  if (!ahead_is(code, at, ";")) return {};
  return name;
}

// "line: name" for every hand-written propagation of a source text.
std::vector<std::string> scan(std::string_view source) {
  const std::string code = vx::testing::code_only(source);
  std::vector<std::string> out;
  constexpr std::string_view kReturn = "std::unexpected(";
  for (std::size_t at = code.find(kReturn); at != std::string::npos; at = code.find(kReturn, at + 1)) {
    if (std::string name = propagated(code, at); !name.empty()) {
      const auto line = 1 + std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n');
      out.push_back(std::to_string(line) + ": " + name);
    }
  }
  return out;
}

struct Case {
  const char* what;
  const char* source;
  std::vector<std::string> found;
};

TEST(PropagationScan, FindsTheErrorPassedOnByHand) {
  const std::vector<Case> cases = {
      {"moved on", "if (!r) return std::unexpected(std::move(r.error()));", {"1: r"}},
      {"copied on", "auto x = f();\nif (!x) return std::unexpected(x.error());", {"2: x"}},
      {"converted", "if (!conn) return std::unexpected(from_app<StoreError>(conn.error()));", {"1: conn"}},
      {"converted and moved", "if (!r) return std::unexpected(db_error(std::move(r.error())));", {"1: r"}},
      {"a qualified conversion", "if (!w) return std::unexpected(AuthError::io(w.error()));", {"1: w"}},
      {"in braces over lines", "if (!tx) {\n  return std::unexpected(keyring(tx.error()));\n}", {"2: tx"}},
      {"the test in the if's start",
       "if (auto r = f(a, b); !r) return std::unexpected(std::move(r.error()));",
       {"1: r"}},
      {"a coroutine", "if (!got) co_return std::unexpected(std::move(got.error()));", {"1: got"}},
      {"through a pointer", "if (!p) return std::unexpected(p->error());", {"1: p"}},
      {"the macros", "VX_CHECK(f());\nVX_TRY_AS(auto n, g(), from_app<StoreError>);", {}},
      {"a new error", R"x(if (!r) return std::unexpected(StoreError::not_found("note"));)x", {}},
      {"an error made from the text", "if (!r) return std::unexpected(AppError::db(r.error().message));", {}},
      {"a conversion with more to say", "if (!r) return std::unexpected(at_member(std::move(r.error()), name));", {}},
      {"another result's error", "if (!a) return std::unexpected(b.error());", {}},
      {"a test of more than the result", "if (!r && !partial) return std::unexpected(std::move(r.error()));", {}},
      {"after a test of something else", "if (r.error().kind != K::Gone) return std::unexpected(r.error());", {}},
      {"a comment and a literal",
       "// if (!r) return std::unexpected(r.error());\nauto t = \"if (!r) return std::unexpected(r.error());\";",
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.source), c.found) << c.what;
}

TEST(PropagationScan, NoSourcePassesAnErrorOnByHand) {
  std::size_t files = 0, folded = 0;
  std::vector<std::string> found;
  for (const auto& [where, text] : vx::testing::sources_under("src")) {
    if (where == "src/base/try.hpp") continue;  // the macros themselves
    ++files;
    for (std::string_view mark : {"VX_CHECK", "VX_TRY", "VX_CO_CHECK", "VX_CO_TRY"})
      for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++folded;
    for (const auto& f : scan(text)) found.push_back(where + ":" + f);
  }
  // The walk really read the sources: hundreds of files, and the macros used throughout.
  EXPECT_GT(files, 300u);
  EXPECT_GT(folded, 1000u);
  std::string list;
  for (const auto& f : found) list += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "a result's error returned by hand (VX_CHECK / VX_TRY, or their _AS forms, say it):"
                             << list;
}

}  // namespace
