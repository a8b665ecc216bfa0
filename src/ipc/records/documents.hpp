#pragma once
// Moved beside its module; include "scribo/records.hpp".
#include "scribo/records.hpp"
