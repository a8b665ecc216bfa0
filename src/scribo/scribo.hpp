#pragma once
// What other modules may use of the documents module: the reads of the document store (one
// document by id, the documents holding a query) and the full-text search of their words, on the
// caller's tenant connection (the assistant and the search box across modules answer with them).
// The version rules the spreadsheets and decks share with the documents are the store kit's
// (db/light_form.hpp, db/snapshot_rules.hpp).

#include "scribo/store/document_reads.hpp"
#include "scribo/store/document_search.hpp"
