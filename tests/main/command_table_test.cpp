// The full command table as the executable builds it: every command the interface may call has
// exactly one entry, with the kind, error type and managed states the interface relies on, and a
// command whose body is not built yet still decodes its parameters before it answers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/errors.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "bi/errors.hpp"
#include "carnet/errors.hpp"
#include "db/errors.hpp"
#include "filra/errors.hpp"
#include "ipc/command.hpp"
#include "ipc/registry.hpp"
#include "mindro/errors.hpp"
#include "plan_action/errors.hpp"
#include "postel/errors.hpp"
#include "support/capture.hpp"
#include "sync/errors.hpp"

namespace vx {
namespace {

using K = CommandKind;
// The error types the commands answer, as the command table names them.
struct E {
  // Each constant is computed from the error class at compile time, so the rows below compare with
  // what the entries carry without spelling any type name as text.
  static constexpr ErrorType App = error_type_of<AppError>();
  static constexpr ErrorType Store = error_type_of<StoreError>();
  static constexpr ErrorType Action = error_type_of<ActionError>();
  static constexpr ErrorType Auth = error_type_of<AuthError>();
  static constexpr ErrorType Mindro = error_type_of<MindroError>();
  static constexpr ErrorType Filra = error_type_of<FilraError>();
  static constexpr ErrorType Bi = error_type_of<BiError>();
  static constexpr ErrorType Postel = error_type_of<PostelError>();
  static constexpr ErrorType Carnet = error_type_of<CarnetError>();
  static constexpr ErrorType Sync = error_type_of<SyncError>();
  // Not the same as kNoErrorType below. A row with this value demands that the entry carry exactly
  // the type of NoError, while kNoErrorType leaves the entry's error type uncompared. Only
  // cmd_celva_list_templates uses it.
  static constexpr ErrorType None = error_type_of<NoError>();
};

// One row of what the table must hold. The name is a view, so it has to point at text that
// outlives the row, as the string literals below do.
struct Expected {
  std::string_view name;
  CommandKind kind;
  // nullopt: the command has no error type of its own (it cannot fail, or answers bare texts).
  std::optional<ErrorType> error;
};

// For rows with this value the test still checks the name, the kind and the join prefix, and
// leaves out the error type.
constexpr std::optional<ErrorType> kNoErrorType = std::nullopt;

// Grouped by owning subsystem, in the order the interface documentation lists them.
const std::vector<Expected>& expected_commands() {
  // Built on the first call and kept until the program ends, so the returned reference and the
  // views that the tests put in their sets stay valid. A new command needs a row here, or the
  // check for unexpected entries fails. It also belongs in kWithoutTenantHolder if it takes no
  // tenant holder, and in kWithoutState if it takes no state at all.
  static const std::vector<Expected> v = {
      // application shell
      {"cmd_storage_relocate", K::Task, E::App},
      {"cmd_storage_cleanup_residuals", K::Task, E::App},
      {"cmd_storage_get_diagnostics", K::Task, E::App},
      {"cmd_storage_set_pointer", K::Task, E::App},
      {"cmd_storage_reset_pointer_to_default", K::Task, E::App},
      {"cmd_app_ready_to_quit", K::SyncOp, kNoErrorType},
      {"cmd_app_portable_dir", K::SyncOp, kNoErrorType},
      {"cmd_app_log_dir", K::SyncOp, kNoErrorType},
      {"cmd_app_take_opened_files", K::SyncOp, E::App},
      {"cmd_app_open_external", K::SyncOp, kNoErrorType},
      {"cmd_help_open", K::Task, kNoErrorType},
      {"cmd_app_print", K::SyncOp, kNoErrorType},
      {"cmd_app_print_to_pdf", K::Task, kNoErrorType},
      {"cmd_app_export_pdf", K::Task, E::Filra},
      {"cmd_app_set_spell_language", K::Inline, kNoErrorType},
      {"cmd_app_quit", K::SyncOp, kNoErrorType},
      // encrypted store and accounts
      {"cmd_db_health_check", K::Task, E::App},
      {"cmd_db_get_user", K::Task, E::App},
      {"cmd_backup_create", K::Task, E::App},
      {"cmd_backup_auto", K::Task, E::App},
      {"cmd_backup_inspect", K::Task, E::App},
      {"cmd_backup_restore", K::Task, E::App},
      {"cmd_auth_create_user", K::Task, E::Auth},
      {"cmd_auth_login", K::Task, E::Auth},
      {"cmd_auth_logout", K::Task, E::Auth},
      {"cmd_auth_change_password", K::Task, E::Auth},
      {"cmd_auth_restore_with_recovery", K::Task, E::Auth},
      {"cmd_auth_get_profile", K::Task, E::Auth},
      {"cmd_auth_update_profile", K::Task, E::Auth},
      {"cmd_auth_is_authenticated", K::Task, E::Auth},
      {"cmd_auth_is_first_launch", K::Task, E::Auth},
      // command layer
      {"cmd_fs_grant", K::Inline, E::App},
      {"cmd_storage_get_info", K::Inline, E::App},
      {"cmd_app_update_mode", K::Inline, E::App},
      {"cmd_mcp_stop", K::Inline, E::App},
      {"cmd_mcp_status", K::Inline, E::App},
      {"cmd_mcp_respond", K::Inline, E::App},
      {"cmd_lineage_record", K::Task, E::App},
      {"cmd_lineage_list", K::Task, E::App},
      // documents
      {"cmd_scribo_list_documents", K::Task, E::Store},
      {"cmd_scribo_list_document_heads", K::Task, E::Store},
      {"cmd_scribo_get_document", K::Task, E::Store},
      {"cmd_scribo_update_document", K::Task, E::Store},
      {"cmd_scribo_delete_document", K::Task, E::Store},
      {"cmd_scribo_restore_document", K::Task, E::Store},
      {"cmd_scribo_search_documents", K::Task, E::Store},
      {"cmd_scribo_create_snapshot", K::Task, E::Store},
      {"cmd_scribo_list_snapshots", K::Task, E::Store},
      {"cmd_scribo_restore_snapshot", K::Task, E::Store},
      {"cmd_scribo_delete_snapshot", K::Task, E::Store},
      {"cmd_scribo_rename_snapshot", K::Task, E::Store},
      {"cmd_scribo_get_snapshot", K::Task, E::Store},
      {"cmd_scribo_snapshot_summaries", K::Task, E::Store},
      {"cmd_scribo_list_active_profiles", K::Task, E::Store},
      {"cmd_scribo_set_active_profiles", K::Task, E::Store},
      {"cmd_scribo_create_document", K::Task, E::Store},
      // entities, mentions and story bible
      {"cmd_scribo_list_entities", K::Task, E::Store},
      {"cmd_scribo_create_entity", K::Task, E::Store},
      {"cmd_scribo_get_entity", K::Task, E::Store},
      {"cmd_scribo_update_entity", K::Task, E::Store},
      {"cmd_scribo_delete_entity", K::Task, E::Store},
      {"cmd_scribo_restore_entity", K::Task, E::Store},
      {"cmd_scribo_list_mentions_by_document", K::Task, E::Store},
      {"cmd_scribo_list_mentions_by_entity", K::Task, E::Store},
      {"cmd_scribo_reindex_mentions", K::Task, E::Store},
      {"cmd_scribo_create_narrative_time", K::Task, E::Store},
      {"cmd_scribo_list_narrative_times", K::Task, E::Store},
      {"cmd_scribo_update_narrative_time", K::Task, E::Store},
      {"cmd_scribo_delete_narrative_time", K::Task, E::Store},
      {"cmd_scribo_create_fact", K::Task, E::Store},
      {"cmd_scribo_list_facts_by_entity", K::Task, E::Store},
      {"cmd_scribo_list_facts_by_document", K::Task, E::Store},
      {"cmd_scribo_update_fact", K::Task, E::Store},
      {"cmd_scribo_delete_fact", K::Task, E::Store},
      {"cmd_scribo_detect_contradictions", K::Task, E::Store},
      // notes
      {"cmd_nuvra_list_notes", K::Task, E::Store},
      {"cmd_nuvra_list_note_heads", K::Task, E::Store},
      {"cmd_nuvra_list_notes_without_text", K::Task, E::Store},
      {"cmd_nuvra_create_note", K::Task, E::Store},
      {"cmd_nuvra_get_note", K::Task, E::Store},
      {"cmd_nuvra_update_note", K::Task, E::Store},
      {"cmd_nuvra_delete_note", K::Task, E::Store},
      {"cmd_nuvra_restore_note", K::Task, E::Store},
      {"cmd_nuvra_list_backlinks", K::Task, E::Store},
      {"cmd_nuvra_list_neighbors", K::Task, E::Store},
      {"cmd_nuvra_create_bridge", K::Task, E::Store},
      {"cmd_nuvra_list_bridges_for_note", K::Task, E::Store},
      {"cmd_nuvra_list_bridges_for_artefact", K::Task, E::Store},
      {"cmd_nuvra_list_notes_linking_artefact", K::Task, E::Store},
      {"cmd_nuvra_delete_bridge", K::Task, E::Store},
      {"cmd_nuvra_set_pinned", K::Task, E::Store},
      {"cmd_nuvra_add_tag", K::Task, E::Store},
      {"cmd_nuvra_remove_tag", K::Task, E::Store},
      {"cmd_nuvra_list_tags_for_note", K::Task, E::Store},
      {"cmd_nuvra_list_all_tags", K::Task, E::Store},
      {"cmd_nuvra_list_all_links", K::Task, E::Store},
      {"cmd_nuvra_search_notes", K::Task, E::Store},
      {"cmd_nuvra_list_all_note_tags", K::Task, E::Store},
      {"cmd_nuvra_add_alias", K::Task, E::Store},
      {"cmd_nuvra_remove_alias", K::Task, E::Store},
      {"cmd_nuvra_list_aliases_for_note", K::Task, E::Store},
      {"cmd_nuvra_set_note_text", K::Task, E::Store},
      {"cmd_nuvra_resolve_link", K::Task, E::Store},
      {"cmd_nuvra_import_folder", K::Task, E::Store},
      {"cmd_nuvra_export_folder", K::Task, E::Store},
      {"cmd_nuvra_count_title_links", K::Task, E::Store},
      {"cmd_nuvra_rename_note", K::Task, E::Store},
      {"cmd_nuvra_list_attachments", K::Task, E::Store},
      {"cmd_nuvra_get_attachment", K::Task, E::Store},
      {"cmd_nuvra_open_daily_note", K::Task, E::Store},
      {"cmd_nuvra_create_from_template", K::Task, E::Store},
      {"cmd_nuvra_list_templates", K::Task, E::Store},
      // spreadsheets
      {"cmd_celva_create_spreadsheet", K::Task, E::Store},
      {"cmd_celva_list_spreadsheets", K::Task, E::Store},
      {"cmd_celva_get_spreadsheet", K::Task, E::Store},
      {"cmd_celva_update_spreadsheet", K::Task, E::Store},
      {"cmd_celva_delete_spreadsheet", K::Task, E::Store},
      {"cmd_celva_create_sheet", K::Task, E::Store},
      {"cmd_celva_list_sheets", K::Task, E::Store},
      {"cmd_celva_rename_sheet", K::Task, E::Store},
      {"cmd_celva_delete_sheet", K::Task, E::Store},
      {"cmd_celva_apply_edit", K::Task, E::Store},
      {"cmd_celva_reorder_sheets", K::Task, E::Store},
      {"cmd_celva_set_sheet_color", K::Task, E::Store},
      {"cmd_celva_set_sheet_color_hex", K::Task, E::Store},
      {"cmd_celva_set_active_sheet", K::Task, E::Store},
      {"cmd_celva_list_cells", K::Task, E::Store},
      {"cmd_celva_set_cell", K::Task, E::Store},
      {"cmd_celva_set_cells_batch", K::Task, E::Store},
      {"cmd_celva_delete_cell", K::Task, E::Store},
      {"cmd_celva_set_cell_metadata", K::Task, E::Store},
      {"cmd_celva_get_cell_metadata", K::Task, E::Store},
      {"cmd_celva_get_sheet_settings", K::Task, E::Store},
      {"cmd_celva_set_sheet_setting", K::Task, E::Store},
      {"cmd_celva_delete_sheet_setting", K::Task, E::Store},
      {"cmd_celva_get_spreadsheet_settings", K::Task, E::Store},
      {"cmd_celva_set_spreadsheet_setting", K::Task, E::Store},
      {"cmd_celva_delete_spreadsheet_setting", K::Task, E::Store},
      {"cmd_celva_apply_structural_change", K::Task, E::Store},
      {"cmd_celva_set_sheet_dimensions", K::Task, E::Store},
      {"cmd_celva_create_named_range", K::Task, E::Store},
      {"cmd_celva_list_named_ranges", K::Task, E::Store},
      {"cmd_celva_update_named_range", K::Task, E::Store},
      {"cmd_celva_delete_named_range", K::Task, E::Store},
      {"cmd_celva_resolve_named_range", K::Task, E::Store},
      {"cmd_celva_list_templates", K::Task, E::None},
      {"cmd_celva_create_from_template", K::Task, E::Store},
      {"cmd_celva_duplicate_spreadsheet", K::Task, E::Store},
      {"cmd_celva_create_snapshot", K::Task, E::Store},
      {"cmd_celva_list_snapshots", K::Task, E::Store},
      {"cmd_celva_restore_snapshot", K::Task, E::Store},
      {"cmd_celva_delete_snapshot", K::Task, E::Store},
      {"cmd_celva_rename_snapshot", K::Task, E::Store},
      {"cmd_celva_auto_snapshot", K::Task, E::Store},
      {"cmd_celva_snapshot_summaries", K::Task, E::Store},
      // calendar
      {"cmd_dayra_create_event", K::Task, E::Store},
      {"cmd_dayra_update_event", K::Task, E::Store},
      {"cmd_dayra_delete_event", K::Task, E::Store},
      {"cmd_dayra_exclude_occurrence", K::Task, E::Store},
      {"cmd_dayra_get_event", K::Task, E::Store},
      {"cmd_dayra_list_events", K::Task, E::Store},
      {"cmd_dayra_list_colors", K::Task, E::Store},
      {"cmd_dayra_search", K::Task, E::Store},
      {"cmd_dayra_export_ical", K::Task, E::Store},
      {"cmd_dayra_import_ical", K::Task, E::Store},
      {"cmd_dayra_get_time_zone", K::Task, E::Store},
      {"cmd_dayra_set_time_zone", K::Task, E::Store},
      {"cmd_dayra_list_calendars", K::Task, E::Store},
      {"cmd_dayra_add_subscription", K::Task, E::Store},
      {"cmd_dayra_update_calendar", K::Task, E::Store},
      {"cmd_dayra_remove_calendar", K::Task, E::Store},
      {"cmd_dayra_refresh_calendar", K::Task, E::Store},
      {"cmd_dayra_add_dav_account", K::Task, E::Store},
      {"cmd_dayra_list_dav_accounts", K::Task, E::Store},
      {"cmd_dayra_list_remote_calendars", K::Task, E::Store},
      {"cmd_dayra_choose_dav_calendars", K::Task, E::Store},
      {"cmd_dayra_sync_dav_account", K::Task, E::Store},
      {"cmd_dayra_remove_dav_account", K::Task, E::Store},
      {"cmd_dayra_set_task_calendar", K::Task, E::Store},
      {"cmd_dayra_list_sync_conflicts", K::Task, E::Store},
      {"cmd_dayra_settle_conflict", K::Task, E::Store},
      {"cmd_dayra_answer_invitation", K::Task, E::Store},
      // tasks
      {"cmd_plan_action_read_action", K::Task, E::Action},
      {"cmd_plan_action_update_action", K::Task, E::Action},
      {"cmd_plan_action_delete_action", K::Task, E::Action},
      {"cmd_plan_action_list_trash", K::Task, E::Action},
      {"cmd_plan_action_restore_action", K::Task, E::Action},
      {"cmd_plan_action_purge_action", K::Task, E::Action},
      {"cmd_plan_action_list_actions", K::Task, E::Action},
      {"cmd_plan_action_add_source", K::Task, E::Action},
      {"cmd_plan_action_remove_source", K::Task, E::Action},
      {"cmd_plan_action_list_sources_for_action", K::Task, E::Action},
      {"cmd_plan_action_mark_source_removed", K::Task, E::Action},
      {"cmd_plan_action_add_tag", K::Task, E::Action},
      {"cmd_plan_action_remove_tag", K::Task, E::Action},
      {"cmd_plan_action_list_tags_for_action", K::Task, E::Action},
      {"cmd_plan_action_list_all_tags", K::Task, E::Action},
      {"cmd_plan_action_upsert_project_metadata", K::Task, E::Action},
      {"cmd_plan_action_read_project_metadata", K::Task, E::Action},
      {"cmd_plan_action_list_actions_by_source", K::Task, E::Action},
      {"cmd_plan_action_count_by_sources", K::Task, E::Action},
      {"cmd_plan_action_count_by_source_paths", K::Task, E::Action},
      {"cmd_plan_action_list_sources_for_actions", K::Task, E::Action},
      {"cmd_plan_action_get_stats", K::Task, E::Action},
      {"cmd_plan_action_create_action", K::Task, E::Action},
      // files and saved signatures
      {"cmd_pdf_signatures_list", K::Task, E::Filra},
      {"cmd_pdf_signature_delete", K::Task, E::Filra},
      {"cmd_filra_list_disks", K::Task, E::Filra},
      {"cmd_filra_list_cloud_folders", K::Task, E::Filra},
      {"cmd_filra_scan_folder", K::Task, E::Filra},
      {"cmd_filra_is_first_launch", K::Task, E::Filra},
      {"cmd_filra_complete_first_launch", K::Task, E::Filra},
      {"cmd_filra_flat_view", K::Task, E::Filra},
      {"cmd_filra_get_flat_view_columns", K::Task, E::Filra},
      {"cmd_filra_set_flat_view_columns", K::Task, E::Filra},
      {"cmd_filra_list_folder_colors", K::Task, E::Filra},
      {"cmd_filra_set_folder_color", K::Task, E::Filra},
      {"cmd_filra_set_folder_inherit", K::Task, E::Filra},
      {"cmd_filra_resolve_folder_color", K::Task, E::Filra},
      {"cmd_filra_resolve_folder_colors", K::Task, E::Filra},
      {"cmd_filra_count_descendants", K::Task, E::Filra},
      {"cmd_filra_apply_color_to_descendants", K::Task, E::Filra},
      {"cmd_filra_create_folder", K::Task, E::Filra},
      {"cmd_filra_rename", K::Task, E::Filra},
      {"cmd_filra_delete_to_trash", K::Task, E::Filra},
      {"cmd_filra_delete_permanent", K::Task, E::Filra},
      {"cmd_filra_open_in_os_explorer", K::Task, E::Filra},
      {"cmd_filra_search", K::Task, E::Filra},
      {"cmd_filra_watch_folder", K::Task, E::Filra},
      {"cmd_filra_stop_watch", K::Task, E::Filra},
      {"cmd_filra_resolve_file_id", K::Task, E::Filra},
      {"cmd_filra_resolve_folder_id", K::Task, E::Filra},
      {"cmd_filra_resolve_or_index_folder", K::Task, E::Filra},
      {"cmd_filra_extract_pdf_text", K::Task, E::Filra},
      {"cmd_filra_write_chosen_file", K::Task, E::Filra},
      {"cmd_filra_index_status", K::Task, E::Filra},
      {"cmd_filra_list_index_roots", K::Task, E::Filra},
      {"cmd_filra_add_index_root", K::Task, E::Filra},
      {"cmd_filra_remove_index_root", K::Task, E::Filra},
      {"cmd_filra_pause_index_root", K::Task, E::Filra},
      {"cmd_filra_suggested_index_roots", K::Task, E::Filra},
      {"cmd_filra_get_index_exclusions", K::Task, E::Filra},
      {"cmd_filra_set_index_exclusions", K::Task, E::Filra},
      {"cmd_filra_folder_inherits", K::Task, E::Filra},
      {"cmd_filra_transfer_conflicts", K::Task, E::Filra},
      {"cmd_filra_copy", K::Task, E::Filra},
      {"cmd_filra_move", K::Task, E::Filra},
      {"cmd_filra_transfer_cancel", K::Task, E::Filra},
      {"cmd_filra_list_trash", K::Task, E::Filra},
      {"cmd_filra_restore_from_trash", K::Task, E::Filra},
      {"cmd_filra_undo_trash", K::Task, E::Filra},
      {"cmd_filra_read_pdf", K::Task, E::Filra},
      {"cmd_filra_unlock_pdf", K::Task, E::Filra},
      {"cmd_pdf_signature_save", K::Task, E::Filra},
      // slide decks
      {"cmd_slidra_load_settings", K::Task, E::Store},
      {"cmd_slidra_save_settings", K::Task, E::Store},
      {"cmd_slidra_list_slide_overlays", K::Task, E::Store},
      {"cmd_slidra_upsert_slide_overlay", K::Task, E::Store},
      {"cmd_slidra_delete_slide_overlay", K::Task, E::Store},
      {"cmd_slidra_list_decks", K::Task, E::Store},
      {"cmd_slidra_get_deck", K::Task, E::Store},
      {"cmd_slidra_update_deck", K::Task, E::Store},
      {"cmd_slidra_delete_deck", K::Task, E::Store},
      {"cmd_slidra_create_deck_snapshot", K::Task, E::Store},
      {"cmd_slidra_auto_deck_snapshot", K::Task, E::Store},
      {"cmd_slidra_list_deck_snapshots", K::Task, E::Store},
      {"cmd_slidra_restore_deck_snapshot", K::Task, E::Store},
      {"cmd_slidra_rename_deck_snapshot", K::Task, E::Store},
      {"cmd_slidra_delete_deck_snapshot", K::Task, E::Store},
      {"cmd_slidra_deck_snapshot_summaries", K::Task, E::Store},
      {"cmd_slidra_create_deck", K::Task, E::Store},
      // dashboards
      {"cmd_bi_query", K::Task, E::Bi},
      {"cmd_bi_export", K::Task, E::Bi},
      {"cmd_bi_describe_source", K::Task, E::Bi},
      {"cmd_bi_list_dashboards", K::Task, E::Bi},
      {"cmd_bi_get_dashboard", K::Task, E::Bi},
      {"cmd_bi_update_dashboard", K::Task, E::Bi},
      {"cmd_bi_delete_dashboard", K::Task, E::Bi},
      {"cmd_bi_create_dashboard", K::Task, E::Bi},
      {"cmd_bi_create_sample", K::Task, E::Bi},
      // AI assistant and MCP bridge
      {"cmd_mcp_start", K::Task, E::App},
      {"cmd_mcp_new_token", K::Task, E::App},
      {"cmd_mindro_chat_send", K::Task, E::Mindro},
      {"cmd_mindro_chat_stop", K::Inline, E::Mindro},
      {"cmd_mindro_list_conversations", K::Task, E::Mindro},
      {"cmd_mindro_get_conversation", K::Task, E::Mindro},
      {"cmd_mindro_rename_conversation", K::Task, E::Mindro},
      {"cmd_mindro_delete_conversation", K::Task, E::Mindro},
      {"cmd_mindro_search_conversations", K::Task, E::Mindro},
      {"cmd_mindro_list_local_models", K::Task, E::Mindro},
      {"cmd_mindro_run_task", K::Task, E::Mindro},
      {"cmd_mindro_chat", K::Task, E::Mindro},
      {"cmd_mindro_set_api_key", K::Task, E::Mindro},
      {"cmd_mindro_delete_api_key", K::Task, E::Mindro},
      {"cmd_mindro_has_api_key", K::Task, E::Mindro},
      {"cmd_mindro_list_audit_log", K::Task, E::Mindro},
      {"cmd_mindro_clear_audit_log", K::Task, E::Mindro},
      {"cmd_mindro_get_settings", K::Task, E::Mindro},
      {"cmd_mindro_set_settings", K::Task, E::Mindro},
      // mail
      {"cmd_postel_save_account", K::Task, E::Postel},
      {"cmd_postel_list_accounts", K::Task, E::Postel},
      {"cmd_postel_delete_account", K::Task, E::Postel},
      {"cmd_postel_test", K::Task, E::Postel},
      {"cmd_postel_fetch", K::Task, E::Postel},
      {"cmd_postel_fetch_body", K::Task, E::Postel},
      {"cmd_postel_send", K::Task, E::Postel},
      {"cmd_postel_update_account", K::Task, E::Postel},
      {"cmd_postel_check_account", K::Task, E::Postel},
      {"cmd_postel_close_session", K::Task, E::Postel},
      {"cmd_postel_oauth_providers", K::Task, E::Postel},
      {"cmd_postel_oauth_start", K::Task, E::Postel},
      {"cmd_postel_oauth_open", K::Task, E::Postel},
      {"cmd_postel_oauth_finish", K::Task, E::Postel},
      {"cmd_postel_oauth_cancel", K::Task, E::Postel},
      {"cmd_postel_list_folders", K::Task, E::Postel},
      {"cmd_postel_sync_folder", K::Task, E::Postel},
      {"cmd_postel_list_messages", K::Task, E::Postel},
      {"cmd_postel_keep_bodies", K::Task, E::Postel},
      {"cmd_postel_open_message", K::Task, E::Postel},
      {"cmd_postel_get_attachment", K::Task, E::Postel},
      {"cmd_postel_set_flags", K::Task, E::Postel},
      {"cmd_postel_move", K::Task, E::Postel},
      {"cmd_postel_delete", K::Task, E::Postel},
      {"cmd_postel_search", K::Task, E::Postel},
      {"cmd_postel_search_server", K::Task, E::Postel},
      {"cmd_postel_search_reach", K::Task, E::Postel},
      {"cmd_postel_message_source", K::Task, E::Postel},
      {"cmd_postel_export_mbox", K::Task, E::Postel},
      {"cmd_postel_import_mbox", K::Task, E::Postel},
      {"cmd_postel_answer", K::Task, E::Postel},
      {"cmd_postel_send_message", K::Task, E::Postel},
      {"cmd_postel_save_draft", K::Task, E::Postel},
      {"cmd_search_all", K::Task, E::Store},
      {"cmd_postel_open_draft", K::Task, E::Postel},
      {"cmd_postel_get_signature", K::Task, E::Postel},
      {"cmd_postel_set_signature", K::Task, E::Postel},
      {"cmd_carnet_list_books", K::Task, E::Carnet},
      {"cmd_carnet_create_book", K::Task, E::Carnet},
      {"cmd_carnet_rename_book", K::Task, E::Carnet},
      {"cmd_carnet_delete_book", K::Task, E::Carnet},
      {"cmd_carnet_list_contacts", K::Task, E::Carnet},
      {"cmd_carnet_save_contact", K::Task, E::Carnet},
      {"cmd_carnet_delete_contact", K::Task, E::Carnet},
      {"cmd_carnet_complete", K::Task, E::Carnet},
      {"cmd_carnet_collect", K::Task, E::Carnet},
      {"cmd_carnet_import_vcf", K::Task, E::Carnet},
      {"cmd_carnet_export_vcf", K::Task, E::Carnet},
      {"cmd_carnet_add_carddav", K::Task, E::Carnet},
      {"cmd_carnet_sync_book", K::Task, E::Carnet},
      {"cmd_sync_test", K::Task, E::Sync},
      {"cmd_sync_configure", K::Task, E::Sync},
      {"cmd_sync_status", K::Task, E::Sync},
      {"cmd_sync_now", K::Task, E::Sync},
      {"cmd_sync_disable", K::Task, E::Sync},
      {"cmd_sync_join", K::Task, E::Sync},
      {"cmd_sync_conflicts", K::Task, E::Sync},
      {"cmd_sync_cell_conflicts", K::Task, E::Sync},
      {"cmd_sync_resolve_conflict", K::Task, E::Sync},
  };
  return v;
}

// The commands that work without the current tenant.
const std::set<std::string_view> kWithoutTenantHolder = {
    "cmd_db_health_check",
    "cmd_storage_get_info",
    "cmd_storage_relocate",
    "cmd_storage_cleanup_residuals",
    "cmd_storage_get_diagnostics",
    "cmd_storage_set_pointer",
    "cmd_storage_reset_pointer_to_default",
    "cmd_app_ready_to_quit",
    "cmd_app_portable_dir",
    "cmd_app_update_mode",
    "cmd_app_log_dir",
    "cmd_app_open_external",
    "cmd_help_open",
    "cmd_app_print",
    "cmd_app_print_to_pdf",
    "cmd_app_set_spell_language",
    "cmd_app_quit",
    "cmd_mcp_stop",
    "cmd_mindro_chat_stop",
    "cmd_backup_create",
    "cmd_backup_auto",
    "cmd_backup_inspect",
    "cmd_auth_get_profile",
    "cmd_auth_update_profile",
    "cmd_auth_is_authenticated",
    "cmd_auth_is_first_launch",
    "cmd_filra_watch_folder",
    "cmd_filra_stop_watch",
    "cmd_celva_list_templates",
    "cmd_sync_join",
};

// Among them, the ones that take no managed state at all.
const std::set<std::string_view> kWithoutState = {
    "cmd_app_open_external",
    "cmd_help_open",
    "cmd_app_print",
    "cmd_backup_inspect",
    "cmd_celva_list_templates",
    "cmd_app_print_to_pdf",
    "cmd_app_set_spell_language",
    "cmd_app_quit",
};

// The AppError commands whose failed blocking step reads "task join error: ".
const std::set<std::string_view> kJoinErrorPrefix = {
    "cmd_lineage_record",
    "cmd_lineage_list",
    "cmd_db_get_user",
    "cmd_db_health_check",
    "cmd_storage_cleanup_residuals",
    "cmd_storage_relocate",
};

// Picks the managed states out of an entry's parameters and keeps the order they are declared in,
// which the list of orders further down depends on. Parameters of another sort are passed over, so
// a command that takes only arguments gives an empty vector.
std::vector<std::string> state_keys(const CommandEntry& e) {
  std::vector<std::string> keys;
  for (const auto& p : e.params)
    if (p.sort == ParamInfo::Sort::State) keys.push_back(p.key);
  return keys;
}

// Holds one table for the whole suite. The tests read its entries through find(), entries() and
// size(), and call() is the one place that changes it, by setting the environment before a
// dispatch. A test that altered the entries would affect the ones that run after it.
class CommandTableTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, when no fixture object exists yet, which is why
  // it and the table pointer are static.
  static void SetUpTestSuite() {
    table_ = new CommandTable();
    build_command_table(*table_);
  }
  static void TearDownTestSuite() {
    // The order matters: the runtime is drained while the table still exists, so that work left
    // over from a dispatched call does not reach entries that have been deleted.
    Runtime::get().drain();
    delete table_;
    // Leaves no dangling pointer behind if the suite is run again in the same process, where the
    // setup builds a new table.
    table_ = nullptr;
  }

