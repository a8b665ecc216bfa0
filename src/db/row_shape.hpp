#pragma once
// A row read by its declared shape: the record's members, in the order of the statement's columns.
//
//   return db::read_row(row, &Sheet::id, &Sheet::spreadsheet_id, &Sheet::name, &Sheet::order_index);
//
// Column i goes to the i-th member, read as that member's type: std::string (TEXT),
// std::optional<std::string> (TEXT or NULL), std::int64_t (INTEGER), std::optional<std::int64_t>
// (INTEGER or NULL), bool (INTEGER, non-zero is true). Members not named keep their defaults. The
// first column that does not read as its member's type is the error.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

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

template <class T, class... M>
std::expected<T, AppError> read_row(const Row& row, M T::*... members) {
  RowReader r(row);
  T value{};
  int column = 0;
  ((value.*members = detail::read_column<M>(r, column++)), ...);
  return r.finish(std::move(value));
}

}  // namespace vx::db
