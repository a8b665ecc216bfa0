#pragma once
// The row step of a snapshot list, shared by the modules that keep versions of a whole artefact
// (spreadsheets, slide decks). The query's columns are, in order: the snapshot id, the parent id,
// the name, the JSON text, the label (NULL: none), snapshot_at and the kind; the record has the
// same seven fields in the same order. A column of another storage class (or text that is not
// UTF-8) fails the row with Db, which ends the list with that error.

#include <expected>
#include <utility>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/rows.hpp"
#include "db/sqlite.hpp"

namespace vx::scribo {

template <class Snapshot>
Expected<Snapshot, AppError> next_snapshot_row(const db::Row& row) {
  db::RowReader r(row);
  // Braced initialisation evaluates its elements left to right: the columns are read in order.
  Snapshot s{r.text(0), r.text(1), r.text(2), r.text(3), r.opt_text(4), r.int64(5), r.text(6)};
  return r.finish(std::move(s));
}

}  // namespace vx::scribo
