/*
 * Gives StoreError its IPC JSON by delegating to the shared error_frame_to_ipc.
 */
#include "db/errors.hpp"

namespace vx {

Json to_ipc(const StoreError& e) { return error_frame_to_ipc(e); }

}  // namespace vx
