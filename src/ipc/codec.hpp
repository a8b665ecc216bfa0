#pragma once
// Moved to the ground room; include "base/codec.hpp".
#include "base/codec.hpp"
