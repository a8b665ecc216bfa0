#pragma once
// Moved beside its module; include "filra/records.hpp".
#include "filra/records.hpp"
