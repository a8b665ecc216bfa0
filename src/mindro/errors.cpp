/*
 * Hands the module's error to the shared frame encoder for IPC.
 */
#include "mindro/errors.hpp"

namespace vx {

Json to_ipc(const MindroError& e) { return error_frame_to_ipc(e); }

}  // namespace vx
