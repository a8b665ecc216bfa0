#pragma once
// Moved beside its module; include "plan_action/records.hpp".
#include "plan_action/records.hpp"
