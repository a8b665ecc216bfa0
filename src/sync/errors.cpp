/*
 * Converts a SyncError to Json by delegating entirely to error_frame_to_ipc.
 */
#include "sync/errors.hpp"

namespace vx {

Json to_ipc(const SyncError& e) { return error_frame_to_ipc(e); }

}  // namespace vx
