#pragma once
// Moved to the ground room; include "base/json.hpp".
#include "base/json.hpp"