  // Dispatches one call with the given states and waits for its answer.
  struct Outcome {
    // False when no command took the call; answer is then empty too. An empty answer with handled
    // set means that nothing came within the wait, so the tests look at handled first. In the
    // pair, the bool is true for a success and the string is the JSON text of the answer.
    bool handled = false;
    std::optional<std::pair<bool, std::string>> answer;
  };
  // Goes the way a real call does: environment, command name, payload and responder, then
  // dispatch. The states must stay alive until the answer is in, because the table is given their
  // address. The payload is taken by value and moved into the call.
  static Outcome call(StateMap& states, std::string_view cmd, Json payload) {
    CommandTable& t = *table_;
    // Set again for each call, since the address from an earlier call may belong to a map that
    // went out of scope with its test.
    t.set_env(CommandEnv{&states, nullptr});
    // Shared between the call and this function, so an answer that arrives on another thread, even
    // after the wait has run out, still finds its receiver alive.
    auto capture = std::make_shared<test::Capture>();
    Call c;
    c.cmd = std::string(cmd);
    c.payload = std::move(payload);
    c.responder = capture;
    Outcome out;
    out.handled = t.dispatch(std::move(c));
    // Without this return, a name that no command answers to would go on to wait up to ten seconds
    // for an answer.
    if (!out.handled) return out;
    out.answer = capture->wait_for(std::chrono::seconds(10));
    return out;
  }

