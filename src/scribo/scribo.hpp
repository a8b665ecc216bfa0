#pragma once
// What other modules may use of the documents module: the content-addressed light form of a blob
// and the snapshot rows and rules that the spreadsheet and deck versions follow; and the reads and
// the search of the document store, on the caller's tenant connection (the assistant answers from
// the user's documents with them).

#include "scribo/blobs/light_form.hpp"
#include "scribo/snapshots/snapshot_rules.hpp"
#include "scribo/store/document_store.hpp"
