#pragma once
// What other modules may call of the tasks module: the action record and its single-action reads,
// and the reverse lookups by source.

#include "plan_action/repository/actions.hpp"
#include "plan_action/repository/by_source.hpp"
