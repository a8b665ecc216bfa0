/*
 * Writes SELECT lists from declared column names and checks those names against the columns a
 * statement returns. Both sides depend on telling a bare name from an expression or an aliased
 * one.
 */
#include "db/row_shape.hpp"

#include <cctype>
#include <string>

#include <fmt/format.h>

namespace vx::db::detail {

namespace {

// Accepts only letters, digits and underscores with no leading digit, so expressions and already
// qualified names such as "s.id" get no table prefix in column_list.
bool plain_identifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  for (char ch : s) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return false;
  }
  return true;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

AppError unknown_enum_text(int index, std::string_view what, std::string_view stored) {
  return AppError::db(
      fmt::format("Conversion error from type Text at index: {}, unknown {} '{}'", index, what, stored));
}

std::string_view column_label(std::string_view declared) {
  // Searches backwards so that the last " as " wins: "cast(x as text) AS y" gives "y". Stopping at
  // 4 keeps `i - 4` from wrapping below zero.
  for (std::size_t i = declared.size(); i >= 4; --i) {
    if (same_letters(declared.substr(i - 4, 4), " as ")) return declared.substr(i);
  }
  // Without an alias, the part after the last dot remains: "s.id" gives "id".
  const auto dot = declared.rfind('.');
  return dot == std::string_view::npos ? declared : declared.substr(dot + 1);
}

std::string column_list(const std::string_view* names, std::size_t count, std::string_view alias) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    if (!alias.empty() && plain_identifier(names[i])) {
      out += alias;
      out += '.';
    }
    out += names[i];
  }
  return out;
}

bool column_named(const Row& row, int i, std::string_view declared) {
  // The count is tested first, so a row with too few columns gives false without its name being
  // asked for.
  return i < row.column_count() && same_letters(row.column_name(i), column_label(declared));
}

}  // namespace vx::db::detail
