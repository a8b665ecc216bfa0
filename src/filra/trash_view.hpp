#pragma once
// The trash as the file manager shows it: the items of the desktop's trash (filra/trash.hpp) that
// came from a folder the index holds (the folder that held them), newest first, and their way back.

#include <string>
#include <vector>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/protect.hpp"
#include "filra/records.hpp"

namespace vx::filra {

// The trash folders looked at: the home one, and the one at the top of each mount that holds a
// folder of the tenant's index.
Result<std::vector<TrashEntry>> trash_view(TenantScopedConn& conn, const ProtectedPlaces& places);

// Puts one of the view's items back where it was (restore_trashed's refusals); gives its path.
Result<std::string> restore_from_trash(TenantScopedConn& conn, const std::string& id, const ProtectedPlaces& places);

// Puts back the item that was at `original`: the one this process sent to the trash last, else the
// newest of the view's items that came from there. PathNotFound when there is none.
Result<std::string> undo_trash(TenantScopedConn& conn, const std::string& original, const ProtectedPlaces& places);

}  // namespace vx::filra
