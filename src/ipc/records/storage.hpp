#pragma once
// Moved beside its module; include "app/records.hpp".
#include "app/records.hpp"
