#pragma once
// The error of the data modules that share the store kit's plain kinds (documents, the story bible, notes,
// spreadsheets, calendar, decks).
//
// JSON form: {"kind":"<Variant>","message":<text>}; SessionRequired carries no "message".

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "base/json.hpp"

namespace vx {

// clang-format off: one X(...) list, laid out by hand
#define VX_STORE_ERROR_KINDS(X) X(SessionRequired) X(DatabaseError) X(InvalidInput) X(NotFound) X(Internal)
// clang-format on

struct StoreError {
  enum class Kind { VX_STORE_ERROR_KINDS(VX_ERROR_KIND_ENUM) };
  Kind kind = Kind::Internal;
  std::string message;

  static StoreError session_required() { return {Kind::SessionRequired, {}}; }
  static StoreError database(std::string m) { return {Kind::DatabaseError, std::move(m)}; }
  static StoreError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
  static StoreError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static StoreError internal(std::string m) { return {Kind::Internal, std::move(m)}; }

  std::string_view kind_name() const;
  bool operator==(const StoreError&) const = default;
};

Json serialize_store_error(const StoreError& e);
inline Json to_ipc(const StoreError& e) { return serialize_store_error(e); }
StoreError store_error_from_app_error(const AppError& e);
VX_ERROR_TRAITS(StoreError, store_error_from_app_error)

// AppError results of the shared services (pool, device id, statements), as the data modules
// answer them.
template <class T>
Expected<T, StoreError> to_store(std::expected<T, AppError>&& r) {
  return map_app_error<StoreError>(std::move(r));
}

}  // namespace vx