  // Null outside the run of the suite; owned by the setup and teardown above, so no test may
  // delete or replace it.
  static CommandTable* table_;
};

CommandTable* CommandTableTest::table_ = nullptr;

// Compares the table with the expected rows in both directions: each row must find its entry, and
// each entry must have a row. Together the two loops show that the sets of names are equal, so a
// command added, removed or renamed on one side alone fails here.
TEST_F(CommandTableTest, EveryCommandHasItsOwnEntryWithItsKindAndErrorType) {
  const auto& expected = expected_commands();
  std::set<std::string_view> names;
  // insert() reports false in its second member for a name already present. A row repeated in the
  // list would otherwise go unnoticed, since the vector keeps both copies and each would be
  // checked against the same entry.
  for (const auto& x : expected) EXPECT_TRUE(names.insert(x.name).second) << "listed twice: " << x.name;

  // Kept by address and not by content, so two names that lead to one entry are caught even if all
  // the fields read from it agree with both rows.
  std::set<const CommandEntry*> seen;
  for (const auto& x : expected) {
    SCOPED_TRACE(std::string(x.name));
    const CommandEntry* e = table_->find(x.name);
    // An assertion that ends the test, because the lines below read through the pointer. The
    // checks after it let the loop go on, so one run lists the mismatches of all the rows.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, x.name);
    EXPECT_TRUE(seen.insert(e).second) << "shares an entry with another name";
    EXPECT_EQ(e->kind, x.kind);
    // Comparing only when the row names a type is what lets the shell commands marked kNoErrorType
    // pass whatever type their entry carries.
    if (x.error) {
      EXPECT_EQ(e->error_type, *x.error);
    }
    // The text put before the message of a failed blocking step is chosen per command. The six
    // names in kJoinErrorPrefix, such as cmd_db_get_user, must have "task join error: ", and the
    // remaining rows must have "task join: ". The trailing space counts, since the strings are
    // compared whole.
    EXPECT_EQ(e->join_prefix, kJoinErrorPrefix.contains(x.name) ? "task join error: " : "task join: ");
  }
  // The other direction: an entry that has no row above is reported by its name.
  for (const CommandEntry* e : table_->entries()) EXPECT_TRUE(names.contains(e->name)) << "unexpected " << e->name;
}

// Checks the states in two passes. The first asks of each command only whether it takes the tenant
// holder and whether it takes any state; the second compares the full list of keys, in order, for
// a chosen set of commands.
TEST_F(CommandTableTest, ManagedStatesFollowTheDeclaredKeys) {
  for (const auto& x : expected_commands()) {
    SCOPED_TRACE(std::string(x.name));
    const CommandEntry* e = table_->find(x.name);
    ASSERT_NE(e, nullptr);
    auto keys = state_keys(*e);
    bool has_tenant = std::find(keys.begin(), keys.end(), "tenantHolder") != keys.end();
    // An equality, so it fails both ways: for a listed command that takes the holder and for an
    // unlisted one that does not. For cmd_auth_login the keys are "state" and "tenantHolder" and
    // the name is not in the set, so both sides are true.
    EXPECT_EQ(has_tenant, !kWithoutTenantHolder.contains(x.name));
    // A name in kWithoutState must also be in kWithoutTenantHolder, since an empty list has no
    // tenant holder in it. The reverse does not hold: cmd_app_log_dir is in the tenant set only,
    // so it has to take some other state.
    EXPECT_EQ(keys.empty(), kWithoutState.contains(x.name));
  }

  // The vectors are compared whole, so order counts as well as membership: "tenantHolder" before
  // "state" would fail for cmd_auth_login. A command that is not named here has had only the two
  // checks above, and a changed parameter order in it passes this test.
  const std::vector<std::pair<std::string_view, std::vector<std::string>>> orders = {
      {"cmd_auth_logout", {"state", "tenantHolder"}},
      {"cmd_auth_create_user", {"state", "tenantHolder"}},
      {"cmd_auth_login", {"state", "tenantHolder"}},
      {"cmd_auth_change_password", {"state", "tenantHolder"}},
      {"cmd_auth_restore_with_recovery", {"state", "tenantHolder"}},
      {"cmd_backup_restore", {"auth", "tenantHolder"}},
      {"cmd_storage_relocate", {"state", "auth"}},
      {"cmd_app_take_opened_files", {"pending", "tenantHolder", "storage"}},
      {"cmd_fs_grant", {"tenantHolder", "storage"}},
      {"cmd_mcp_start", {"state", "tenantHolder"}},
      {"cmd_mcp_new_token", {"state", "tenantHolder"}},
      {"cmd_mcp_respond", {"state", "tenantHolder"}},
      {"cmd_mindro_chat_send", {"tenantHolder", "streams"}},
      {"cmd_mindro_chat_stop", {"streams"}},
      {"cmd_bi_query", {"tenantHolder", "storage"}},
      {"cmd_filra_watch_folder", {"watcher", "storage", "contentIndexer"}},
      {"cmd_nuvra_import_folder", {"tenantHolder", "storage"}},
      {"cmd_nuvra_export_folder", {"tenantHolder", "storage"}},
      {"cmd_app_ready_to_quit", {"gate"}},
      {"cmd_app_update_mode", {"mode"}},
  };
  for (const auto& [name, keys] : orders) {
    const CommandEntry* e = table_->find(name);
    // No trace is set in this loop, so the name is added to each message to show which row failed.
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(state_keys(*e), keys) << name;
  }
}

// Derives near spellings from each real name and expects the lookup to refuse them, then sends two
// unknown names through dispatch to see that the call itself is refused as well.
TEST_F(CommandTableTest, OnlyExactNamesAreFound) {
  std::set<std::string> names;
  for (const auto& x : expected_commands()) names.insert(std::string(x.name));
  // A near spelling can itself be a command ("..._folder_colors" without its "s"); those are skipped.
  auto expect_unknown = [&](const std::string& n) {
    // Example: cmd_filra_resolve_folder_color with an "s" added is
    // cmd_filra_resolve_folder_colors, a command of its own, and the reverse holds when the last
    // letter is cut. Without this return both would be reported as wrongly found.
    if (names.contains(n)) return;
    EXPECT_EQ(table_->find(n), nullptr) << n;
  };
  for (const auto& name : names) {
    std::string upper = name;
    // std::toupper is defined only for values of unsigned char and EOF, hence the inner cast.
    // Underscores stay as they are, and the "cmd" at the front makes the result differ from the
    // real name each time.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    expect_unknown(upper);
    // One letter short and one letter more catch a lookup that compares only a common prefix:
    // cmd_auth_logi and cmd_auth_logins must both miss. The leading blank further down catches one
    // that trims its input.
    expect_unknown(name.substr(0, name.size() - 1));
    expect_unknown(name + "s");
    expect_unknown(" " + name);
  }
  expect_unknown("");

  // An empty map is enough here, because a name without an entry has no states to look up.
  StateMap states;
  auto out = call(states, "CMD_AUTH_LOGIN", Json::object());
  EXPECT_FALSE(out.handled);
  out = call(states, "", Json::object());
  EXPECT_FALSE(out.handled);
}

// A name says which part of the suite answers it: "cmd_<module>_<verb>", the verb in lower-case
// words joined by "_". Every module has commands, and no two entries share a name.
TEST_F(CommandTableTest, NamesAreUniqueAndNameTheirModule) {
  // The list is needed because a name cannot simply be cut at its second underscore: "plan_action"
  // and "pdf_signature" contain one themselves. A new module has to be added here before its
  // commands pass, and it must own at least one command.
  const std::vector<std::string_view> modules = {
      "app",         "auth",   "backup", "bi",      "carnet", "celva",   "dayra", "db",
      "filra",       "fs",     "help",   "lineage", "mcp",    "mindro",  "nuvra", "pdf_signature",
      "plan_action", "postel", "scribo", "search",  "slidra", "storage", "sync"};
  // Named before the rule: the signatures' list says its module in the plural.
  const std::set<std::string_view> named_otherwise = {"cmd_pdf_signatures_list"};
  // Counts the commands of each module, so that the last loop can tell a module in the list that
  // nothing uses. The keys are views of the literals in modules.
  std::map<std::string_view, int> per_module;
  std::set<std::string> names;
  for (const CommandEntry* e : table_->entries()) {
    SCOPED_TRACE(e->name);
    EXPECT_TRUE(names.insert(e->name).second) << "two entries share the name";
    // Comes after the uniqueness check, so the exception is still held to that rule. It has to be
    // skipped because "cmd_pdf_signatures_list" has an "s" where the prefix "cmd_pdf_signature_"
    // has its underscore, so no module would match.
    if (named_otherwise.contains(e->name)) continue;
    std::string_view verb;
    std::string_view module;
    for (auto m : modules) {
      // The closing underscore makes the module a whole word: "app" does not match a name that
      // merely begins with those letters. For cmd_plan_action_add_tag the module "plan_action"
      // gives a prefix of 16 characters and leaves the verb "add_tag".
      const std::string prefix = "cmd_" + std::string(m) + "_";
      // The longest module that prefixes the name: "plan_action" before a module "plan".
      if (e->name.starts_with(prefix) && m.size() > module.size()) {
        module = m;
        // Cut from a view and not from a string, so that verb points into the entry's own name; a
        // view of a temporary string would dangle as soon as the statement ended.
        verb = std::string_view(e->name).substr(prefix.size());
      }
    }
    // Ends the test at the first name without a module, before an empty key is counted in
    // per_module and an empty verb is judged.
    ASSERT_FALSE(module.empty()) << "names no known module";
    ++per_module[module];
    // Needs a check of its own, because the two that follow are satisfied by an empty verb: it has
    // no underscore at either end and no character for all_of to reject.
    EXPECT_FALSE(verb.empty());
    // An underscore at either end, or two in a row, would mean an empty word in the verb, as in
    // "list__notes".
    EXPECT_FALSE(verb.starts_with('_') || verb.ends_with('_') || verb.find("__") != std::string_view::npos) << verb;
    // The ranges are written out so that the outcome does not depend on the locale. Capitals,
    // hyphens and accented letters fail; digits are allowed.
    EXPECT_TRUE(std::all_of(verb.begin(), verb.end(), [](char ch) {
      return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
    })) << verb;
  }
  // Goes over the list and not over the map, so a module without commands is seen at all. Reading
  // a key that is not there inserts it with zero, which then fails the comparison.
  for (auto m : modules) EXPECT_GT(per_module[m], 0) << m << " has no command";
}

// The dump the interface's declarations are generated from holds every entry of the table, and of
// each its named arguments in decoding order, required or optional, with nothing else.
TEST_F(CommandTableTest, TheDumpMatchesTheTable) {
  // The process id keeps test programs that run at the same time from writing to one another's
  // file. TempDir() already ends with a path separator, so none is added.
  const std::string path = ::testing::TempDir() + "command_table_" + std::to_string(::getpid()) + ".json";
  // The path of the dump program comes from a macro that has to be defined as a string when this
  // file is compiled. Single quotes keep a path with spaces in one piece for the shell.
  const std::string command = std::string("'") + VALTRIX_COMMAND_TABLE_DUMP + "' '" + path + "'";
  // Not zero when the shell cannot start the program or the program reports a failure. There would
  // be no output to compare then, so the test ends and shows the command it tried.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function named text instead of reading the file into a string.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Done as soon as the content is in memory and before the next assertion, so that a dump that
  // does not parse leaves no file behind.
  std::remove(path.c_str());
  auto dump = parse_json(text);
  // The result is tested before is_object() is called on it, so a failed parse is not read
  // through. The message shows at most the first 300 characters, as the full dump would bury the
  // failure.
  ASSERT_TRUE(dump && dump->is_object()) << text.substr(0, 300);

  // Equal sizes, together with each entry being found by its name below, leave no place in the
  // dump for a command that the table does not have.
  EXPECT_EQ(dump->size(), table_->size());
  for (const CommandEntry* e : table_->entries()) {
    SCOPED_TRACE(e->name);
    auto it = dump->find(e->name);
    ASSERT_NE(it, dump->end()) << "missing from the dump";
    // Rebuilds from the entry the list that the dump should hold. JSON arrays compare element by
    // element, so a different argument order fails as much as a missing argument. A command that
    // takes only states gives an empty array, and the dump must then have one too.
    Json args = Json::array();
    for (const auto& p : e->params) {
      // Only the two sorts that a caller passes by name are copied. A managed state is supplied on
      // this side of the call, so one that appeared in the dump would make the arrays differ.
      if (p.sort == ParamInfo::Sort::Arg) args.push_back(Json{{"key", p.key}, {"sort", "arg"}});
      if (p.sort == ParamInfo::Sort::Opt) args.push_back(Json{{"key", p.key}, {"sort", "opt"}});
    }
    // Reduced to the same two members as the list above, since each dumped argument also carries
    // its shape, which would make the direct comparison fail.
    Json dumped = Json::array();
    for (const auto& a : (*it)["args"]) dumped.push_back(Json{{"key", a["key"]}, {"sort", a["sort"]}});
    EXPECT_EQ(dumped, args);
    // Only the presence of the shape and, below, of the result is required; what they contain is
    // not compared in this test.
    for (const auto& a : (*it)["args"]) EXPECT_TRUE(a.contains("shape")) << write_json(a);
    EXPECT_TRUE(it->contains("result"));
  }
}

// Decoding runs before anything else, so these answers hold whether or not the body is built: the
// wrong JSON type is refused in the argument's own words, and an argument that decodes leads to the
// state lookup, which fails on an empty state map.
TEST_F(CommandTableTest, ArgumentsDecodeWithTheirOwnTypes) {
  // The payload is JSON text that is parsed when the case runs. Besides a message, expected may be
  // the marker "@tenant", which means that decoding passed and the answer is the one for a missing
  // tenant holder.
  struct Case {
    std::string_view cmd;
    const char* payload;
    std::string expected;  // the answer as a JSON string; % stands for the command name
  };
  // The messages keep two refusals apart. A value of the wrong JSON type is an "invalid type",
  // such as "30" for a number. A number of the right type outside its range is an "invalid value":
  // -1 for an unsigned argument, or 4294967296 for a u32, one more than the largest it can hold. A
  // fraction such as 1.5 counts as a wrong type for an integer.
  const std::vector<Case> cases = {
      {"cmd_scribo_get_document", R"({})", "invalid args `id` for command `%`: command % missing required key id"},
      {"cmd_auth_create_user", R"({"email":"a@b.c","displayName":5,"password":"p"})",
       "invalid args `displayName` for command `%`: invalid type: integer `5`, expected a string"},
      {"cmd_mcp_respond", R"({"id":-1,"text":"t","isError":false})",
       "invalid args `id` for command `%`: invalid value: integer `-1`, expected u64"},
      {"cmd_mcp_respond", R"({"id":1.5,"text":"t","isError":false})",
       "invalid args `id` for command `%`: invalid type: floating point `1.5`, expected u64"},
      {"cmd_mcp_respond", R"({"id":"1","text":"t","isError":false})",
       "invalid args `id` for command `%`: invalid type: string \"1\", expected u64"},
      {"cmd_mcp_respond", R"({"id":1,"text":"t"})",
       "invalid args `isError` for command `%`: command % missing required key isError"},
      {"cmd_backup_auto", R"({"dir":"/b","keep":4294967296})",
       "invalid args `keep` for command `%`: invalid value: integer `4294967296`, expected u32"},
      {"cmd_postel_fetch_body", R"({"id":"a","uid":-1})",
       "invalid args `uid` for command `%`: invalid value: integer `-1`, expected u32"},
      {"cmd_postel_fetch", R"({"id":"a","limit":"30"})",
       "invalid args `limit` for command `%`: invalid type: string \"30\", expected u32"},
      {"cmd_nuvra_set_pinned", R"({"id":"n","pinned":"yes"})",
       "invalid args `pinned` for command `%`: invalid type: string \"yes\", expected a boolean"},
      {"cmd_nuvra_list_neighbors", R"({"noteId":"n","maxDepth":1.5})",
       "invalid args `maxDepth` for command `%`: invalid type: floating point `1.5`, expected i64"},
      {"cmd_celva_reorder_sheets", R"({"spreadsheetId":"s","orderedSheetIds":"x"})",
       "invalid args `orderedSheetIds` for command `%`: invalid type: string \"x\", expected a sequence"},
      {"cmd_celva_delete_cell", R"({"sheetId":"s","row":1,"col":true})",
       "invalid args `col` for command `%`: invalid type: boolean `true`, expected i64"},
      {"cmd_filra_set_folder_inherit", R"({"folderCanonicalPath":"/d","inherit":1})",
       "invalid args `inherit` for command `%`: invalid type: integer `1`, expected a boolean"},
      // Optional arguments given as null, and members no parameter names, pass decoding.
      {"cmd_nuvra_list_neighbors", R"({"noteId":"n","maxDepth":null,"extra":[1]})", "@tenant"},
      {"cmd_scribo_create_document", R"({"input":{"title":"t","content_json":"{}"},"requestId":null})", "@tenant"},
      {"cmd_celva_create_sheet", R"({"spreadsheetId":"s","name":"n"})", "@tenant"},
      {"cmd_dayra_export_ical", R"({"outputPath":"/o.ics"})", "@tenant"},
      {"cmd_filra_set_folder_color", R"({"folderCanonicalPath":"/d"})", "@tenant"},
  };
  // Stays empty for all the cases, which is what stops a command whose arguments decode: its state
  // lookup fails, so no case here needs a store or an account. It is declared outside the loop and
  // so outlives each call.
  StateMap empty;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.payload);
    std::string text = c.expected == "@tenant" ? missing_state_text("tenantHolder", c.cmd) : c.expected;
    // The search goes on behind the name just put in, so inserted text is not searched again. The
    // first case has the mark twice and becomes "invalid args `id` for command
    // `cmd_scribo_get_document`: command cmd_scribo_get_document missing required key id".
    for (auto pos = text.find('%'); pos != std::string::npos; pos = text.find('%', pos + c.cmd.size()))
      text.replace(pos, 1, c.cmd);
    // value() throws if a payload in the list is not valid JSON, so a slip in a case shows as a
    // failed test and does not pass as a refused argument.
    auto out = call(empty, c.cmd, parse_json(c.payload).value());
    ASSERT_TRUE(out.handled);
    // Checked before the pair is read, because the answer is empty if none came within the wait.
    ASSERT_TRUE(out.answer.has_value());
    EXPECT_FALSE(out.answer->first);
    // The answer is JSON text, so the plain sentence is encoded before the comparison. This
    // matters for messages that contain double quotes, such as the one about the string "30",
    // where the answer holds them escaped.
    EXPECT_EQ(out.answer->second, json_string_text(text));
  }
}

}  // namespace
}  // namespace vx
