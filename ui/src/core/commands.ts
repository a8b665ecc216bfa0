// Generated from the core's command table (command_table_dump) by scripts/gen-contracts; not to be edited by hand.
// Every command of the core, once: its arguments (`?` where the core takes it out or null)
// and the value it answers. The client reads the types.

import type {
  Action,
  ActionInput,
  ActionPage,
  ActionPatch,
  ActionSource,
  ActionStats,
  AddressBook,
  ApplyColorResult,
  AuditRecord,
  AutoBackupCreated,
  Backlink,
  BackupCreated,
  BackupInspection,
  BiDashboard,
  BiDashboardInput,
  BiDashboardPatch,
  BiExportInput,
  BiExportResult,
  BiQueryInput,
  BiQueryResult,
  BiSample,
  BiSource,
  BiSourceDescription,
  BridgeInput,
  BridgedNote,
  Calendar,
  CalendarEvent,
  CalendarPatch,
  CardDavInput,
  Cell,
  CellFormat,
  CellInput,
  CellRange,
  ChatReply,
  ChatSendInput,
  ChatSendReply,
  ConflictAnswer,
  Contact,
  ContactInput,
  ContactSyncReport,
  ContradictionFinding,
  Conversation,
  ConversationHit,
  ConversationSummary,
  DailyNote,
  DailyNoteInput,
  DavAccount,
  DavAccountAdded,
  DavAccountInput,
  DbHealth,
  Deck,
  DeckInput,
  DeckPatch,
  DeckSnapshot,
  DeckSnapshotInput,
  DeckSnapshotSummary,
  DeckSummary,
  DescendantCounts,
  DiskInfo,
  DocumentInput,
  DocumentPatch,
  DocumentSnapshot,
  DocumentSnapshotInput,
  DocumentSnapshotSummary,
  EditScope,
  Entity,
  EntityFact,
  EntityFactInput,
  EntityFactPatch,
  EntityInput,
  EntityPatch,
  EventColor,
  EventInput,
  EventListing,
  EventRange,
  EventSearchHit,
  ExternalLink,
  FileCategory,
  FlatViewResult,
  FlatViewSortBy,
  FolderColor,
  FolderEntry,
  IcalExportReport,
  IcalImportReport,
  IndexExclusions,
  IndexRoot,
  IndexStatus,
  LineageEntry,
  LinkEdge,
  ListActionsRequest,
  MailBody,
  MailFolder,
  MailItem,
  MailMessage,
  MailSearchReach,
  MailSendReport,
  MailSettingsCheck,
  MailSignature,
  MailSource,
  MailSummary,
  MailSyncReport,
  MailTransferReport,
  McpStatus,
  Mention,
  MentionInput,
  MentionWithDocument,
  MentionWithEntity,
  MindroChatInput,
  MindroSettings,
  MindroSettingsInput,
  MindroTaskInput,
  NamedRange,
  NamedRangeInput,
  NamedRangePatch,
  NarrativeTime,
  NarrativeTimeInput,
  NarrativeTimePatch,
  Note,
  NoteAlias,
  NoteAttachment,
  NoteAttachmentData,
  NoteBridge,
  NoteExportReport,
  NoteHead,
  NoteImportReport,
  NoteInput,
  NoteNeighbor,
  NotePatch,
  NoteRename,
  NoteSearchHit,
  NoteTag,
  OauthProviderInfo,
  OauthStart,
  OpenedSpreadsheet,
  OutgoingMail,
  OverlaySettings,
  OverlaySettingsInput,
  PostelAccount,
  PostelAccountInput,
  ProjectMetadata,
  RecipientSuggestion,
  RefreshReport,
  RemoteCalendar,
  SavedSignature,
  ScanResult,
  ScriboDocument,
  SearchAllResult,
  SearchItem,
  SearchScope,
  Sheet,
  SheetSetting,
  SignatureInput,
  SlideOverlay,
  SlideOverlayInput,
  SortDir,
  Spreadsheet,
  SpreadsheetEdit,
  SpreadsheetInput,
  SpreadsheetPatch,
  SpreadsheetSnapshot,
  SpreadsheetSnapshotInput,
  SpreadsheetSnapshotSummary,
  StorageDiagnostics,
  StorageInfo,
  StructuralChangeInput,
  StructuralChangeResult,
  SubscriptionInput,
  SuggestedRoot,
  SyncCellConflict,
  SyncConflict,
  SyncConflictView,
  SyncConnectionTest,
  SyncJoinResult,
  SyncReport,
  SyncStatusView,
  SyncTargetInput,
  TakenFiles,
  TaskReply,
  TemplateSummary,
  TimeZoneSetting,
  TitleLinkCount,
  TransferConflict,
  TransferReport,
  TrashEntry,
  TrashedAction,
  UserProfile,
  UserRecord,
  VcfImportReport,
  WritingProfile,
} from "./records";
import type { OpaqueResults } from "./shapes";

type Empty = Record<never, never>;

