// The IPC commands of the dashboards. Each asks for the current tenant first (no session:
// SessionRequired, whatever the arguments hold), then does its work on the blocking pool.

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/try.hpp"
#include "bi/commands/engine_child.hpp"
#include "bi/commands/query.hpp"
#include "bi/commands/query_slots.hpp"
#include "bi/commands/sample.hpp"
#include "bi/errors.hpp"
#include "bi/records.hpp"
#include "bi/store/dashboards.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "ipc/replay_cache.hpp"
#include "ipc/tenant_task.hpp"
#include "platform/storage_state.hpp"

namespace vx::bi {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;

constexpr std::string_view kCreateDashboard = "cmd_bi_create_dashboard";
constexpr std::size_t kReleaseAfterBytes = 8u << 20;

std::size_t inline_text_bytes(const BiQueryInput& input) {
  std::size_t n = 0;
  for (const auto& s : input.sources) n += s.rows.json.size();
  return n;
}

Expected<BiDashboard, BiError> create_dashboard_command(const BiDashboardInput& input,
                                                        const std::optional<Str>& request_id, const Holder& holder) {
  auto ctx = holder->current();
  VX_CHECK_AS(ctx, from_app<BiError>);
  return run_blocking<BiError>([ctx = std::move(*ctx), input, request_id]() -> Expected<BiDashboard, BiError> {
    VX_TRY_AS(auto conn, ctx.conn(), from_app<BiError>);
    // The replay slot's lock is held for the whole creation: a repeat with the same request id
    // waits, then answers the first record.
    return run_idempotent_create<BiDashboard, BiError>(conn.tenant_hex(), kCreateDashboard, request_id,
                                                       [&] { return insert_dashboard(conn, input); });
  });
}

// Whether a source is read from a file.
bool reads_files(const std::vector<BiSource>& sources) {
  return std::any_of(sources.begin(), sources.end(),
                     [](const BiSource& s) { return s.kind != BiSource::Kind::Inline; });
}

// Session first (nothing else is looked at without one), then the file context, then the work.
// The application's own folders and files, which a source's file is judged on, are found on disk
// (every folder walked up to the root, every file of them looked at) under one process-wide lock:
// only a request that opens a source's file gathers them.
template <class R, class F>
Expected<R, BiError> data_command(const Holder& holder, const StorageState& storage, bool opens_files, F work) {
  if (!holder->is_active()) return std::unexpected(BiError::session_required());
  SourceFileContext ctx = source_file_context(storage.app_data_dir, storage.data_dir, platform::process_fs_scope());
  if (opens_files) {
    ctx.protected_ids = platform::protected_ids(storage);
    ctx.own_files = platform::own_file_ids(storage);
  }
  return run_blocking<BiError>([ctx = std::move(ctx), work = std::move(work)]() { return work(ctx); });
}

}  // namespace

VX_COMMANDS(bi) {
  const State<TenantContextHolder> tenant{"tenantHolder"};
  const State<StorageState> storage{"storage"};

  table.task<BiError>(
      "cmd_bi_query",
      [](BiQueryInput input, Holder h, std::shared_ptr<StorageState> st) -> Task<Expected<BiQueryResult, BiError>> {
        if (!h->is_active()) co_return std::unexpected(BiError::session_required());
        // Large inline sources: what decoding them left behind goes back to the system before the
        // wait (the query holds their text only), and they do once the query is done.
        const bool large = inline_text_bytes(input) > kReleaseAfterBytes;
        if (large) ::malloc_trim(0);
        // The permit is held until the work ends; the work's clock starts after the wait, and no
        // thread is held while the query waits for its permit.
        auto permit = co_await query_slots().acquire_async();
        const bool files = reads_files(input.sources);
        auto result = data_command<BiQueryResult>(
            h, *st, files, [input = std::move(input)](const SourceFileContext& ctx) { return run_query(input, ctx); });
        if (large) ::malloc_trim(0);
        co_return result;
      },
      Arg<BiQueryInput>{"input"}, tenant, storage);
  table.task<BiError>(
      "cmd_bi_export",
      [](BiExportInput input, Holder h, std::shared_ptr<StorageState> st) -> Task<Expected<BiExportResult, BiError>> {
        if (!h->is_active()) co_return std::unexpected(BiError::session_required());
        auto permit = co_await query_slots().acquire_async();
        const bool files = reads_files(input.query.sources);
        co_return data_command<BiExportResult>(
            h, *st, files,
            [input = std::move(input), st](const SourceFileContext& ctx) { return export_query(input, ctx, *st); });
      },
      Arg<BiExportInput>{"input"}, tenant, storage);
  table.task<BiError>(
      "cmd_bi_describe_source",
      [](BiSource source, Holder h, std::shared_ptr<StorageState> st) -> Task<Expected<BiSourceDescription, BiError>> {
        if (!h->is_active()) co_return std::unexpected(BiError::session_required());
        auto permit = co_await describe_slots().acquire_async();
        const bool files = source.kind != BiSource::Kind::Inline;
        co_return data_command<BiSourceDescription>(
            h, *st, files,
            [source = std::move(source)](const SourceFileContext& ctx) { return describe_source(source, ctx); });
      },
      Arg<BiSource>{"source"}, tenant, storage);
  table.task<BiError>(
      "cmd_bi_create_sample",
      [](Holder h, std::shared_ptr<StorageState> st) -> Task<Expected<BiSample, BiError>> {
        if (!h->is_active()) co_return std::unexpected(BiError::session_required());
        auto permit = co_await query_slots().acquire_async();
        co_return run_blocking<BiError>([dir = st->app_data_dir] { return create_sample(dir); });
      },
      tenant, storage);

  table.task<BiError>(
      "cmd_bi_create_dashboard",
      [](BiDashboardInput input, std::optional<Str> request_id, Holder h) {
        return create_dashboard_command(input, request_id, h);
      },
      Arg<BiDashboardInput>{"input"}, Opt<Str>{"requestId"}, tenant);
  // The screen that lists the dashboards is about to run their statements: the engine's child
  // starts meanwhile.
  tenant_task(table, "cmd_bi_list_dashboards", [](TenantScopedConn& conn) {
    start_engine_ahead();
    return list_dashboards(conn);
  });
  tenant_task(table, "cmd_bi_get_dashboard", find_dashboard, Arg<Str>{"id"});
  tenant_task(table, "cmd_bi_update_dashboard", update_dashboard, Arg<Str>{"id"}, Arg<BiDashboardPatch>{"patch"});
  tenant_task(table, "cmd_bi_delete_dashboard", delete_dashboard, Arg<Str>{"id"});
}

}  // namespace vx::bi
