#pragma once
// The full-text indexes keyed on the rowids of tables whose key is a text or a blob. SQLite keeps
// such rowids through a VACUUM and a VACUUM INTO today, but does not promise to: a copy made
// another way (a VACUUM of a future version, an export) may number the rows afresh, and each index
// would then answer other rows than the ones it was written from. After anything that may have
// renumbered them (a restored backup, a VACUUM), relink_text_indexes writes the indexes again
// from their tables.

#include <cstdint>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/sqlite.hpp"

namespace vx::db {

// Every index over another table's text that no longer answers the rows its triggers keep in it
// (live notes, documents and tasks, cells with a value: each index reads those through a view) is
// emptied and filled again from them; an index that still answers them is left as it is, deleted
// rows or not. The files' index keeps its own copy of the words read in each file: a file
// whose index row no longer names it takes the text indexed under its path, and when there is none
// its reading is forgotten, so that the indexer reads it again. Returns the files relinked.
Expected<std::int64_t, AppError> relink_text_indexes(Connection& conn);

}  // namespace vx::db
