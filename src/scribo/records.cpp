#include "scribo/records.hpp"

namespace vx {

VX_SCRIBO_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