export interface Commands {
  cmd_app_export_pdf: { args: { page: unknown; stamp: unknown; path: string }; result: null };
  cmd_app_log_dir: { args: Empty; result: string };
  cmd_app_open_external: { args: { link: ExternalLink }; result: null };
  cmd_app_portable_dir: { args: Empty; result: string | null };
  cmd_app_print: { args: Empty; result: null };
  cmd_app_print_to_pdf: { args: { page: unknown }; result: string };
  cmd_app_quit: { args: Empty; result: null };
  cmd_app_ready_to_quit: { args: Empty; result: null };
  cmd_app_set_spell_language: { args: { lang: string }; result: null };
  cmd_app_take_opened_files: { args: Empty; result: TakenFiles };
  cmd_app_update_mode: { args: Empty; result: string };
  cmd_auth_change_password: { args: { oldPassword: string; newPassword: string }; result: null };
  cmd_auth_create_user: {
    args: { email: string; displayName: string; password: string };
    result: OpaqueResults["cmd_auth_create_user"];
  };
  cmd_auth_get_profile: { args: Empty; result: UserProfile };
  cmd_auth_is_authenticated: { args: Empty; result: boolean };
  cmd_auth_is_first_launch: { args: Empty; result: boolean };
  cmd_auth_login: { args: { email: string; password: string }; result: UserProfile };
  cmd_auth_logout: { args: Empty; result: null };
  cmd_auth_restore_with_recovery: { args: { recoveryPhrase: string; newPassword: string }; result: UserProfile };
  cmd_auth_update_profile: { args: { displayName?: string; email?: string }; result: UserProfile };
  cmd_backup_auto: { args: { dir: string; keep: number }; result: AutoBackupCreated };
  cmd_backup_create: { args: { destPath: string }; result: BackupCreated };
  cmd_backup_inspect: { args: { path: string }; result: BackupInspection };
  cmd_backup_restore: { args: { path: string; secret: string; useRecovery: boolean }; result: UserProfile };
  cmd_bi_create_dashboard: { args: { input: BiDashboardInput; requestId?: string }; result: BiDashboard };
  cmd_bi_create_sample: { args: Empty; result: BiSample };
  cmd_bi_delete_dashboard: { args: { id: string }; result: null };
  cmd_bi_describe_source: { args: { source: BiSource }; result: BiSourceDescription };
  cmd_bi_export: { args: { input: BiExportInput }; result: BiExportResult };
  cmd_bi_get_dashboard: { args: { id: string }; result: BiDashboard | null };
  cmd_bi_list_dashboards: { args: Empty; result: BiDashboard[] };
  cmd_bi_query: { args: { input: BiQueryInput }; result: BiQueryResult };
  cmd_bi_update_dashboard: { args: { id: string; patch: BiDashboardPatch }; result: BiDashboard };
  cmd_carnet_add_carddav: { args: { input: CardDavInput; password: string }; result: AddressBook[] };
  cmd_carnet_collect: { args: { accountId: string; recipients: string[] }; result: null };
  cmd_carnet_complete: { args: { text: string; limit?: number }; result: RecipientSuggestion[] };
  cmd_carnet_create_book: { args: { name: string; accountId?: string }; result: AddressBook };
  cmd_carnet_delete_book: { args: { id: string }; result: null };
  cmd_carnet_delete_contact: { args: { id: string }; result: null };
  cmd_carnet_export_vcf: { args: { bookId?: string; ids?: string[]; version?: string }; result: string };
  cmd_carnet_import_vcf: { args: { bookId: string; text: string }; result: VcfImportReport };
  cmd_carnet_list_books: { args: Empty; result: AddressBook[] };
  cmd_carnet_list_contacts: { args: { bookId?: string }; result: Contact[] };
  cmd_carnet_rename_book: { args: { id: string; name: string }; result: AddressBook };
  cmd_carnet_save_contact: { args: { bookId: string; id?: string; input: ContactInput }; result: Contact };
  cmd_carnet_sync_book: { args: { id: string }; result: ContactSyncReport };
  cmd_celva_apply_edit: { args: { edit: SpreadsheetEdit }; result: null };
  cmd_celva_apply_structural_change: { args: { input: StructuralChangeInput }; result: StructuralChangeResult };
  cmd_celva_auto_snapshot: { args: { spreadsheetId: string }; result: SpreadsheetSnapshot | null };
  cmd_celva_create_from_template: {
    args: { templateId: string; spreadsheetName: string; requestId?: string };
    result: Spreadsheet;
  };
  cmd_celva_create_named_range: { args: { input: NamedRangeInput }; result: NamedRange };
  cmd_celva_create_sheet: {
    args: { spreadsheetId: string; name: string; orderIndex?: number; requestId?: string };
    result: Sheet;
  };
  cmd_celva_create_snapshot: {
    args: { input: SpreadsheetSnapshotInput; requestId?: string };
    result: SpreadsheetSnapshot;
  };
  cmd_celva_create_spreadsheet: { args: { input: SpreadsheetInput; requestId?: string }; result: Spreadsheet };
  cmd_celva_delete_cell: { args: { sheetId: string; row: number; col: number }; result: null };
  cmd_celva_delete_named_range: { args: { id: string }; result: null };
  cmd_celva_delete_sheet: { args: { sheetId: string; edit?: SpreadsheetEdit }; result: null };
  cmd_celva_delete_sheet_setting: { args: { sheetId: string; key: string }; result: null };
  cmd_celva_delete_snapshot: { args: { id: string }; result: null };
  cmd_celva_delete_spreadsheet: { args: { id: string }; result: null };
  cmd_celva_delete_spreadsheet_setting: { args: { spreadsheetId: string; key: string }; result: null };
  cmd_celva_duplicate_spreadsheet: { args: { id: string; name: string; requestId?: string }; result: Spreadsheet };
  cmd_celva_get_cell_metadata: { args: { sheetId: string; range?: CellRange }; result: CellFormat[] };
  cmd_celva_get_sheet_settings: { args: { sheetId: string }; result: SheetSetting[] };
  cmd_celva_get_spreadsheet: { args: { id: string }; result: OpenedSpreadsheet | null };
  cmd_celva_get_spreadsheet_settings: { args: { spreadsheetId: string }; result: SheetSetting[] };
  cmd_celva_list_cells: { args: { sheetId: string; range?: CellRange }; result: Cell[] };
  cmd_celva_list_named_ranges: { args: { spreadsheetId: string }; result: NamedRange[] };
  cmd_celva_list_sheets: { args: { spreadsheetId: string }; result: Sheet[] };
  cmd_celva_list_snapshots: { args: { spreadsheetId: string }; result: SpreadsheetSnapshot[] };
  cmd_celva_list_spreadsheets: { args: Empty; result: Spreadsheet[] };
  cmd_celva_list_templates: { args: Empty; result: TemplateSummary[] };
  cmd_celva_rename_sheet: { args: { sheetId: string; newName: string; edit?: SpreadsheetEdit }; result: Sheet };
  cmd_celva_rename_snapshot: { args: { id: string; label?: string }; result: null };
  cmd_celva_reorder_sheets: { args: { spreadsheetId: string; orderedSheetIds: string[] }; result: null };
  cmd_celva_resolve_named_range: { args: { spreadsheetId: string; name: string }; result: string | null };
  cmd_celva_restore_snapshot: { args: { snapshotId: string }; result: Spreadsheet };
  cmd_celva_set_active_sheet: { args: { spreadsheetId: string; sheetId: string }; result: null };
  cmd_celva_set_cell: { args: { sheetId: string; input: CellInput }; result: Cell | null };
  cmd_celva_set_cell_metadata: { args: { metadata: CellFormat }; result: null };
  cmd_celva_set_cells_batch: { args: { sheetId: string; cells: CellInput[] }; result: number };
  cmd_celva_set_sheet_color: { args: { sheetId: string; colorId?: number }; result: Sheet };
  cmd_celva_set_sheet_color_hex: { args: { sheetId: string; colorHex?: string }; result: Sheet };
  cmd_celva_set_sheet_dimensions: { args: { sheetId: string; rowCount: number; colCount: number }; result: Sheet };
  cmd_celva_set_sheet_setting: { args: { sheetId: string; key: string; valueJson: string }; result: null };
  cmd_celva_set_spreadsheet_setting: { args: { spreadsheetId: string; key: string; valueJson: string }; result: null };
  cmd_celva_snapshot_summaries: { args: Empty; result: SpreadsheetSnapshotSummary[] };
  cmd_celva_update_named_range: { args: { id: string; patch: NamedRangePatch }; result: NamedRange };
  cmd_celva_update_spreadsheet: { args: { id: string; patch: SpreadsheetPatch }; result: Spreadsheet };
  cmd_dayra_add_dav_account: { args: { input: DavAccountInput }; result: DavAccountAdded };
  cmd_dayra_add_subscription: { args: { input: SubscriptionInput }; result: Calendar };
  cmd_dayra_answer_invitation: { args: { id: string; answer: string; address?: string }; result: CalendarEvent };
  cmd_dayra_choose_dav_calendars: { args: { accountId: string; urls: string[] }; result: Calendar[] };
  cmd_dayra_create_event: { args: { input: EventInput; requestId?: string }; result: CalendarEvent };
  cmd_dayra_delete_event: { args: { id: string; scope: EditScope; occurrenceStartsAt?: number }; result: null };
  cmd_dayra_exclude_occurrence: { args: { id: string; occurrenceStartsAt: number }; result: CalendarEvent };
  cmd_dayra_export_ical: {
    args: { range?: EventRange; outputPath: string; includeTasks?: boolean };
    result: IcalExportReport;
  };
  cmd_dayra_get_event: { args: { id: string }; result: CalendarEvent | null };
  cmd_dayra_get_time_zone: { args: Empty; result: TimeZoneSetting };
  cmd_dayra_import_ical: { args: { inputPath: string }; result: IcalImportReport };
  cmd_dayra_list_calendars: { args: Empty; result: Calendar[] };
  cmd_dayra_list_colors: { args: Empty; result: EventColor[] };
  cmd_dayra_list_dav_accounts: { args: Empty; result: DavAccount[] };
  cmd_dayra_list_events: { args: { range: EventRange }; result: EventListing };
  cmd_dayra_list_remote_calendars: { args: { accountId: string }; result: RemoteCalendar[] };
  cmd_dayra_list_sync_conflicts: { args: Empty; result: SyncConflict[] };
  cmd_dayra_refresh_calendar: { args: { id: string }; result: RefreshReport };
  cmd_dayra_remove_calendar: { args: { id: string }; result: null };
  cmd_dayra_remove_dav_account: { args: { accountId: string }; result: null };
  cmd_dayra_search: { args: { query: string }; result: EventSearchHit[] };
  cmd_dayra_set_task_calendar: { args: { taskId: string; calendarId: string }; result: null };
  cmd_dayra_set_time_zone: { args: { zone?: string }; result: null };
  cmd_dayra_settle_conflict: { args: { id: string; keep: string }; result: null };
  cmd_dayra_sync_dav_account: { args: { accountId: string }; result: SyncReport };
  cmd_dayra_update_calendar: { args: { id: string; patch: CalendarPatch }; result: Calendar };
  cmd_dayra_update_event: {
    args: { id: string; patch: EventInput; scope: EditScope; occurrenceStartsAt?: number };
    result: CalendarEvent;
  };
  cmd_db_get_user: { args: { id: string }; result: UserRecord | null };
  cmd_db_health_check: { args: Empty; result: DbHealth };
  cmd_filra_add_index_root: { args: { path: string; crossMounts?: boolean }; result: IndexRoot };
  cmd_filra_apply_color_to_descendants: {
    args: { folderCanonicalPath: string; colorName: string; overrideExisting: boolean };
    result: ApplyColorResult;
  };
  cmd_filra_complete_first_launch: { args: { lruAutoIndexing: boolean }; result: null };
  cmd_filra_copy: {
    args: { sources: string[]; destination: string; answers?: ConflictAnswer[]; jobId?: string };
    result: TransferReport;
  };
  cmd_filra_count_descendants: { args: { folderCanonicalPath: string }; result: DescendantCounts };
  cmd_filra_create_folder: { args: { parentCanonicalPath: string; name: string }; result: FolderEntry };
  cmd_filra_delete_permanent: { args: { canonicalPath: string }; result: null };
  cmd_filra_delete_to_trash: { args: { canonicalPath: string }; result: null };
  cmd_filra_extract_pdf_text: { args: { canonicalPath: string }; result: string };
  cmd_filra_flat_view: {
    args: { rootPath: string; category: FileCategory; sortBy: FlatViewSortBy; sortDir: SortDir };
    result: FlatViewResult;
  };
  cmd_filra_folder_inherits: { args: { folderCanonicalPath: string }; result: boolean };
  cmd_filra_get_flat_view_columns: { args: Empty; result: string[] };
  cmd_filra_get_index_exclusions: { args: Empty; result: IndexExclusions };
  cmd_filra_index_status: { args: Empty; result: IndexStatus };
  cmd_filra_is_first_launch: { args: Empty; result: boolean };
  cmd_filra_list_cloud_folders: { args: Empty; result: DiskInfo[] };
  cmd_filra_list_disks: { args: Empty; result: DiskInfo[] };
  cmd_filra_list_folder_colors: { args: Empty; result: FolderColor[] };
  cmd_filra_list_index_roots: { args: Empty; result: IndexRoot[] };
  cmd_filra_list_trash: { args: Empty; result: TrashEntry[] };
  cmd_filra_move: {
    args: { sources: string[]; destination: string; answers?: ConflictAnswer[]; jobId?: string };
    result: TransferReport;
  };
  cmd_filra_open_in_os_explorer: { args: { path: string }; result: null };
  cmd_filra_pause_index_root: { args: { id: string; paused: boolean }; result: IndexRoot };
  cmd_filra_read_pdf: { args: { canonicalPath: string }; result: string };
  cmd_filra_remove_index_root: { args: { id: string }; result: null };
  cmd_filra_rename: { args: { canonicalPath: string; newName: string }; result: FolderEntry };
  cmd_filra_resolve_file_id: { args: { canonicalPath: string }; result: string | null };
  cmd_filra_resolve_folder_color: { args: { folderCanonicalPath: string }; result: FolderColor | null };
  cmd_filra_resolve_folder_colors: { args: { folderCanonicalPaths: string[] }; result: (FolderColor | null)[] };
  cmd_filra_resolve_folder_id: { args: { canonicalPath: string }; result: string | null };
  cmd_filra_resolve_or_index_folder: { args: { canonicalPath: string }; result: string };
  cmd_filra_restore_from_trash: { args: { id: string }; result: string };
  cmd_filra_scan_folder: { args: { path: string }; result: ScanResult };
  cmd_filra_search: {
    args: { query: string; scope: SearchScope; limit?: number; channel?: string };
    result: SearchItem[];
  };
  cmd_filra_set_flat_view_columns: { args: { columns: string[] }; result: null };
  cmd_filra_set_folder_color: { args: { folderCanonicalPath: string; colorName?: string }; result: null };
  cmd_filra_set_folder_inherit: { args: { folderCanonicalPath: string; inherit: boolean }; result: null };
  cmd_filra_set_index_exclusions: { args: { exclusions: IndexExclusions }; result: null };
  cmd_filra_stop_watch: { args: Empty; result: null };
  cmd_filra_suggested_index_roots: { args: Empty; result: SuggestedRoot[] };
  cmd_filra_transfer_cancel: { args: { jobId: string }; result: boolean };
  cmd_filra_transfer_conflicts: { args: { sources: string[]; destination: string }; result: TransferConflict[] };
  cmd_filra_undo_trash: { args: { canonicalPath: string }; result: string };
  cmd_filra_unlock_pdf: { args: { data?: string; upload?: string }; result: string };
  cmd_filra_watch_folder: { args: { path: string }; result: null };
  cmd_filra_write_chosen_file: { args: { path: string; data?: string; upload?: string }; result: null };
  cmd_fs_grant: { args: { path: string }; result: null };
  cmd_help_open: { args: { page?: string; anchor?: string }; result: null };
  cmd_lineage_list: { args: { kind: string }; result: LineageEntry[] };
  cmd_lineage_record: { args: { kind: string; documentId: string; originId: string; audience: string }; result: null };
  cmd_mcp_new_token: { args: Empty; result: McpStatus | null };
  cmd_mcp_respond: { args: { id: number; text: string; isError: boolean }; result: null };
  cmd_mcp_start: { args: { tools: unknown[] }; result: McpStatus };
  cmd_mcp_status: { args: Empty; result: McpStatus | null };
  cmd_mcp_stop: { args: Empty; result: null };
  cmd_mindro_chat: { args: { input: MindroChatInput }; result: ChatReply };
  cmd_mindro_chat_send: { args: { input: ChatSendInput; streamId: string }; result: ChatSendReply };
  cmd_mindro_chat_stop: { args: { streamId: string }; result: null };
  cmd_mindro_clear_audit_log: { args: Empty; result: number };
  cmd_mindro_delete_api_key: { args: { provider: string }; result: null };
  cmd_mindro_delete_conversation: { args: { id: string }; result: null };
  cmd_mindro_get_conversation: { args: { id: string }; result: Conversation };
  cmd_mindro_get_settings: { args: Empty; result: MindroSettings };
  cmd_mindro_has_api_key: { args: { provider: string }; result: boolean };
  cmd_mindro_list_audit_log: { args: { limit?: number }; result: AuditRecord[] };
  cmd_mindro_list_conversations: { args: Empty; result: ConversationSummary[] };
  cmd_mindro_list_local_models: { args: { baseUrl?: string }; result: string[] };
  cmd_mindro_rename_conversation: { args: { id: string; title: string }; result: ConversationSummary };
  cmd_mindro_run_task: { args: { input: MindroTaskInput }; result: TaskReply };
  cmd_mindro_search_conversations: { args: { query: string }; result: ConversationHit[] };
  cmd_mindro_set_api_key: { args: { provider: string; apiKey: string }; result: null };
  cmd_mindro_set_settings: { args: { input: MindroSettingsInput }; result: MindroSettings };
  cmd_nuvra_add_alias: { args: { noteId: string; alias: string }; result: NoteAlias };
  cmd_nuvra_add_tag: { args: { noteId: string; tag: string }; result: NoteTag };
  cmd_nuvra_count_title_links: { args: { id: string }; result: TitleLinkCount };
  cmd_nuvra_create_bridge: { args: { input: BridgeInput }; result: NoteBridge };
  cmd_nuvra_create_from_template: {
    args: { templateId: string; title: string; date: string; time: string };
    result: Note;
  };
  cmd_nuvra_create_note: { args: { input: NoteInput; requestId?: string }; result: Note };
  cmd_nuvra_delete_bridge: { args: { id: string }; result: null };
  cmd_nuvra_delete_note: { args: { id: string }; result: null };
  cmd_nuvra_export_folder: { args: { path: string; layout?: string }; result: NoteExportReport };
  cmd_nuvra_get_attachment: { args: { noteId: string; name: string }; result: NoteAttachmentData };
  cmd_nuvra_get_note: { args: { id: string }; result: Note | null };
  cmd_nuvra_import_folder: { args: { path: string }; result: NoteImportReport };
  cmd_nuvra_list_aliases_for_note: { args: { noteId: string }; result: NoteAlias[] };
  cmd_nuvra_list_all_links: { args: Empty; result: LinkEdge[] };
  cmd_nuvra_list_all_note_tags: { args: Empty; result: string[][] };
  cmd_nuvra_list_all_tags: { args: Empty; result: string[] };
  cmd_nuvra_list_attachments: { args: { noteId: string }; result: NoteAttachment[] };
  cmd_nuvra_list_backlinks: { args: { noteId: string }; result: Backlink[] };
  cmd_nuvra_list_bridges_for_artefact: { args: { artefactKind: string; artefactRef: string }; result: NoteBridge[] };
  cmd_nuvra_list_bridges_for_note: { args: { noteId: string }; result: NoteBridge[] };
  cmd_nuvra_list_neighbors: { args: { noteId: string; maxDepth?: number }; result: NoteNeighbor[] };
  cmd_nuvra_list_note_heads: { args: { filterDeleted?: boolean; limit?: number; offset?: number }; result: NoteHead[] };
  cmd_nuvra_list_notes: { args: { filterDeleted?: boolean }; result: Note[] };
  cmd_nuvra_list_notes_linking_artefact: { args: { artefactKind: string; artefactRef: string }; result: BridgedNote[] };
  cmd_nuvra_list_notes_without_text: { args: Empty; result: string[] };
  cmd_nuvra_list_tags_for_note: { args: { noteId: string }; result: NoteTag[] };
  cmd_nuvra_list_templates: { args: { folder: string }; result: NoteHead[] };
  cmd_nuvra_open_daily_note: { args: { input: DailyNoteInput }; result: DailyNote };
  cmd_nuvra_remove_alias: { args: { noteId: string; alias: string }; result: null };
  cmd_nuvra_remove_tag: { args: { noteId: string; tag: string }; result: null };
  cmd_nuvra_rename_note: { args: { id: string; title: string; rewriteLinks: boolean }; result: NoteRename };
  cmd_nuvra_resolve_link: { args: { sourceId: string; target: string }; result: string | null };
  cmd_nuvra_restore_note: { args: { id: string }; result: Note };
  cmd_nuvra_search_notes: { args: { query: string; limit?: number }; result: NoteSearchHit[] };
  cmd_nuvra_set_note_text: { args: { id: string; contentMd: string; contentText: string }; result: boolean };
  cmd_nuvra_set_pinned: { args: { id: string; pinned: boolean }; result: Note };
  cmd_nuvra_update_note: { args: { id: string; patch: NotePatch }; result: Note };
  cmd_pdf_signature_delete: { args: { id: string }; result: null };
  cmd_pdf_signature_save: { args: { input: SignatureInput; requestId?: string }; result: SavedSignature };
  cmd_pdf_signatures_list: { args: Empty; result: SavedSignature[] };
  cmd_plan_action_add_source: { args: { source: ActionSource }; result: null };
  cmd_plan_action_add_tag: { args: { actionId: string; tag: string }; result: null };
  cmd_plan_action_count_by_source_paths: {
    args: { sourceType: string; canonicalPaths: string[] };
    result: Record<string, number>;
  };
  cmd_plan_action_count_by_sources: {
    args: { sourceType: string; sourceIds: string[] };
    result: Record<string, number>;
  };
  cmd_plan_action_create_action: { args: { input: ActionInput; requestId?: string }; result: Action };
  cmd_plan_action_delete_action: { args: { id: string }; result: null };
  cmd_plan_action_get_stats: { args: Empty; result: ActionStats };
  cmd_plan_action_list_actions: { args: { request: ListActionsRequest }; result: ActionPage };
  cmd_plan_action_list_actions_by_source: { args: { sourceType: string; sourceId: string }; result: Action[] };
  cmd_plan_action_list_all_tags: { args: Empty; result: string[] };
  cmd_plan_action_list_sources_for_action: { args: { actionId: string }; result: ActionSource[] };
  cmd_plan_action_list_sources_for_actions: { args: { actionIds: string[] }; result: Record<string, ActionSource[]> };
  cmd_plan_action_list_tags_for_action: { args: { actionId: string }; result: string[] };
  cmd_plan_action_list_trash: { args: Empty; result: TrashedAction[] };
  cmd_plan_action_mark_source_removed: {
    args: { actionId: string; sourceType: string; sourceId: string };
    result: null;
  };
  cmd_plan_action_purge_action: { args: { id: string }; result: null };
  cmd_plan_action_read_action: { args: { id: string }; result: Action };
  cmd_plan_action_read_project_metadata: { args: { actionId: string }; result: ProjectMetadata | null };
  cmd_plan_action_remove_source: { args: { actionId: string; sourceType: string; sourceId: string }; result: null };
  cmd_plan_action_remove_tag: { args: { actionId: string; tag: string }; result: null };
  cmd_plan_action_restore_action: { args: { id: string }; result: Action };
  cmd_plan_action_update_action: { args: { id: string; patch: ActionPatch }; result: Action };
  cmd_plan_action_upsert_project_metadata: { args: { metadata: ProjectMetadata }; result: null };
  cmd_postel_answer: { args: { id: number; mode: string }; result: OutgoingMail };
  cmd_postel_check_account: { args: { id: string }; result: MailSettingsCheck };
  cmd_postel_close_session: { args: { id?: string }; result: null };
  cmd_postel_delete: { args: { ids: number[] }; result: null };
  cmd_postel_delete_account: { args: { id: string }; result: null };
  cmd_postel_export_mbox: { args: { folderId: string; path: string }; result: MailTransferReport };
  cmd_postel_fetch: { args: { id: string; limit?: number }; result: MailSummary[] };
  cmd_postel_fetch_body: { args: { id: string; uid: number }; result: MailBody };
  cmd_postel_get_attachment: {
    args: { id: number; index: number };
    result: OpaqueResults["cmd_postel_get_attachment"];
  };
  cmd_postel_get_signature: { args: { id: string }; result: MailSignature };
  cmd_postel_import_mbox: {
    args: { path: string; folderId?: string; accountId?: string; newFolder?: string };
    result: MailTransferReport;
  };
  cmd_postel_keep_bodies: { args: { folderId: string; limit?: number }; result: number };
  cmd_postel_list_accounts: { args: Empty; result: PostelAccount[] };
  cmd_postel_list_folders: { args: { id: string; refresh?: boolean }; result: MailFolder[] };
  cmd_postel_list_messages: { args: { folderId: string; before?: number; limit?: number }; result: MailItem[] };
  cmd_postel_message_source: { args: { id: number }; result: MailSource };
  cmd_postel_move: { args: { ids: number[]; folderId: string }; result: null };
  cmd_postel_oauth_cancel: { args: { flow: string }; result: null };
  cmd_postel_oauth_finish: {
    args: { flow: string; input: PostelAccountInput; accountId?: string };
    result: PostelAccount;
  };
  cmd_postel_oauth_open: { args: { flow: string }; result: null };
  cmd_postel_oauth_providers: { args: Empty; result: OauthProviderInfo[] };
  cmd_postel_oauth_start: {
    args: { provider: string; email: string; issuer?: string; clientId?: string; scope?: string; accountId?: string };
    result: OauthStart;
  };
  cmd_postel_open_draft: { args: { id: number }; result: OutgoingMail };
  cmd_postel_open_message: { args: { id: number }; result: MailMessage };
  cmd_postel_save_account: { args: { input: PostelAccountInput; password: string }; result: PostelAccount };
  cmd_postel_save_draft: { args: { id: string; mail: OutgoingMail }; result: OpaqueResults["cmd_postel_save_draft"] };
  cmd_postel_search: { args: { id: string; text: string; folderId?: string }; result: MailItem[] };
  cmd_postel_search_reach: { args: { id: string; folderId?: string }; result: MailSearchReach };
  cmd_postel_search_server: { args: { folderId: string; text: string }; result: MailItem[] };
  cmd_postel_send: { args: { id: string; to: string; subject: string; body: string }; result: null };
  cmd_postel_send_message: { args: { id: string; mail: OutgoingMail }; result: MailSendReport };
  cmd_postel_set_flags: { args: { ids: number[]; add: number; remove: number }; result: boolean };
  cmd_postel_set_signature: { args: { id: string; signature: MailSignature }; result: MailSignature };
  cmd_postel_sync_folder: { args: { folderId: string }; result: MailSyncReport };
  cmd_postel_test: { args: { id: string }; result: null };
  cmd_postel_update_account: {
    args: { id: string; input: PostelAccountInput; password?: string };
    result: PostelAccount;
  };
  cmd_scribo_create_document: { args: { input: DocumentInput; requestId?: string }; result: ScriboDocument };
  cmd_scribo_create_entity: { args: { input: EntityInput }; result: Entity };
  cmd_scribo_create_fact: { args: { input: EntityFactInput }; result: EntityFact };
  cmd_scribo_create_narrative_time: { args: { input: NarrativeTimeInput }; result: NarrativeTime };
  cmd_scribo_create_snapshot: { args: { input: DocumentSnapshotInput }; result: DocumentSnapshot };
  cmd_scribo_delete_document: { args: { id: string }; result: null };
  cmd_scribo_delete_entity: { args: { id: string }; result: null };
  cmd_scribo_delete_fact: { args: { id: string }; result: null };
  cmd_scribo_delete_narrative_time: { args: { id: string }; result: null };
  cmd_scribo_delete_snapshot: { args: { id: string }; result: null };
  cmd_scribo_detect_contradictions: { args: { documentId: string }; result: ContradictionFinding[] };
  cmd_scribo_get_document: { args: { id: string }; result: ScriboDocument | null };
  cmd_scribo_get_entity: { args: { id: string }; result: Entity | null };
  cmd_scribo_get_snapshot: { args: { snapshotId: string }; result: DocumentSnapshot };
  cmd_scribo_list_active_profiles: { args: { documentId: string }; result: WritingProfile[] };
  cmd_scribo_list_document_heads: { args: { filterDeleted?: boolean }; result: ScriboDocument[] };
  cmd_scribo_list_documents: { args: { filterDeleted?: boolean }; result: ScriboDocument[] };
  cmd_scribo_list_entities: {
    args: { filterDocId?: string; filterType?: string; includeDeleted?: boolean };
    result: Entity[];
  };
  cmd_scribo_list_facts_by_document: { args: { documentId: string; includeDeleted?: boolean }; result: EntityFact[] };
  cmd_scribo_list_facts_by_entity: { args: { entityId: string; includeDeleted?: boolean }; result: EntityFact[] };
  cmd_scribo_list_mentions_by_document: { args: { documentId: string }; result: MentionWithEntity[] };
  cmd_scribo_list_mentions_by_entity: { args: { entityId: string }; result: MentionWithDocument[] };
  cmd_scribo_list_narrative_times: { args: { documentId: string; includeDeleted?: boolean }; result: NarrativeTime[] };
  cmd_scribo_list_snapshots: { args: { documentId: string }; result: DocumentSnapshot[] };
  cmd_scribo_reindex_mentions: { args: { documentId: string; mentions: MentionInput[] }; result: Mention[] };
  cmd_scribo_rename_snapshot: { args: { id: string; label?: string }; result: null };
  cmd_scribo_restore_document: { args: { id: string }; result: ScriboDocument };
  cmd_scribo_restore_entity: { args: { id: string }; result: Entity };
  cmd_scribo_restore_snapshot: { args: { snapshotId: string }; result: ScriboDocument };
  cmd_scribo_search_documents: { args: { query: string }; result: ScriboDocument[] };
  cmd_scribo_set_active_profiles: {
    args: { documentId: string; profiles: WritingProfile[] };
    result: WritingProfile[];
  };
  cmd_scribo_snapshot_summaries: { args: Empty; result: DocumentSnapshotSummary[] };
  cmd_scribo_update_document: { args: { id: string; patch: DocumentPatch }; result: ScriboDocument };
  cmd_scribo_update_entity: { args: { id: string; patch: EntityPatch }; result: Entity };
  cmd_scribo_update_fact: { args: { id: string; patch: EntityFactPatch }; result: EntityFact };
  cmd_scribo_update_narrative_time: { args: { id: string; patch: NarrativeTimePatch }; result: NarrativeTime };
  cmd_search_all: {
    args: { query: string; limit?: number; kinds?: string[]; channel?: string };
    result: SearchAllResult;
  };
  cmd_slidra_auto_deck_snapshot: { args: { deckId: string }; result: DeckSnapshot | null };
  cmd_slidra_create_deck: { args: { input: DeckInput; requestId?: string }; result: Deck };
  cmd_slidra_create_deck_snapshot: { args: { input: DeckSnapshotInput }; result: DeckSnapshot };
  cmd_slidra_deck_snapshot_summaries: { args: Empty; result: DeckSnapshotSummary[] };
  cmd_slidra_delete_deck: { args: { id: string }; result: null };
  cmd_slidra_delete_deck_snapshot: { args: { id: string }; result: null };
  cmd_slidra_delete_slide_overlay: { args: { documentId: string; slideIndex: number }; result: null };
  cmd_slidra_get_deck: { args: { id: string }; result: Deck | null };
  cmd_slidra_list_deck_snapshots: { args: { deckId: string }; result: DeckSnapshot[] };
  cmd_slidra_list_decks: { args: Empty; result: DeckSummary[] };
  cmd_slidra_list_slide_overlays: { args: { documentId: string }; result: SlideOverlay[] };
  cmd_slidra_load_settings: { args: { documentId: string }; result: OverlaySettings | null };
  cmd_slidra_rename_deck_snapshot: { args: { id: string; label?: string }; result: null };
  cmd_slidra_restore_deck_snapshot: { args: { snapshotId: string }; result: Deck };
  cmd_slidra_save_settings: { args: { input: OverlaySettingsInput }; result: OverlaySettings };
  cmd_slidra_update_deck: { args: { id: string; patch: DeckPatch }; result: Deck };
  cmd_slidra_upsert_slide_overlay: { args: { input: SlideOverlayInput }; result: SlideOverlay };
  cmd_storage_cleanup_residuals: { args: Empty; result: number };
  cmd_storage_get_diagnostics: { args: Empty; result: StorageDiagnostics };
  cmd_storage_get_info: { args: Empty; result: StorageInfo };
  cmd_storage_relocate: { args: { newPath: string }; result: null };
  cmd_storage_reset_pointer_to_default: { args: Empty; result: null };
  cmd_storage_set_pointer: { args: { newPath: string }; result: null };
  cmd_sync_cell_conflicts: { args: { spreadsheetId: string }; result: SyncCellConflict[] };
  cmd_sync_configure: { args: { target: SyncTargetInput; password?: string }; result: SyncStatusView };
  cmd_sync_conflicts: { args: Empty; result: SyncConflictView[] };
  cmd_sync_disable: { args: Empty; result: SyncStatusView };
  cmd_sync_join: {
    args: { target: SyncTargetInput; password?: string; secret: string; recoveryPhrase: boolean };
    result: SyncJoinResult;
  };
  cmd_sync_now: { args: Empty; result: SyncStatusView };
  cmd_sync_resolve_conflict: { args: { id: string }; result: null };
  cmd_sync_status: { args: Empty; result: SyncStatusView };
  cmd_sync_test: { args: { target: SyncTargetInput; password?: string }; result: SyncConnectionTest };
}

export type CommandName = keyof Commands;
export type ArgsOf<N extends CommandName> = Commands[N]["args"];
export type ResultOf<N extends CommandName> = Commands[N]["result"];
