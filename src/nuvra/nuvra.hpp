#pragma once
// What other modules may use of the notes module: the full-text query parser and the text folding
// the notes' search uses, so other searches read a query the same way; and the read of one note
// and the notes' full-text search, on the caller's tenant connection (the assistant answers from
// the user's notes with them).

#include "nuvra/search_query.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/search.hpp"
#include "nuvra/text.hpp"
