#include "search/records.hpp"

namespace vx {

VX_SEARCH_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
