#pragma once
// What other modules may call of the tasks module: the action record and its single-action reads,
// the reverse lookups by source, tasks in and out of iCalendar files, and the paged list (the
// assistant's MCP tools list tasks with it), the tasks that repeat and remind, and the search of
// their words (the search box across modules).

#include "plan_action/store/actions.hpp"
#include "plan_action/store/by_source.hpp"
#include "plan_action/store/ical_todos.hpp"
#include "plan_action/store/listing.hpp"
#include "plan_action/store/repeats.hpp"
#include "plan_action/store/search.hpp"
