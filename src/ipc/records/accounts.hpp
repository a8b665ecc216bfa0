#pragma once
// Moved beside its module; include "auth/records.hpp".
#include "auth/records.hpp"
