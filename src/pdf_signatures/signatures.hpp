#pragma once
// The saved PDF signatures of a tenant: one JSON array under the file manager's settings key
// "pdf_saved_signatures", newest save first, at most ten through a save, each image once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "filra/filra.hpp"
#include "filra/records.hpp"

namespace vx::pdf_signatures {

using filra::Result;

inline constexpr std::size_t kMaxSignatures = 10;
inline constexpr std::size_t kMaxNameChars = 60;
inline constexpr std::size_t kMaxDataUrlBytes = 2'097'152;
inline constexpr std::string_view kSaveCommand = "cmd_pdf_signature_save";

// The first failed check of a new signature, or nothing; the checks read nothing stored.
Result<void> check_signature(const SignatureInput& input);

Result<std::vector<SavedSignature>> load_signatures(TenantScopedConn& conn);
Result<void> write_signatures(TenantScopedConn& conn, const std::vector<SavedSignature>& list);

// Load, change and write in one immediate transaction: concurrent saves queue up.
Result<SavedSignature> save_signature(TenantScopedConn& conn, const SignatureInput& input);
Result<void> delete_signature(TenantScopedConn& conn, std::string_view id);

}  // namespace vx::pdf_signatures
