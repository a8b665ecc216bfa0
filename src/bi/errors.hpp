#pragma once
// The error of the dashboards module.
//
// JSON form: {"kind":"<Variant>","message":<text>}; SessionRequired carries no "message".

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vx {

// clang-format off: one X(...) list, laid out by hand
#define VX_BI_ERROR_KINDS(X) X(SessionRequired) X(InvalidInput) X(NotFound) X(PathNotAllowed) X(Query) X(Timeout) X(DatabaseError) X(Internal)
// clang-format on

struct BiError {
  VX_ERROR_FRAME(BiError, VX_BI_ERROR_KINDS);
};

VX_ERROR_TRAITS(BiError)

}  // namespace vx

namespace vx::bi {
inline BiError bi_query_error(std::string m) { return {BiError::Kind::Query, std::move(m)}; }
inline BiError bi_timeout_error(std::string m) { return {BiError::Kind::Timeout, std::move(m)}; }
inline BiError bi_path_error(std::string m) { return {BiError::Kind::PathNotAllowed, std::move(m)}; }
}  // namespace vx::bi
