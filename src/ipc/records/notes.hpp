#pragma once
// Moved beside its module; include "nuvra/records.hpp".
#include "nuvra/records.hpp"
