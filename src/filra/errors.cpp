/*
 * Converts the files module's errors to JSON, and application errors to this module's kinds.
 */
#include "filra/errors.hpp"

namespace vx {

Json to_ipc(const FilraError& e) {
  if (e.kind == FilraError::Kind::DescendantsLimitExceeded) return error_kind_message(e.kind_name(), e.count);
  return error_frame_to_ipc(e);
}

template <>
FilraError from_app<FilraError>(const AppError& a) {
  using K = FilraError::Kind;
  switch (a.kind) {
    case AppError::Kind::Db: return FilraError::text(K::DatabaseError, a.message);
    case AppError::Kind::Crypto: return FilraError::text(K::Internal, "crypto: " + a.message);
    case AppError::Kind::NotFound: return FilraError::text(K::PathNotAllowed, a.message);
    // The message is dropped because SessionRequired has no payload.
    case AppError::Kind::PermissionDenied: return FilraError::session_required();
    case AppError::Kind::InvalidInput: return FilraError::text(K::InvalidInput, a.message);
    case AppError::Kind::Internal: return FilraError::text(K::Internal, a.message);
  }
  // The switch has no default, so a kind that matches no case ends here as Internal, with its
  // message kept.
  return FilraError::text(K::Internal, a.message);
}

}  // namespace vx
