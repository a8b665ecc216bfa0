#pragma once
// Writing profiles active on a document (`scribo_document_profiles`). The table has no tenant
// column: every read joins the owning document on the tenant, and the set command checks the
// document before it writes.

#include <expected>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "scribo/records.hpp"

namespace vx::scribo {

// The active profiles of a live document of the tenant, oldest activation first; empty for a
// deleted, unknown or foreign document. A stored id outside the three is InvalidInput
// "profil SCRIBO inconnu : {}".
Expected<std::vector<DocumentProfile>, StoreError> list_active_profiles(TenantScopedConn& conn,
                                                                        std::string_view document_id);

// Makes `requested` (duplicates count once) the active set: profiles that stay keep their first
// activation time, new ones share one time. Answers the set read back.
Expected<std::vector<DocumentProfile>, StoreError> set_active_profiles(TenantScopedConn& conn,
                                                                       std::string_view document_id,
                                                                       const std::vector<DocumentProfile>& requested);

}  // namespace vx::scribo
