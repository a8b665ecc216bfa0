#pragma once
// Moved beside their modules; include "mindro/records.hpp" or "mcp/records.hpp".
#include "mcp/records.hpp"
#include "mindro/records.hpp"
