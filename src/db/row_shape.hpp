#pragma once
// A row read by its declared shape.
//
// A record's columns are declared once, each its name in SQL beside the member it fills; the
// SELECT list is written from the declaration and the row read back by it, so the two cannot drift:
//
//   inline const auto kSheetRow = db::row_shape<Sheet>(
//       db::col("id", &Sheet::id), db::col("spreadsheet_id", &Sheet::spreadsheet_id),
//       db::col("name", &Sheet::name), db::col("order_index", &Sheet::order_index));
//   const std::string kSelect = fmt::format("SELECT {} FROM celva_sheets WHERE ...", kSheetRow.list());
//   ...
//   return kSheetRow.read(row);              // or conn.query_all(kSelect, params, kSheetRow)
//
// `list("s")` writes "s.id, s.spreadsheet_id, ..." for a join; a column may be an expression
// ("coalesce(pinned, 0) AS pinned"), written as it is and matched by its alias. Columns after the
// shape's (a snippet, a score) start at `size()`. Where asserts are on, each column's name is
// checked against the statement's.
//
// A column is read as its member's type: std::string (TEXT), std::optional<std::string> (TEXT or
// NULL), std::string_view and std::optional<std::string_view> (the same in place: a record of
// views is valid until the next step), std::int64_t (INTEGER), std::optional<std::int64_t>
// (INTEGER or NULL), bool (INTEGER, non-zero is true), double (REAL or INTEGER),
// std::optional<double>, Blob (BLOB); an enumeration member through enum_col(), anything else
// through a reader of its own (col(name, member, reader)), which a member of any other type must
// have.
// Members not named keep their defaults. The first column that does not read as its member's type
// is the error.
//
// The positional forms below (read_row, read_columns) read the i-th column into the i-th member.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/assert.hpp"
#include "base/expected.hpp"
#include "base/records.hpp"
#include "db/rows.hpp"

namespace vx::db {

namespace detail {

// The member types read without a reader of their own.
template <class M>
inline constexpr bool kReadsAsColumn =
    std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>> ||
    std::is_same_v<M, std::string_view> || std::is_same_v<M, std::optional<std::string_view>> ||
    std::is_same_v<M, std::int64_t> || std::is_same_v<M, std::optional<std::int64_t>> || std::is_same_v<M, bool> ||
    std::is_same_v<M, double> || std::is_same_v<M, std::optional<double>> || std::is_same_v<M, Blob>;

template <class M>
M read_column(RowReader& r, int i) {
  if constexpr (std::is_same_v<M, std::string>) return r.text(i);
  else if constexpr (std::is_same_v<M, std::optional<std::string>>) return r.opt_text(i);
  else if constexpr (std::is_same_v<M, std::string_view>) return r.text_view(i);
  else if constexpr (std::is_same_v<M, std::optional<std::string_view>>) return r.opt_text_view(i);
  else if constexpr (std::is_same_v<M, std::int64_t>) return r.int64(i);
  else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) return r.opt_int64(i);
  else if constexpr (std::is_same_v<M, bool>) return r.boolean(i);
  else if constexpr (std::is_same_v<M, double>) return r.real(i);
  else if constexpr (std::is_same_v<M, std::optional<double>>) return r.opt_real(i);
  else if constexpr (std::is_same_v<M, Blob>) return r.blob(i);
  else static_assert(sizeof(M) == 0, "no column reader for this member type");
}

}  // namespace detail

// A TEXT column holding one of an enumeration's texts (EnumTexts). A text the enumeration does not
// know is "Conversion error from type Text at index: {i}, unknown {what} '{text}'", reported only
// when every column read as its storage class (the first such column wins).
template <class T, class E>
struct EnumColumn {
  E T::* member;
  std::string_view what;
};
template <class T, class E>
constexpr EnumColumn<T, E> enum_column(E T::* member, std::string_view what) {
  return {member, what};
}

namespace detail {

AppError unknown_enum_text(int index, std::string_view what, std::string_view stored);

struct ShapeReader {
  RowReader r;
  std::optional<AppError> unknown;
  int column = 0;
};

template <class T, class U, class M>
void read_into(ShapeReader& s, T& value, M U::* member) {
  value.*member = read_column<M>(s.r, s.column++);
}

template <class T, class U, class E>
void read_into(ShapeReader& s, T& value, EnumColumn<U, E> c) {
  const int i = s.column++;
  std::string text = s.r.text(i);
  if (!s.r.ok() || s.unknown) return;
  if (auto e = enum_from_text<E>(text)) value.*(c.member) = *e;
  else s.unknown = unknown_enum_text(i, c.what, text);
}

}  // namespace detail

