#pragma once
// Moved beside its module; include "bi/records.hpp".
#include "bi/records.hpp"
