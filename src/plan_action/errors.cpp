/*
 * Turns an ActionError into its JSON form, MaxDepthExceeded as its kind alone.
 */
#include "plan_action/errors.hpp"

namespace vx {

Json to_ipc(const ActionError& e) {
  if (e.kind == ActionError::Kind::MaxDepthExceeded) return error_kind_only(e.kind_name());
  return error_frame_to_ipc(e);
}

}  // namespace vx
