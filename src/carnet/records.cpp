#include "carnet/records.hpp"

namespace vx {

VX_CARNET_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
