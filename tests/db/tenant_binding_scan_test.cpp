// The tenant has one way to be named in a statement: the tenant connection binds ":tenant" (the
// 16-byte id) and ":thex" (its hex) itself, so every statement text of src/ compares tenant_id
// with one of the two. A position ("tenant_id = ?1"), a value formatted into the text, a literal
// or any other name is a statement whose tenant a caller has to supply, and one day forgets or
// supplies wrongly. The scan reads the string literals of the sources (adjacent literals joined,
// comments and code left out); a comparison with another row's tenant_id (a correlated subquery
// or a join, whose outer statement names the tenant) is allowed. No pair of src/ names ":thex"
// either: the connection binds it.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "support/source_text.hpp"

namespace {

using vx::testing::string_literals;

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return u;
}

// The comparison operator at `at` (after white space), `at` moved past it; empty when none.
std::string comparator_at(std::string_view t, std::size_t& at) {
  while (at < t.size() && std::isspace(static_cast<unsigned char>(t[at]))) ++at;
  for (std::string_view op : {"==", "!=", "<>", "<=", ">=", "=", "<", ">"}) {
    if (t.substr(at, op.size()) == op) {
      at += op.size();
      return std::string(op);
    }
  }
  const std::string rest = upper(t.substr(at, 12));
  for (std::string_view op : {"IS NOT ", "IS ", "IN ", "IN(", "LIKE "}) {
    if (rest.starts_with(op)) {
      const std::size_t n = op.back() == '(' ? op.size() - 1 : op.size();
      at += n;
      return std::string(op.substr(0, op.find_last_not_of(" (") + 1));
    }
  }
  return {};
}

// The operand starting at `at` (after white space): a name, a parameter, a literal, a brace
// placeholder or one punctuation character; empty at the end of the text.
std::string operand_at(std::string_view t, std::size_t at) {
  while (at < t.size() && std::isspace(static_cast<unsigned char>(t[at]))) ++at;
  if (at >= t.size()) return {};
  std::size_t end = at;
  if (t[at] == '\'') {
    end = t.find('\'', at + 1);
    end = end == std::string_view::npos ? t.size() : end + 1;
  } else if (t[at] == '{') {
    end = t.find('}', at);
    end = end == std::string_view::npos ? t.size() : end + 1;
  } else if (t[at] == ':' || t[at] == '?' || t[at] == '@' || t[at] == '$' || word_char(t[at])) {
    end = at + 1;
    while (end < t.size() && (word_char(t[end]) || t[end] == '.')) ++end;
  } else {
    end = at + 1;
  }
  return std::string(t.substr(at, end - at));
}

bool is_tenant_column(std::string_view operand) {
  return operand == "tenant_id" || (operand.size() > 10 && operand.ends_with(".tenant_id"));
}

bool allowed(std::string_view operand) {
  return operand == ":tenant" || operand == ":thex" || is_tenant_column(operand);
}

// Each comparison of tenant_id in `text` whose other side is not ":tenant", ":thex" or another
// row's tenant_id, as "tenant_id <op> <operand>".
std::vector<std::string> off_the_names(std::string_view text) {
  std::vector<std::string> found;
  constexpr std::string_view kColumn = "tenant_id";
  for (std::size_t at = text.find(kColumn); at != std::string_view::npos; at = text.find(kColumn, at + 1)) {
    const std::size_t end = at + kColumn.size();
    if ((at > 0 && word_char(text[at - 1])) || (end < text.size() && word_char(text[end]))) continue;
    // tenant_id <op> operand
    std::size_t after = end;
    if (std::string op = comparator_at(text, after); !op.empty()) {
      std::string other = operand_at(text, after);
      if (!allowed(other)) found.push_back("tenant_id " + op + " " + (other.empty() ? "<end of text>" : other));
    }
    // operand <op> tenant_id (the column, possibly qualified, on the right)
    std::size_t start = at;
    while (start > 0 && (word_char(text[start - 1]) || text[start - 1] == '.')) --start;
    std::size_t before = start;
    while (before > 0 && std::isspace(static_cast<unsigned char>(text[before - 1]))) --before;
    for (std::string_view op : {"==", "!=", "<>", "="}) {
      if (before >= op.size() && text.substr(before - op.size(), op.size()) == op) {
        std::size_t o = before - op.size();
        while (o > 0 && std::isspace(static_cast<unsigned char>(text[o - 1]))) --o;
        std::size_t b = o;
        while (b > 0 && (word_char(text[b - 1]) || text[b - 1] == '.' || text[b - 1] == ':' || text[b - 1] == '?')) --b;
        std::string other(text.substr(b, o - b));
        if (other.empty() && o > 0) other = std::string(1, text[o - 1]);
        // "a = b AND tenant_id = x" reads the column's own comparison above; only a bare
        // left-hand operand is judged here.
        if (!allowed(other) && !other.empty()) found.push_back(other + " " + std::string(op) + " tenant_id");
        break;
      }
    }
  }
  return found;
}

