#pragma once
// Moved to the ground room; include "base/json_syntax.hpp".
#include "base/json_syntax.hpp"
