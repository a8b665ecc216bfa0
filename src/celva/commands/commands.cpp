// The IPC commands of the spreadsheet module. Each body asks for the current tenant first (no
// session: SessionRequired, whatever the arguments hold), then does all its work on the blocking
// pool with one pooled connection, taken before any argument is checked. The two creates replay a
// repeated request id with the first result.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "celva/duplicate/duplicate.hpp"
#include "celva/store/cells.hpp"
#include "celva/store/named_ranges.hpp"
#include "celva/store/settings.hpp"
#include "celva/store/snapshots.hpp"
#include "celva/store/spreadsheets.hpp"
#include "celva/store/structure.hpp"
#include "celva/templates/registry/catalogue.hpp"
#include "celva/templates/registry/creation.hpp"
#include "db/errors.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "celva/records.hpp"
#include "ipc/registry.hpp"
#include "ipc/replay_cache.hpp"

namespace vx::celva {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;
using I64 = std::int64_t;
using OptStr = std::optional<Str>;
using Conn = TenantScopedConn;

constexpr std::string_view kCreateSpreadsheet = "cmd_celva_create_spreadsheet";
constexpr std::string_view kCreateSheet = "cmd_celva_create_sheet";
constexpr std::string_view kCreateSnapshot = "cmd_celva_create_snapshot";
constexpr std::string_view kDuplicate = "cmd_celva_duplicate_spreadsheet";
constexpr std::string_view kCreateFromTemplate = "cmd_celva_create_from_template";

}  // namespace

