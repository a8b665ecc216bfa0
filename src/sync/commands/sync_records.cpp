/*
 * Instantiates here, once, the record templates its header declares extern.
 */
#include "sync/commands/sync_records.hpp"

namespace vx {

VX_SYNC_COMMAND_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
