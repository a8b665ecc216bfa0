#pragma once
// What other modules may use of the documents module: the content-addressed light form of a blob
// and the snapshot rows and rules that the spreadsheet and deck versions follow.

#include "scribo/blobs/light_form.hpp"
#include "scribo/snapshots/snapshot_rows.hpp"
#include "scribo/snapshots/snapshot_rules.hpp"
