#pragma once
// Moved beside its module; include "slidra/records.hpp".
#include "slidra/records.hpp"
