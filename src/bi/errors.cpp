/*
 * Encodes a BiError as JSON through the shared error-frame helper.
 */
#include "bi/errors.hpp"

namespace vx {

Json to_ipc(const BiError& e) { return error_frame_to_ipc(e); }

}  // namespace vx
