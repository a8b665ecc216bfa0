#pragma once
// Strict reading of result rows into records. A column read as required refuses NULL and any
// other storage class; an optional one accepts NULL. The first refusal is kept and reported by
// finish(), so a mapping reads straight down:
//
//   RowReader r(row);
//   Document d{r.text(0), r.text(1), ..., r.opt_text(9)};
//   return r.finish(std::move(d));     // std::expected<Document, AppError>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.hpp"
#include "db/sqlite.hpp"

namespace vx::db {

class RowReader {
 public:
  explicit RowReader(const db::Row& row) : row_(row) {}

  std::string text(int i) { return take(row_.try_text(i), std::string{}); }
  std::optional<std::string> opt_text(int i) { return take(row_.try_opt_text(i), std::optional<std::string>{}); }
  // The same texts in place, valid until the next step.
  std::string_view text_view(int i) { return take(row_.try_text_view(i), std::string_view{}); }
  std::optional<std::string_view> opt_text_view(int i) {
    return take(row_.try_opt_text_view(i), std::optional<std::string_view>{});
  }
  std::int64_t int64(int i) { return take(row_.try_int64(i), std::int64_t{0}); }
  std::optional<std::int64_t> opt_int64(int i) { return take(row_.try_opt_int64(i), std::optional<std::int64_t>{}); }
  // An INTEGER column holding 0 or 1 (any non-zero reads as true).
  bool boolean(int i) { return int64(i) != 0; }
  // A REAL column, or an INTEGER one (SQLite stores a whole REAL value it was given as INTEGER
  // only in a column without REAL affinity).
  double real(int i) { return take(row_.try_real(i), 0.0); }
  std::optional<double> opt_real(int i) { return take(row_.try_opt_real(i), std::optional<double>{}); }
  Blob blob(int i) { return take(row_.try_blob(i), Blob{}); }
  // A BLOB column in place, valid until the next step.
  std::span<const std::uint8_t> blob_view(int i) {
    return take(row_.try_blob_view(i), std::span<const std::uint8_t>{});
  }

  // The row itself, for a reader of its own; it reports a refusal through fail().
  const db::Row& row() const { return row_; }
  void fail(AppError e) {
    if (!error_) error_ = std::move(e);
  }

  bool ok() const { return !error_; }
  const std::optional<AppError>& error() const { return error_; }

  template <class T>
  Expected<T, AppError> finish(T value) {
    if (error_) return std::unexpected(std::move(*error_));
    return value;
  }

 private:
  template <class T>
  T take(std::expected<T, AppError>&& r, T fallback) {
    if (r) return std::move(*r);
    if (!error_) error_ = std::move(r.error());
    return fallback;
  }

  const db::Row& row_;
  std::optional<AppError> error_;
};

}  // namespace vx::db
