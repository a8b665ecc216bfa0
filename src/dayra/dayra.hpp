#pragma once
// What other modules may use of the calendar: the event operations and the listing views, each
// on the caller's tenant connection.

#include "dayra/store/events.hpp"
#include "dayra/store/listing.hpp"
