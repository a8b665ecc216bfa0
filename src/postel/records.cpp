#include "postel/records.hpp"

namespace vx {

VX_POSTEL_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
