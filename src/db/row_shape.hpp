#pragma once
// A row read by its declared shape: the record's members, in the order of the statement's columns.
//
//   return db::read_row(row, &Sheet::id, &Sheet::spreadsheet_id, &Sheet::name, &Sheet::order_index);
//
// Column i goes to the i-th member, read as that member's type: std::string (TEXT),
// std::optional<std::string> (TEXT or NULL), std::int64_t (INTEGER), std::optional<std::int64_t>
// (INTEGER or NULL), bool (INTEGER, non-zero is true). Members not named keep their defaults. The
// first column that does not read as its member's type is the error. db::read_columns<T> takes
// enumeration columns (enum_column) and members of a base of T as well.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/expected.hpp"
#include "base/records.hpp"
#include "db/rows.hpp"

namespace vx::db {

namespace detail {

template <class M>
M read_column(RowReader& r, int i) {
  if constexpr (std::is_same_v<M, std::string>) return r.text(i);
  else if constexpr (std::is_same_v<M, std::optional<std::string>>) return r.opt_text(i);
  else if constexpr (std::is_same_v<M, std::int64_t>) return r.int64(i);
  else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) return r.opt_int64(i);
  else if constexpr (std::is_same_v<M, bool>) return r.boolean(i);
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

}  // namespace vx::db
