#include "nuvra/records.hpp"

namespace vx {

VX_NUVRA_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