VX_COMMANDS(celva) {
  const State<TenantContextHolder> tenant{"tenantHolder"};

  // ---- spreadsheets ----
  table.task<StoreError>(
      "cmd_celva_create_spreadsheet",
      [](SpreadsheetInput input, OptStr request_id, Holder h) {
        return with_tenant_conn(h, [input, request_id](Conn& c) {
          return run_idempotent_create<Spreadsheet, StoreError>(kCreateSpreadsheet, request_id,
                                                                [&] { return create_spreadsheet(c, input); });
        });
      },
      Arg<SpreadsheetInput>{"input"}, Opt<Str>{"requestId"}, tenant);
  table.task<StoreError>(
      "cmd_celva_list_spreadsheets",
      [](Holder h) { return with_tenant_conn(h, [](Conn& c) { return list_spreadsheets(c); }); }, tenant);
  table.task<StoreError>(
      "cmd_celva_get_spreadsheet",
      [](Str id, Holder h) { return with_tenant_conn(h, [id](Conn& c) { return get_spreadsheet(c, id); }); },
      Arg<Str>{"id"}, tenant);
  table.task<StoreError>(
      "cmd_celva_update_spreadsheet",
      [](Str id, SpreadsheetPatch patch, Holder h) {
        return with_tenant_conn(h, [id, patch](Conn& c) { return update_spreadsheet(c, id, patch); });
      },
      Arg<Str>{"id"}, Arg<SpreadsheetPatch>{"patch"}, tenant);
  table.task<StoreError>(
      "cmd_celva_delete_spreadsheet",
      [](Str id, Holder h) { return with_tenant_conn(h, [id](Conn& c) { return delete_spreadsheet(c, id); }); },
      Arg<Str>{"id"}, tenant);

  table.task<StoreError>(
      "cmd_celva_duplicate_spreadsheet",
      [](Str id, Str name, OptStr request_id, Holder h) {
        return with_tenant_conn(h, [id, name, request_id](Conn& c) {
          return run_idempotent_create<Spreadsheet, StoreError>(kDuplicate, request_id,
                                                                [&] { return duplicate_spreadsheet(c, id, name); });
        });
      },
      Arg<Str>{"id"}, Arg<Str>{"name"}, Opt<Str>{"requestId"}, tenant);

  // ---- sheets ----
  table.task<StoreError>(
      "cmd_celva_create_sheet",
      [](Str spreadsheet_id, Str name, std::optional<I64> order_index, OptStr request_id, Holder h) {
        return with_tenant_conn(h, [=](Conn& c) {
          return run_idempotent_create<Sheet, StoreError>(
              kCreateSheet, request_id, [&] { return create_sheet(c, spreadsheet_id, name, order_index); });
        });
      },
      Arg<Str>{"spreadsheetId"}, Arg<Str>{"name"}, Opt<I64>{"orderIndex"}, Opt<Str>{"requestId"}, tenant);
  table.task<StoreError>(
      "cmd_celva_list_sheets",
      [](Str spreadsheet_id, Holder h) {
        return with_tenant_conn(h, [spreadsheet_id](Conn& c) { return list_sheets(c, spreadsheet_id); });
      },
      Arg<Str>{"spreadsheetId"}, tenant);
  table.task<StoreError>(
      "cmd_celva_rename_sheet",
      [](Str sheet_id, Str new_name, Holder h) {
        return with_tenant_conn(h, [sheet_id, new_name](Conn& c) { return rename_sheet(c, sheet_id, new_name); });
      },
      Arg<Str>{"sheetId"}, Arg<Str>{"newName"}, tenant);
  table.task<StoreError>(
      "cmd_celva_delete_sheet",
      [](Str sheet_id, Holder h) { return with_tenant_conn(h, [sheet_id](Conn& c) { return delete_sheet(c, sheet_id); }); },
      Arg<Str>{"sheetId"}, tenant);
  table.task<StoreError>(
      "cmd_celva_reorder_sheets",
      [](Str spreadsheet_id, std::vector<Str> ids, Holder h) {
        return with_tenant_conn(h, [spreadsheet_id, ids](Conn& c) { return reorder_sheets(c, spreadsheet_id, ids); });
      },
      Arg<Str>{"spreadsheetId"}, Arg<std::vector<Str>>{"orderedSheetIds"}, tenant);
  table.task<StoreError>(
      "cmd_celva_set_sheet_color",
      [](Str sheet_id, std::optional<I64> color_id, Holder h) {
        return with_tenant_conn(h, [sheet_id, color_id](Conn& c) { return set_sheet_color(c, sheet_id, color_id); });
      },
      Arg<Str>{"sheetId"}, Opt<I64>{"colorId"}, tenant);
  table.task<StoreError>(
      "cmd_celva_set_sheet_color_hex",
      [](Str sheet_id, OptStr color_hex, Holder h) {
        return with_tenant_conn(h,
                                [sheet_id, color_hex](Conn& c) { return set_sheet_color_hex(c, sheet_id, color_hex); });
      },
      Arg<Str>{"sheetId"}, Opt<Str>{"colorHex"}, tenant);
  table.task<StoreError>(
      "cmd_celva_set_active_sheet",
      [](Str spreadsheet_id, Str sheet_id, Holder h) {
        return with_tenant_conn(
            h, [spreadsheet_id, sheet_id](Conn& c) { return set_active_sheet(c, spreadsheet_id, sheet_id); });
      },
      Arg<Str>{"spreadsheetId"}, Arg<Str>{"sheetId"}, tenant);

  // ---- cells ----
  table.task<StoreError>(
      "cmd_celva_list_cells",
      [](Str sheet_id, std::optional<CellRange> range, Holder h) {
        return with_tenant_conn(h, [sheet_id, range](Conn& c) { return list_cells(c, sheet_id, range); });
      },
      Arg<Str>{"sheetId"}, Opt<CellRange>{"range"}, tenant);
  table.task<StoreError>(
      "cmd_celva_set_cell",
      [](Str sheet_id, CellInput input, Holder h) {
        return with_tenant_conn(h, [sheet_id, input](Conn& c) { return set_cell(c, sheet_id, input); });
      },
      Arg<Str>{"sheetId"}, Arg<CellInput>{"input"}, tenant);
  table.task<StoreError>(
      "cmd_celva_set_cells_batch",
      [](Str sheet_id, std::vector<CellInput> cells, Holder h) {
        return with_tenant_conn(h, [sheet_id, cells = std::move(cells)](Conn& c) {
          return set_cells_batch(c, sheet_id, cells);
        });
      },
      Arg<Str>{"sheetId"}, Arg<std::vector<CellInput>>{"cells"}, tenant);
  table.task<StoreError>(
      "cmd_celva_delete_cell",
      [](Str sheet_id, I64 row, I64 col, Holder h) {
        return with_tenant_conn(h, [sheet_id, row, col](Conn& c) { return delete_cell(c, sheet_id, row, col); });
      },
      Arg<Str>{"sheetId"}, Arg<I64>{"row"}, Arg<I64>{"col"}, tenant);

  // ---- formats ----
  table.task<StoreError>(
      "cmd_celva_set_cell_metadata",
      [](CellMetadata metadata, Holder h) {
        return with_tenant_conn(h, [metadata](Conn& c) { return set_cell_metadata(c, metadata); });
      },
      Arg<CellMetadata>{"metadata"}, tenant);
  table.task<StoreError>(
      "cmd_celva_get_cell_metadata",
      [](Str sheet_id, std::optional<CellRange> range, Holder h) {
        return with_tenant_conn(h, [sheet_id, range](Conn& c) { return get_cell_metadata(c, sheet_id, range); });
      },
      Arg<Str>{"sheetId"}, Opt<CellRange>{"range"}, tenant);

  // ---- settings ----
  table.task<StoreError>(
      "cmd_celva_get_sheet_settings",
      [](Str sheet_id, Holder h) {
        return with_tenant_conn(h, [sheet_id](Conn& c) { return list_sheet_settings(c, sheet_id); });
      },
      Arg<Str>{"sheetId"}, tenant);
  table.task<StoreError>(
      "cmd_celva_set_sheet_setting",
      [](Str sheet_id, Str key, Str value_json, Holder h) {
        return with_tenant_conn(h, [sheet_id, key, value_json = std::move(value_json)](Conn& c) {
          return set_sheet_setting(c, sheet_id, key, value_json);
        });
      },
      Arg<Str>{"sheetId"}, Arg<Str>{"key"}, Arg<Str>{"valueJson"}, tenant);
  table.task<StoreError>(
      "cmd_celva_delete_sheet_setting",
      [](Str sheet_id, Str key, Holder h) {
        return with_tenant_conn(h, [sheet_id, key](Conn& c) { return delete_sheet_setting(c, sheet_id, key); });
      },
      Arg<Str>{"sheetId"}, Arg<Str>{"key"}, tenant);
  table.task<StoreError>(
      "cmd_celva_get_spreadsheet_settings",
      [](Str spreadsheet_id, Holder h) {
        return with_tenant_conn(h, [spreadsheet_id](Conn& c) { return list_spreadsheet_settings(c, spreadsheet_id); });
      },
      Arg<Str>{"spreadsheetId"}, tenant);
  table.task<StoreError>(
      "cmd_celva_set_spreadsheet_setting",
      [](Str spreadsheet_id, Str key, Str value_json, Holder h) {
        return with_tenant_conn(h, [spreadsheet_id, key, value_json = std::move(value_json)](Conn& c) {
          return set_spreadsheet_setting(c, spreadsheet_id, key, value_json);
        });
      },
      Arg<Str>{"spreadsheetId"}, Arg<Str>{"key"}, Arg<Str>{"valueJson"}, tenant);
  table.task<StoreError>(
      "cmd_celva_delete_spreadsheet_setting",
      [](Str spreadsheet_id, Str key, Holder h) {
        return with_tenant_conn(
            h, [spreadsheet_id, key](Conn& c) { return delete_spreadsheet_setting(c, spreadsheet_id, key); });
      },
      Arg<Str>{"spreadsheetId"}, Arg<Str>{"key"}, tenant);

  // ---- sheet shape ----
  table.task<StoreError>(
      "cmd_celva_apply_structural_change",
      [](StructuralChangeInput input, Holder h) {
        return with_tenant_conn(h, [input = std::move(input)](Conn& c) { return apply_structural_change(c, input); });
      },
      Arg<StructuralChangeInput>{"input"}, tenant);
  table.task<StoreError>(
      "cmd_celva_set_sheet_dimensions",
      [](Str sheet_id, I64 rows, I64 cols, Holder h) {
        return with_tenant_conn(h, [sheet_id, rows, cols](Conn& c) { return set_sheet_dimensions(c, sheet_id, rows, cols); });
      },
      Arg<Str>{"sheetId"}, Arg<I64>{"rowCount"}, Arg<I64>{"colCount"}, tenant);

  // ---- snapshots ----
  table.task<StoreError>(
      "cmd_celva_create_snapshot",
      [](SpreadsheetSnapshotInput input, OptStr request_id, Holder h) {
        return with_tenant_conn(h, [input, request_id](Conn& c) {
          return run_idempotent_create<SpreadsheetSnapshot, StoreError>(
              kCreateSnapshot, request_id, [&] { return create_spreadsheet_snapshot(c, input); });
        });
      },
      Arg<SpreadsheetSnapshotInput>{"input"}, Opt<Str>{"requestId"}, tenant);
  table.task<StoreError>(
      "cmd_celva_list_snapshots",
      [](Str spreadsheet_id, Holder h) {
        return with_tenant_conn(h, [spreadsheet_id](Conn& c) { return list_spreadsheet_snapshots(c, spreadsheet_id); });
      },
      Arg<Str>{"spreadsheetId"}, tenant);
  table.task<StoreError>(
      "cmd_celva_restore_snapshot",
      [](Str snapshot_id, Holder h) {
        return with_tenant_conn(h, [snapshot_id](Conn& c) { return restore_spreadsheet_snapshot(c, snapshot_id); });
      },
      Arg<Str>{"snapshotId"}, tenant);
  table.task<StoreError>(
      "cmd_celva_delete_snapshot",
      [](Str id, Holder h) { return with_tenant_conn(h, [id](Conn& c) { return delete_spreadsheet_snapshot(c, id); }); },
      Arg<Str>{"id"}, tenant);
  table.task<StoreError>(
      "cmd_celva_rename_snapshot",
      [](Str id, OptStr label, Holder h) {
        return with_tenant_conn(h, [id, label](Conn& c) { return rename_spreadsheet_snapshot(c, id, label); });
      },
      Arg<Str>{"id"}, Opt<Str>{"label"}, tenant);
  table.task<StoreError>(
      "cmd_celva_auto_snapshot",
      [](Str spreadsheet_id, Holder h) {
        return with_tenant_conn(h, [spreadsheet_id](Conn& c) { return auto_snapshot(c, spreadsheet_id); });
      },
      Arg<Str>{"spreadsheetId"}, tenant);
  table.task<StoreError>(
      "cmd_celva_snapshot_summaries",
      [](Holder h) { return with_tenant_conn(h, [](Conn& c) { return spreadsheet_snapshot_summaries(c); }); }, tenant);

  // ---- named ranges ----
  table.task<StoreError>(
      "cmd_celva_create_named_range",
      [](NamedRangeInput input, Holder h) {
        return with_tenant_conn(h, [input](Conn& c) { return create_named_range(c, input); });
      },
      Arg<NamedRangeInput>{"input"}, tenant);
  table.task<StoreError>(
      "cmd_celva_list_named_ranges",
      [](Str spreadsheet_id, Holder h) {
        return with_tenant_conn(h, [spreadsheet_id](Conn& c) { return list_named_ranges(c, spreadsheet_id); });
      },
      Arg<Str>{"spreadsheetId"}, tenant);
  table.task<StoreError>(
      "cmd_celva_update_named_range",
      [](Str id, NamedRangePatch patch, Holder h) {
        return with_tenant_conn(h, [id, patch](Conn& c) { return update_named_range(c, id, patch); });
      },
      Arg<Str>{"id"}, Arg<NamedRangePatch>{"patch"}, tenant);
  table.task<StoreError>(
      "cmd_celva_delete_named_range",
      [](Str id, Holder h) { return with_tenant_conn(h, [id](Conn& c) { return delete_named_range(c, id); }); },
      Arg<Str>{"id"}, tenant);
  table.task<StoreError>(
      "cmd_celva_resolve_named_range",
      [](Str spreadsheet_id, Str name, Holder h) {
        return with_tenant_conn(
            h, [spreadsheet_id, name](Conn& c) { return resolve_named_range(c, spreadsheet_id, name); });
      },
      Arg<Str>{"spreadsheetId"}, Arg<Str>{"name"}, tenant);

  // ---- templates ----
  // The built-in catalogue needs no session and no database: the list is made on the async worker.
  table.task<NoError>("cmd_celva_list_templates", [] { return template_summaries(load_template_catalogue()); });
  table.task<StoreError>(
      "cmd_celva_create_from_template",
      [](Str template_id, Str name, OptStr request_id, Holder h) {
        return with_tenant_conn(h, [template_id, name, request_id](Conn& c) {
          return run_idempotent_create<Spreadsheet, StoreError>(
              kCreateFromTemplate, request_id, [&] { return create_spreadsheet_from_template(c, template_id, name); });
        });
      },
      Arg<Str>{"templateId"}, Arg<Str>{"spreadsheetName"}, Opt<Str>{"requestId"}, tenant);
}

}  // namespace vx::celva
