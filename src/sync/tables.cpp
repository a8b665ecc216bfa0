#include "sync/tables.hpp"

#include <array>

namespace vx::sync {

namespace {

constexpr std::array kSynced = {
    SyncedTable{"gardo_users", ""},
    // documents and the bible
    SyncedTable{"scribo_documents", "content_json"},
    SyncedTable{"scribo_document_snapshots", ""},
    SyncedTable{"scribo_snapshot_blobs", ""},
    SyncedTable{"scribo_document_profiles", ""},
    SyncedTable{"document_lineage", ""},
    SyncedTable{"scribo_entities", ""},
    SyncedTable{"scribo_narrative_time", ""},
    SyncedTable{"scribo_entity_facts", ""},
    SyncedTable{"scribo_mentions", ""},
    // notes
    SyncedTable{"nuvra_notes", "content_md"},
    SyncedTable{"nuvra_links", ""},
    SyncedTable{"nuvra_note_aliases", ""},
    SyncedTable{"nuvra_note_tags", ""},
    SyncedTable{"nuvra_note_attachments", ""},
    SyncedTable{"nuvra_bridges", ""},
    // sheets
    SyncedTable{"celva_spreadsheets", ""},
    SyncedTable{"celva_sheets", ""},
    SyncedTable{"celva_sheet_layouts", ""},
    SyncedTable{"celva_cells", "value"},
    SyncedTable{"celva_cell_metadata", ""},
    SyncedTable{"celva_named_ranges", ""},
    SyncedTable{"celva_sheet_settings", ""},
    SyncedTable{"celva_spreadsheet_settings", ""},
    SyncedTable{"celva_spreadsheet_snapshots", ""},
    // decks
    SyncedTable{"slidra_decks", ""},
    SyncedTable{"slidra_deck_blobs", ""},
    SyncedTable{"slidra_deck_snapshots", ""},
    SyncedTable{"slidra_overlay_settings", ""},
    SyncedTable{"slidra_slide_overlays", ""},
    // calendar and tasks
    SyncedTable{"dayra_settings", ""},
    SyncedTable{"dayra_calendars", ""},
    SyncedTable{"dayra_events", ""},
    SyncedTable{"actions", ""},
    SyncedTable{"action_sources", ""},
    SyncedTable{"action_tags", ""},
    SyncedTable{"project_metadata", ""},
    // dashboards, contacts
    SyncedTable{"bi_dashboards", ""},
    SyncedTable{"carnet_books", ""},
    SyncedTable{"carnet_contacts", ""},
    // the versions a conflict kept aside
    SyncedTable{"sync_conflicts", ""},
};

constexpr std::string_view kDeviceLocal[] = {
    // this installation: its id, the tenant, the schema's own tables
    "app_settings", "sqlite_sequence",
    // mail: IMAP keeps the messages in step, the accounts hold this machine's tokens
    "postel_accounts", "postel_folders", "postel_messages", "postel_attachments",
    // files: an index of this machine's disks and folders
    "filra_disks", "filra_files", "filra_folders", "filra_file_texts", "filra_index_roots", "filra_settings",
    "filra_folder_colors",
    // the calendar's servers, this machine's reminders, its CalDAV conflicts, the built-in colours
    "dayra_dav_accounts", "dayra_reminder_fires", "dayra_sync_conflicts", "dayra_event_colors",
    // the assistant and the MCP server: keys, logs and conversations of this machine
    "mindro_settings", "mindro_audit_log", "mindro_conversations", "mindro_messages", "mcp_settings",
    // imports: the paths of this machine's folders
    "nuvra_note_sources",
    // sync's own bookkeeping
    "sync_clock", "sync_fields", "sync_rows", "sync_outbox", "sync_applied", "sync_pending", "sync_applying",
    // the schema's version; search indexes (*_fts and their own tables) are rebuilt by triggers
    "schema_version"};

}  // namespace

std::span<const SyncedTable> synced_tables() { return kSynced; }
std::span<const std::string_view> device_local_tables() { return kDeviceLocal; }

const SyncedTable* find_synced_table(std::string_view name) {
  for (const auto& t : kSynced)
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace vx::sync
