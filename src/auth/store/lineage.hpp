#pragma once
// Document lineage: which document, spreadsheet or deck was derived from which, for which
// audience. One row per derived artefact and kind; recording it again replaces the link.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "auth/records.hpp"
#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/tenant.hpp"

namespace vx {

inline constexpr std::string_view kLineageKinds[] = {"scribo", "celva", "deck"};

// InvalidInput "lineage kind must be one of ["scribo", "celva", "deck"], got '<kind>'".
Expected<void, AppError> check_lineage_kind(std::string_view kind);

// Checks in order: kind, empty ids, an id derived from itself, audience (trimmed, 1..200 scalar
// values). Nothing is written when one fails.
Expected<void, AppError> record_lineage(TenantScopedConn& conn, std::string_view kind, std::string_view document_id,
                                        std::string_view origin_id, std::string_view audience);

// Oldest first; rows of one millisecond by document id.
Expected<std::vector<LineageEntry>, AppError> list_lineage(TenantScopedConn& conn, std::string_view kind);

}  // namespace vx
