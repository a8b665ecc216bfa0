#include "plan_action/errors.hpp"

namespace vx {
namespace {
constexpr std::string_view kNames[] = {VX_ACTION_ERROR_KINDS(VX_ERROR_KIND_NAME)};
}  // namespace

std::string_view ActionError::kind_name() const { return error_kind_name(kNames, kind); }

Json serialize_action_error(const ActionError& e) {
  if (e.kind == ActionError::Kind::SessionRequired || e.kind == ActionError::Kind::MaxDepthExceeded)
    return error_kind_only(e.kind_name());
  return error_kind_message(e.kind_name(), e.message);
}

ActionError action_error_from_app_error(const AppError& e) { return module_error_from_app<ActionError>(e); }

}  // namespace vx
