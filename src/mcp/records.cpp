#include "mcp/records.hpp"

namespace vx {

VX_MCP_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
