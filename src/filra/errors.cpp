#include "filra/errors.hpp"

namespace vx {
namespace {
constexpr std::string_view kNames[] = {VX_FILRA_ERROR_KINDS(VX_ERROR_KIND_NAME)};
}  // namespace

std::string_view FilraError::kind_name() const { return error_kind_name(kNames, kind); }

Json serialize_filra_error(const FilraError& e) {
  if (e.kind == FilraError::Kind::SessionRequired) return error_kind_only(e.kind_name());
  if (e.kind == FilraError::Kind::DescendantsLimitExceeded) return error_kind_message(e.kind_name(), e.count);
  return error_kind_message(e.kind_name(), e.message);
}

FilraError filra_error_from_app_error(const AppError& a) {
  switch (a.kind) {
    case AppError::Kind::Db: return {FilraError::Kind::DatabaseError, a.message, 0};
    case AppError::Kind::Crypto: return {FilraError::Kind::Internal, "crypto: " + a.message, 0};
    case AppError::Kind::NotFound: return {FilraError::Kind::PathNotAllowed, a.message, 0};
    case AppError::Kind::PermissionDenied: return {FilraError::Kind::SessionRequired, {}, 0};
    case AppError::Kind::InvalidInput: return {FilraError::Kind::InvalidInput, a.message, 0};
    case AppError::Kind::Internal: return {FilraError::Kind::Internal, a.message, 0};
  }
  return {FilraError::Kind::Internal, a.message, 0};
}

}  // namespace vx
