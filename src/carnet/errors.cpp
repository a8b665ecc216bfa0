/*
 * Gives CarnetError its JSON form through the shared error frame.
 */
#include "carnet/errors.hpp"

namespace vx {

Json to_ipc(const CarnetError& e) { return error_frame_to_ipc(e); }

}  // namespace vx
