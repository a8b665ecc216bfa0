#include "mindro/records.hpp"

namespace vx {

VX_MINDRO_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
