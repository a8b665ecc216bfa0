#pragma once
// What other modules may use of the calendar: the event operations and the listing views, each
// on the caller's tenant connection.

#include "dayra/operations/events.hpp"
#include "dayra/operations/listing.hpp"
