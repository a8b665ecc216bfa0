#pragma once
// What other modules may use of the notes module: the full-text query parser and the text folding
// the notes' search uses, so other searches read a query the same way.

#include "nuvra/search_query.hpp"
#include "nuvra/text.hpp"
