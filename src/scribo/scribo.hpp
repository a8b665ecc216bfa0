#pragma once
// What other modules may use of the documents module: the content-addressed light form of a blob
// and the snapshot rows and rules that the spreadsheet and deck versions follow; and the reads and
// the searches of the document store (by part of the title or text, and by words), on the caller's
// tenant connection (the assistant and the search box across modules answer with them).

#include "scribo/blobs/light_form.hpp"
#include "scribo/snapshots/snapshot_rules.hpp"
#include "scribo/store/document_search.hpp"
#include "scribo/store/document_store.hpp"
