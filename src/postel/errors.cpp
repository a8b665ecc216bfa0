#include "postel/errors.hpp"

namespace vx {
namespace {
constexpr std::string_view kNames[] = {VX_POSTEL_ERROR_KINDS(VX_ERROR_KIND_NAME)};
}  // namespace

std::string_view PostelError::kind_name() const { return error_kind_name(kNames, kind); }

Json serialize_postel_error(const PostelError& e) {
  if (e.kind == PostelError::Kind::SessionRequired) return error_kind_only(e.kind_name());
  return error_kind_message(e.kind_name(), e.message);
}

PostelError postel_error_from_app_error(const AppError& e) { return module_error_from_app<PostelError>(e); }

}  // namespace vx
