// The command of the search box across modules: one query, the hits of every module grouped by
// kind, on one pooled connection of the tenant, within the search's time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/errors.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "search/search.hpp"

namespace vx::search {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;

}  // namespace

VX_COMMANDS(search) {
  const State<TenantContextHolder> tenant{"tenantHolder"};

  // "limit": the hits per kind (5 when absent); "kinds": the kinds searched (all when absent).
  table.task<StoreError>(
      "cmd_search_all",
      [](Str query, std::optional<std::int64_t> limit, std::optional<std::vector<Str>> kinds, Holder h) {
        return with_tenant_conn(h, [query = std::move(query), limit, kinds = std::move(kinds)](TenantScopedConn& c) {
          SearchAllOptions options{.per_kind = limit.value_or(kDefaultHitsPerKind),
                                   .kinds = kinds.value_or(std::vector<Str>{}),
                                   .out_of_time = deadline_from_now()};
          return search_all(c, query, options);
        });
      },
      Arg<Str>{"query"}, Opt<std::int64_t>{"limit"}, Opt<std::vector<Str>>{"kinds"}, tenant);
}

}  // namespace vx::search
