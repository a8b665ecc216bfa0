/*
 * Instantiates here the record code that records.hpp declares through VX_RECORD_EXTERN.
 */
#include "plan_action/records.hpp"

namespace vx {

VX_PLAN_ACTION_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
