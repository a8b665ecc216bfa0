#pragma once
// Moved beside its module; include "postel/records.hpp".
#include "postel/records.hpp"
