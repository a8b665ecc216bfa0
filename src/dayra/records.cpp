#include "dayra/records.hpp"

namespace vx {

VX_DAYRA_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