// The columns in order, each a member pointer (of T or of a base of T) or an enum_column().
template <class T, class... C>
Expected<T, AppError> read_columns(const Row& row, C... columns) {
  detail::ShapeReader s{RowReader(row), std::nullopt, 0};
  T value{};
  (detail::read_into(s, value, columns), ...);
  if (s.r.error()) return std::unexpected(*s.r.error());
  if (s.unknown) return std::unexpected(std::move(*s.unknown));
  return value;
}

template <class T, class... M>
Expected<T, AppError> read_row(const Row& row, M T::*... members) {
  return read_columns<T>(row, members...);
}

// ---- the declared shape ----------------------------------------------------------------------

// A column read by a function of its own: `M reader(RowReader&, int index)`, which reports a
// refusal through the reader (RowReader::fail) or reads through its typed calls.
template <class U, class M>
using ColumnReader = M (*)(RowReader&, int);

template <class U, class M>
struct Column {
  std::string_view name;
  M U::* member;
  ColumnReader<U, M> reader = nullptr;
};

template <class U, class E>
struct EnumCol {
  std::string_view name;
  EnumColumn<U, E> column;
};

template <class U, class M>
constexpr Column<U, M> col(std::string_view name, M U::* member) {
  static_assert(detail::kReadsAsColumn<M>, "a member of this type is read by a reader of its own");
  return {name, member, nullptr};
}
template <class U, class M>
constexpr Column<U, M> col(std::string_view name, M U::* member, ColumnReader<U, M> reader) {
  return {name, member, reader};
}
template <class U, class E>
constexpr EnumCol<U, E> enum_col(std::string_view name, E U::* member, std::string_view what) {
  return {name, {member, what}};
}

namespace detail {

// The name a column has in the statement: its alias after " AS ", else itself.
std::string_view column_label(std::string_view declared);
// "a, b" or, with an alias, "t.a, t.b" (expressions are written as they are).
std::string column_list(const std::string_view* names, std::size_t count, std::string_view alias);
bool column_named(const Row& row, int i, std::string_view declared);

template <class T, class U, class M>
void read_into(ShapeReader& s, T& value, const Column<U, M>& c) {
  VX_ASSERT(column_named(s.r.row(), s.column, c.name));
  if constexpr (kReadsAsColumn<M>) {
    if (c.reader) value.*(c.member) = c.reader(s.r, s.column++);
    else value.*(c.member) = read_column<M>(s.r, s.column++);
  } else {
    value.*(c.member) = c.reader(s.r, s.column++);
  }
}

template <class T, class U, class E>
void read_into(ShapeReader& s, T& value, const EnumCol<U, E>& c) {
  VX_ASSERT(column_named(s.r.row(), s.column, c.name));
  read_into(s, value, c.column);
}

}  // namespace detail

template <class T, class... C>
class RowShape {
 public:
  constexpr explicit RowShape(C... columns) : columns_(columns...) {}

  static constexpr int size() { return static_cast<int>(sizeof...(C)); }

  // The SELECT list, each column's table named `alias` when one is given.
  std::string list(std::string_view alias = {}) const {
    return std::apply(
        [&](const auto&... c) {
          const std::string_view names[] = {name_of(c)...};
          return detail::column_list(names, sizeof...(C), alias);
        },
        columns_);
  }

  // The shape is itself the row function of a query: conn.query_all(sql, params, kSheetRow).
  Expected<T, AppError> operator()(const Row& row) const { return read(row); }

  // The record from the row's first size() columns (or from `first` on).
  Expected<T, AppError> read(const Row& row, int first = 0) const {
    detail::ShapeReader s{RowReader(row), std::nullopt, first};
    T value{};
    std::apply([&](const auto&... c) { (detail::read_into(s, value, c), ...); }, columns_);
    if (s.r.error()) return std::unexpected(*s.r.error());
    if (s.unknown) return std::unexpected(std::move(*s.unknown));
    return value;
  }

 private:
  template <class U, class M>
  static constexpr std::string_view name_of(const Column<U, M>& c) {
    return c.name;
  }
  template <class U, class E>
  static constexpr std::string_view name_of(const EnumCol<U, E>& c) {
    return c.name;
  }

  std::tuple<C...> columns_;
};

template <class T, class... C>
constexpr RowShape<T, C...> row_shape(C... columns) {
  return RowShape<T, C...>(columns...);
}

}  // namespace vx::db
