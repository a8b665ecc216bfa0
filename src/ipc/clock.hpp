#pragma once
// Moved to the ground room; include "base/clock.hpp".
#include "base/clock.hpp"
