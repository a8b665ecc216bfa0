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
#include "celva/records.hpp"
#include "celva/store/cells.hpp"
#include "celva/store/edits.hpp"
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
#include "ipc/registry.hpp"
#include "ipc/replay_cache.hpp"
#include "ipc/tenant_task.hpp"

namespace vx::celva {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;
using I64 = std::int64_t;
using OptStr = std::optional<Str>;
using Conn = TenantScopedConn;

// These constants repeat the names their commands are registered under and go to
// run_idempotent_create beside the tenant and the request id. The registrations below spell the
// names out again, so a rename has to touch both places.
constexpr std::string_view kCreateSheet = "cmd_celva_create_sheet";
constexpr std::string_view kCreateSnapshot = "cmd_celva_create_snapshot";
constexpr std::string_view kDuplicate = "cmd_celva_duplicate_spreadsheet";
constexpr std::string_view kCreateFromTemplate = "cmd_celva_create_from_template";

}  // namespace

// Commands come in three shapes. tenant_task binds a store function directly to its arguments,
// tenant_create_task does so for a create, and table.task takes a lambda whose body is written out
// by hand. The quoted argument names are what the interface sends, so changing one breaks its
// callers even though everything still compiles.
VX_COMMANDS(celva) {
  // Supplies the Holder that the handwritten tenant bodies take as their last parameter, which is
  // why it stands last in their argument lists. The tenant_task and tenant_create_task calls do
  // not list it.
  const State<TenantContextHolder> tenant{"tenantHolder"};

  // ---- spreadsheets ----
  tenant_create_task(table, "cmd_celva_create_spreadsheet", create_spreadsheet, Arg<SpreadsheetInput>{"input"});
  tenant_task(table, "cmd_celva_list_spreadsheets", list_spreadsheets);
  // More than a read: opening a spreadsheet stamps its last_opened_at. An id that matches nothing
  // gives an empty optional, which duplicate_spreadsheet turns into NotFound for itself.
  tenant_task(table, "cmd_celva_get_spreadsheet", get_spreadsheet, Arg<Str>{"id"});
  tenant_task(table, "cmd_celva_update_spreadsheet", update_spreadsheet, Arg<Str>{"id"},
              Arg<SpreadsheetPatch>{"patch"});
  tenant_task(table, "cmd_celva_delete_spreadsheet", delete_spreadsheet, Arg<Str>{"id"});

  // The arguments listed after the lambda fill its parameters in order. Id and name are both
  // strings, so swapping them would still compile and would look for a spreadsheet whose id is the
  // new name.
  table.task<StoreError>(
      "cmd_celva_duplicate_spreadsheet",
      [](Str id, Str name, OptStr request_id, Holder h) {
        // The closure holds copies because the work runs on the blocking pool, where the
        // parameters of this lambda may already be gone.
        return with_tenant_conn(h, [id, name, request_id](Conn& c) {
          // The creating call sits inside the replay, so a repeated request id gets the first
          // Spreadsheet back and copies nothing again. The inner lambda borrows c, id and name and
          // is valid only while the surrounding closure runs; it must not be kept for later.
          return run_idempotent_create<Spreadsheet, StoreError>(c.tenant_hex(), kDuplicate, request_id,
                                                                [&] { return duplicate_spreadsheet(c, id, name); });
        });
      },
      Arg<Str>{"id"}, Arg<Str>{"name"}, Opt<Str>{"requestId"}, tenant);

  // ---- sheets ----
  table.task<StoreError>(
      "cmd_celva_create_sheet",
      [](Str spreadsheet_id, Str name, std::optional<I64> order_index, OptStr request_id, Holder h) {
        return with_tenant_conn(h, [=](Conn& c) {
          // The Sheet type argument has to match what create_sheet yields, since it is the type a
          // replay hands back. kCreateSheet marks the request id as belonging to this command,
          // apart from one sent with a duplication.
          return run_idempotent_create<Sheet, StoreError>(c.tenant_hex(), kCreateSheet, request_id, [&] {
            return create_sheet(c, spreadsheet_id, name, order_index);
          });
        });
      },
      Arg<Str>{"spreadsheetId"}, Arg<Str>{"name"}, Opt<I64>{"orderIndex"}, Opt<Str>{"requestId"}, tenant);
  tenant_task(table, "cmd_celva_list_sheets", list_sheets, Arg<Str>{"spreadsheetId"});
  // The formulas that name the sheet are rewritten with it, in the same transaction ("edit").
  tenant_task(table, "cmd_celva_rename_sheet", rename_sheet_with_edit, Arg<Str>{"sheetId"}, Arg<Str>{"newName"},
              Opt<SpreadsheetEdit>{"edit"});
  // Takes an optional edit just as the rename does, whereas duplicate_spreadsheet calls the plain
  // delete_sheet, which has no edit to carry.
  tenant_task(table, "cmd_celva_delete_sheet", delete_sheet_with_edit, Arg<Str>{"sheetId"},
              Opt<SpreadsheetEdit>{"edit"});
  tenant_task(table, "cmd_celva_reorder_sheets", reorder_sheets, Arg<Str>{"spreadsheetId"},
              Arg<std::vector<Str>>{"orderedSheetIds"});
  tenant_task(table, "cmd_celva_set_sheet_color", set_sheet_color, Arg<Str>{"sheetId"}, Opt<I64>{"colorId"});
  table.task<StoreError>(
      "cmd_celva_set_sheet_color_hex",
      [](Str sheet_id, OptStr color_hex, Holder h) {
        // An absent colorHex is passed on as an empty optional, so its meaning is left to the
        // store function.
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
  tenant_task(table, "cmd_celva_list_cells", list_cells, Arg<Str>{"sheetId"}, Opt<CellRange>{"range"});
  tenant_task(table, "cmd_celva_set_cell", set_cell, Arg<Str>{"sheetId"}, Arg<CellInput>{"input"});
  tenant_task(table, "cmd_celva_set_cells_batch", set_cells_batch, Arg<Str>{"sheetId"},
              Arg<std::vector<CellInput>>{"cells"});
  // Row comes before column. Both are plain integers, so an exchange would compile and address the
  // mirrored cell, for example (2, 5) instead of (5, 2).
  tenant_task(table, "cmd_celva_delete_cell", delete_cell, Arg<Str>{"sheetId"}, Arg<I64>{"row"}, Arg<I64>{"col"});
  tenant_task(table, "cmd_celva_apply_edit", apply_edit, Arg<SpreadsheetEdit>{"edit"});

  // ---- formats ----
  tenant_task(table, "cmd_celva_set_cell_metadata", set_cell_metadata, Arg<CellMetadata>{"metadata"});
  // Without a range the formats of the whole sheet come back, which is how duplicate_spreadsheet
  // reads them.
  tenant_task(table, "cmd_celva_get_cell_metadata", get_cell_metadata, Arg<Str>{"sheetId"}, Opt<CellRange>{"range"});

  // ---- settings ----
  tenant_task(table, "cmd_celva_get_sheet_settings", list_sheet_settings, Arg<Str>{"sheetId"});
  tenant_task(table, "cmd_celva_set_sheet_setting", set_sheet_setting, Arg<Str>{"sheetId"}, Arg<Str>{"key"},
              Arg<Str>{"valueJson"});
  tenant_task(table, "cmd_celva_delete_sheet_setting", delete_sheet_setting, Arg<Str>{"sheetId"}, Arg<Str>{"key"});
  tenant_task(table, "cmd_celva_get_spreadsheet_settings", list_spreadsheet_settings, Arg<Str>{"spreadsheetId"});
  // valueJson is JSON text carried as a string, not a parsed value. Id, key and value are all
  // strings, so their order here matters.
  tenant_task(table, "cmd_celva_set_spreadsheet_setting", set_spreadsheet_setting, Arg<Str>{"spreadsheetId"},
              Arg<Str>{"key"}, Arg<Str>{"valueJson"});
  table.task<StoreError>(
      "cmd_celva_delete_spreadsheet_setting",
      [](Str spreadsheet_id, Str key, Holder h) {
        return with_tenant_conn(
            h, [spreadsheet_id, key](Conn& c) { return delete_spreadsheet_setting(c, spreadsheet_id, key); });
      },
      Arg<Str>{"spreadsheetId"}, Arg<Str>{"key"}, tenant);

  // ---- sheet shape ----
  tenant_task(table, "cmd_celva_apply_structural_change", apply_structural_change, Arg<StructuralChangeInput>{"input"});
  tenant_task(table, "cmd_celva_set_sheet_dimensions", set_sheet_dimensions, Arg<Str>{"sheetId"}, Arg<I64>{"rowCount"},
              Arg<I64>{"colCount"});

  // ---- snapshots ----
  table.task<StoreError>(
      "cmd_celva_create_snapshot",
      [](SpreadsheetSnapshotInput input, OptStr request_id, Holder h) {
        return with_tenant_conn(h, [input, request_id](Conn& c) {
          return run_idempotent_create<SpreadsheetSnapshot, StoreError>(
              c.tenant_hex(), kCreateSnapshot, request_id, [&] { return create_spreadsheet_snapshot(c, input); });
        });
      },
      Arg<SpreadsheetSnapshotInput>{"input"}, Opt<Str>{"requestId"}, tenant);
  tenant_task(table, "cmd_celva_list_snapshots", list_spreadsheet_snapshots, Arg<Str>{"spreadsheetId"});
  // Restore names its argument snapshotId, while delete and rename below call theirs id; the
  // interface has to follow the difference.
  tenant_task(table, "cmd_celva_restore_snapshot", restore_spreadsheet_snapshot, Arg<Str>{"snapshotId"});
  tenant_task(table, "cmd_celva_delete_snapshot", delete_spreadsheet_snapshot, Arg<Str>{"id"});
  tenant_task(table, "cmd_celva_rename_snapshot", rename_spreadsheet_snapshot, Arg<Str>{"id"}, Opt<Str>{"label"});
  // Takes no request id, unlike cmd_celva_create_snapshot, so a caller has nothing with which to
  // mark a repeated call.
  tenant_task(table, "cmd_celva_auto_snapshot", auto_snapshot, Arg<Str>{"spreadsheetId"});
  tenant_task(table, "cmd_celva_snapshot_summaries", spreadsheet_snapshot_summaries);

  // ---- named ranges ----
  tenant_task(table, "cmd_celva_create_named_range", create_named_range, Arg<NamedRangeInput>{"input"});
  tenant_task(table, "cmd_celva_list_named_ranges", list_named_ranges, Arg<Str>{"spreadsheetId"});
  tenant_task(table, "cmd_celva_update_named_range", update_named_range, Arg<Str>{"id"}, Arg<NamedRangePatch>{"patch"});
  tenant_task(table, "cmd_celva_delete_named_range", delete_named_range, Arg<Str>{"id"});
  table.task<StoreError>(
      "cmd_celva_resolve_named_range",
      [](Str spreadsheet_id, Str name, Holder h) {
        return with_tenant_conn(
            h, [spreadsheet_id, name](Conn& c) { return resolve_named_range(c, spreadsheet_id, name); });
      },
      Arg<Str>{"spreadsheetId"}, Arg<Str>{"name"}, tenant);

  // ---- templates ----
  // The built-in catalogue needs no session and no database.
  table.task<NoError>("cmd_celva_list_templates", [] { return template_summaries(load_template_catalogue()); });
  // The new name arrives as spreadsheetName here, although the duplicate command calls it name.
  table.task<StoreError>(
      "cmd_celva_create_from_template",
      [](Str template_id, Str name, OptStr request_id, Holder h) {
        return with_tenant_conn(h, [template_id, name, request_id](Conn& c) {
          return run_idempotent_create<Spreadsheet, StoreError>(c.tenant_hex(), kCreateFromTemplate, request_id, [&] {
            return create_spreadsheet_from_template(c, template_id, name);
          });
        });
      },
      Arg<Str>{"templateId"}, Arg<Str>{"spreadsheetName"}, Opt<Str>{"requestId"}, tenant);
}

}  // namespace vx::celva
