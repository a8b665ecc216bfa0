/*
 * Gives the mail module's error its JSON form through the shared helper.
 */
#include "postel/errors.hpp"

namespace vx {

Json to_ipc(const PostelError& e) { return error_frame_to_ipc(e); }

}  // namespace vx
