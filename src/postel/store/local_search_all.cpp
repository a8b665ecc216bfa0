/*
 * Searches the kept mail one account after the other, tagging each match with its account's id, so
 * matches stay grouped by account and are not ranked across accounts.
 */
#include "base/try.hpp"
#include "postel/postel.hpp"
#include "postel/store/accounts.hpp"
#include "postel/store/local_copy.hpp"

namespace vx::postel {

Result<std::vector<FoundMail>> search_local_all(TenantScopedConn& conn, std::string_view typed, std::size_t limit) {
  std::vector<FoundMail> out;
  if (limit == 0) return out;
  VX_TRY(auto accounts, list_accounts(conn));
  if (accounts.size() == 1) {
    VX_TRY(auto alone, search_local_alone(conn, accounts[0].id, typed, limit));
    if (alone) {
      for (auto& m : *alone) out.push_back(FoundMail{accounts[0].id, std::move(m)});
      return out;
    }
  }
  for (const auto& account : accounts) {
    // With limit 50 and 30 found, the next account may add 20; the break stops before zero.
    VX_TRY(auto found, search_local(conn, account.id, std::nullopt, typed, limit - out.size()));
    for (auto& m : found) out.push_back(FoundMail{account.id, std::move(m)});
    if (out.size() >= limit) break;
  }
  return out;
}

}  // namespace vx::postel
