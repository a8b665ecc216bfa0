#include "app/records.hpp"

namespace vx {

VX_APP_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