// "line: finding" for every offending comparison of a source text.
std::vector<std::string> scan(std::string_view source) {
  std::vector<std::string> out;
  for (const auto& lit : string_literals(source))
    for (const auto& f : off_the_names(lit.text)) out.push_back(std::to_string(lit.line) + ": " + f);
  return out;
}

struct Case {
  const char* what;
  const char* source;
  std::vector<std::string> found;
};

TEST(TenantBindingScan, FindsEveryComparisonOffTheNames) {
  const std::vector<Case> cases = {
      {"the two names",
       R"x(constexpr auto k = "SELECT 1 FROM t WHERE tenant_id = :tenant AND x.tenant_id = :thex";)x",
       {}},
      {"a position",
       R"x(constexpr auto k = "DELETE FROM t WHERE id = ?2 AND tenant_id = ?1";)x",
       {"1: tenant_id = ?1"}},
      {"an anonymous position", R"x(auto k = "SELECT 1 FROM t WHERE tenant_id=?";)x", {"1: tenant_id = ?"}},
      {"another name",
       R"x(auto k = "SELECT 1 FROM t WHERE tenant_id = :tenant_hex";)x",
       {"1: tenant_id = :tenant_hex"}},
      {"a value formatted in",
       R"x(auto k = fmt::format("SELECT {} FROM t WHERE tenant_id = '{}'", c, h);)x",
       {"1: tenant_id = '{}'"}},
      {"a value appended",
       "auto k = std::string(\"SELECT 1 FROM t WHERE tenant_id = \") + hex;",
       {"1: tenant_id = <end of text>"}},
      {"split over adjacent literals",
       "auto k =\n    \"SELECT 1 FROM t WHERE tenant_id = \"\n    \"?3 AND a = 1\";",
       {"2: tenant_id = ?3"}},
      {"joined across a macro's line break",
       "#define Q(c) \\\n  \"WHERE \" c \" AND tenant_id = \" \\\n  \"?2\"",
       {"2: tenant_id = ?2"}},
      {"joined across a comment", "auto k = \"WHERE tenant_id = \" /* the tenant */ \":thex\";", {}},
      {"a raw literal", "auto k = R\"sql(SELECT 1 FROM t\nWHERE tenant_id IS ?1)sql\";", {"1: tenant_id IS ?1"}},
      {"a list", R"x(auto k = "SELECT 1 FROM t WHERE tenant_id IN (?1, ?2)";)x", {"1: tenant_id IN ("}},
      {"the operand on the left", R"x(auto k = "SELECT 1 FROM t WHERE ?1 = tenant_id";)x", {"1: ?1 = tenant_id"}},
      {"a correlated subquery", R"x(auto k = "SELECT 1 FROM s WHERE s.tenant_id = b.tenant_id AND s.id = b.id";)x", {}},
      {"a column list, a conflict target",
       R"x(auto k = "INSERT INTO t (id, tenant_id) VALUES (:id, :thex) ON CONFLICT(tenant_id, id) DO NOTHING";)x",
       {}},
      {"a longer column name", R"x(auto k = "SELECT 1 FROM t WHERE other_tenant_id = ?1 AND tenant_ids = ?2";)x", {}},
      {"code, not a statement", "a.tenant_id = conn.tenant_hex();\nif (cur->tenant_id != tenant) return;", {}},
      {"a comment", "// WHERE tenant_id = ?1\n/* tenant_id = ?2 */ int x = 1;", {}},
      {"a character literal before", "char q = '\"'; auto k = \"WHERE tenant_id = ?1\";", {"1: tenant_id = ?1"}},
      {"an escaped quote inside", R"x(auto k = "SELECT \"x\" FROM t WHERE tenant_id = ?4";)x", {"1: tenant_id = ?4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.source), c.found) << c.what;
}

TEST(TenantBindingScan, EveryStatementOfTheSourcesNamesTheTenant) {
  std::size_t files = 0, mentions = 0;
  std::vector<std::string> found;
  for (const auto& [where, text] : vx::testing::sources_under("src")) {
    ++files;
    for (const auto& lit : string_literals(text)) {
      if (lit.text.find("tenant_id") != std::string::npos) ++mentions;
      // The hex form only ever comes from the tenant connection, which binds it: a pair naming
      // it anywhere else is a hand bind the connection already does.
      if (lit.text == ":thex" && where != "src/db/tenant.cpp")
        found.push_back(where + ":" + std::to_string(lit.line) + ": a hand bind of :thex");
    }
    for (const auto& f : scan(text)) found.push_back(where + ":" + f);
  }
  // The walk really read the sources: hundreds of files, and statements naming the tenant.
  EXPECT_GT(files, 300u);
  EXPECT_GT(mentions, 200u);
  std::string list;
  for (const auto& f : found) list += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "tenant_id compared with something other than :tenant or :thex, or the tenant "
                                "bound by hand:"
                             << list;
}

}  // namespace
