#pragma once
// Moved beside its module; include "celva/records.hpp".
#include "celva/records.hpp"
