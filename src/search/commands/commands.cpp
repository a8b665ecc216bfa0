// The command of the search box across modules: one query, the hits of every module grouped by
// kind, on pooled connections of the tenant (the kinds side by side on the free ones), within the
// search's time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/errors.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "filra/filra.hpp"
#include "ipc/registry.hpp"
#include "search/search.hpp"

namespace vx::search {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;
using Channels = std::shared_ptr<filra::SearchChannels>;

}  // namespace

VX_COMMANDS(search) {
  const State<TenantContextHolder> tenant{"tenantHolder"};

  // "limit": the hits per kind (5 when absent); "kinds": the kinds searched (all when absent);
  // "channel": the search box asking, whose newer search overtakes the one still running there.
  table.task<StoreError>(
      "cmd_search_all",
      [](Str query, std::optional<std::int64_t> limit, std::optional<std::vector<Str>> kinds,
         std::optional<Str> channel, Str window, Holder h, Channels channels) {
        return with_tenant_conn(
            h, [h, query = std::move(query), limit, kinds = std::move(kinds), channel = std::move(channel),
                window = std::move(window), channels = std::move(channels)](TenantScopedConn& c) {
              SearchAllOptions options{.per_kind = limit.value_or(kDefaultHitsPerKind),
                                       .kinds = kinds.value_or(std::vector<Str>{}),
                                       .out_of_time = deadline_from_now()};
              if (auto ctx = h->current()) options.reader = free_readers(*ctx);
              if (!channel) return search_all(c, query, options);
              return search_all_on_channel(c, query, std::move(options), *channels, window, *channel);
            });
      },
      Arg<Str>{"query"}, Opt<std::int64_t>{"limit"}, Opt<std::vector<Str>>{"kinds"}, Opt<Str>{"channel"}, WindowParam{},
      tenant, State<filra::SearchChannels>{"searches"});
}

}  // namespace vx::search
