#include "slidra/records.hpp"

namespace vx {

VX_SLIDRA_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
