#pragma once
// Moved beside its module; include "dayra/records.hpp".
#include "dayra/records.hpp"
