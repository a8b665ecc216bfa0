#pragma once
// Moved to the ground room; include "base/records.hpp".
#include "base/records.hpp"
