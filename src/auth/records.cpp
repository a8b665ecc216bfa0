#include "auth/records.hpp"

namespace vx {

VX_AUTH_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
