#include "celva/records.hpp"

namespace vx {

VX_CELVA_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
