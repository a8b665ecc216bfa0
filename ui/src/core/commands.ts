// Every core command the interface calls, declared once: its name, the keys of its arguments
// (required or optional) and the types of its arguments and result. The client reads the types;
// a test compares the keys with the core's own command table.

import type {
  OverlaySettings,
  SlideOverlay,
  AutoBackupCreated,
  ArtefactKind,
  Backlink,
  BridgedNote,
  BridgeInput,
  ContradictionFinding,
  Entity,
  EntityFact,
  EntityFactInput,
  EntityFactPatch,
  EntityInput,
  Mention,
  MentionInput,
  NarrativeTime,
  NarrativeTimeInput,
  NarrativeTimePatch,
  BackupCreated,
  BackupInspection,
  CreateUserResult,
  DocumentInput,
  DocumentPatch,
  DocumentSnapshot,
  DocumentSnapshotInput,
  Note,
  NoteAlias,
  NoteAttachment,
  NoteAttachmentData,
  NoteBridge,
  NoteExportReport,
  NoteHead,
  NoteImportReport,
  NoteRename,
  ExportLayout,
  LinkEdge,
  TitleLinkCount,
  NoteInput,
  NoteNeighbor,
  NotePatch,
  NoteSearchHit,
  NoteTag,
  ScriboDocument,
  DocumentSnapshotSummary,
  SpreadsheetSnapshotSummary,
  DeckSnapshotSummary,
  StorageInfo,
  UserProfile,
  WritingProfile,
} from "./records";
import type {
  Action,
  ActionInput,
  ActionPage,
  ActionPatch,
  ActionSource,
  ActionStats,
  ListActionsRequest,
  ProjectMetadata,
} from "./records";
import type {
  CalendarEvent,
  EditScope,
  EventColor,
  EventInput,
  EventListing,
  EventRange,
  EventSearchHit,
  IcalExportReport,
  IcalImportReport,
} from "./records";
import type {
  Cell,
  CellInput,
  Sheet,
  Spreadsheet,
  SpreadsheetEdit,
  StructuralChangeInput,
  StructuralChangeResult,
  TemplateSummary,
} from "./records";
import type { CellFormat, NamedRange, SheetSetting, SpreadsheetSnapshot } from "./records";

import type {
  ApplyColorResult,
  DescendantCounts,
  DiskInfo,
  FileCategory,
  FlatViewResult,
  FolderColor,
  FolderEntry,
  SavedSignature,
  ScanResult,
  SearchItem,
  IndexStatus,
  ConflictAnswer,
  TransferConflict,
  TransferReport,
  TrashEntry,
  SearchScope,
  SignatureInput,
} from "./records";
import type {
  MailBody,
  MailFolder,
  MailItem,
  MailMessage,
  MailSendReport,
  MailSettingsCheck,
  MailSummary,
  MailSyncReport,
  OutgoingMail,
  PostelAccount,
  PostelAccountInput,
} from "./records";
import type {
  AiLevel,
  AuditRecord,
  ChatMessage,
  ChatReply,
  ChatSendInput,
  ChatSendReply,
  Conversation,
  ConversationHit,
  ConversationSummary,
  MindroSettings,
} from "./records";
import type { McpStatus, MindroTaskInput, TaskReply } from "./records";
import type { Deck, DeckSnapshot, DeckSummary } from "./records";
import type {
  BiDashboard,
  BiExportInput,
  BiExportResult,
  BiQueryInput,
  BiQueryResult,
  BiSample,
  BiSource,
  BiSourceDescription,
} from "./records";

type Empty = Record<never, never>;

/** Per argument key: "arg" when the core requires it, "opt" when it may be left out. */
export type ArgShape<A> = { readonly [K in keyof Required<A>]-?: undefined extends A[K] ? "opt" : "arg" };

export interface Command<A, R> {
  readonly args: ArgShape<A>;
  /** Carries the types only; never set. */
  readonly types?: (a: A) => R;
}

function command<A extends object, R>(args: ArgShape<A>): Command<A, R> {
  return { args };
}

export const commands = {
  // accounts
  cmd_auth_is_first_launch: command<Empty, boolean>({}),
  cmd_auth_is_authenticated: command<Empty, boolean>({}),
  cmd_auth_create_user: command<{ email: string; displayName: string; password: string }, CreateUserResult>({
    email: "arg",
    displayName: "arg",
    password: "arg",
  }),
  cmd_auth_login: command<{ email: string; password: string }, UserProfile>({ email: "arg", password: "arg" }),
  cmd_auth_logout: command<Empty, null>({}),
  cmd_auth_get_profile: command<Empty, UserProfile>({}),
  cmd_auth_update_profile: command<{ displayName?: string; email?: string }, UserProfile>({
    displayName: "opt",
    email: "opt",
  }),
  cmd_auth_restore_with_recovery: command<{ recoveryPhrase: string; newPassword: string }, UserProfile>({
    recoveryPhrase: "arg",
    newPassword: "arg",
  }),
  cmd_auth_change_password: command<{ oldPassword: string; newPassword: string }, null>({
    oldPassword: "arg",
    newPassword: "arg",
  }),

  // backups
  cmd_backup_create: command<{ destPath: string }, BackupCreated>({ destPath: "arg" }),
  cmd_backup_inspect: command<{ path: string }, BackupInspection>({ path: "arg" }),
  cmd_backup_auto: command<{ dir: string; keep: number }, AutoBackupCreated>({ dir: "arg", keep: "arg" }),
  cmd_backup_restore: command<{ path: string; secret: string; useRecovery: boolean }, UserProfile>({
    path: "arg",
    secret: "arg",
    useRecovery: "arg",
  }),
  cmd_storage_get_info: command<Empty, StorageInfo>({}),
  cmd_storage_relocate: command<{ newPath: string }, null>({ newPath: "arg" }),
  cmd_storage_set_pointer: command<{ newPath: string }, null>({ newPath: "arg" }),
  cmd_storage_reset_pointer_to_default: command<Empty, null>({}),
  cmd_storage_cleanup_residuals: command<Empty, number>({}),
  cmd_storage_get_diagnostics: command<
    Empty,
    {
      dataDir: string;
      dbSizeBytes: number;
      dbWalSizeBytes: number;
      dbShmSizeBytes: number;
      dbTotalBytes: number;
      authDirExists: boolean;
    }
  >({}),
  cmd_db_health_check: command<Empty, { schema_version: number; latest_schema_version: number; ok: boolean }>({}),

  // application
  cmd_help_open: command<{ page?: string; anchor?: string }, null>({ page: "opt", anchor: "opt" }),
  cmd_app_print: command<Empty, null>({}),
  cmd_app_print_to_pdf: command<
    { page: { widthMm: number; heightMm: number; topMm: number; rightMm: number; bottomMm: number; leftMm: number } },
    string
  >({ page: "arg" }),
  cmd_app_set_spell_language: command<{ lang: "fr" | "en" }, null>({ lang: "arg" }),
  cmd_app_ready_to_quit: command<Empty, null>({}),
  cmd_app_quit: command<Empty, null>({}),
  cmd_lineage_record: command<{ kind: string; documentId: string; originId: string; audience: string }, null>({
    kind: "arg",
    documentId: "arg",
    originId: "arg",
    audience: "arg",
  }),
  cmd_lineage_list: command<
    { kind: string },
    { document_id: string; origin_id: string; audience: string; created_at: number }[]
  >({
    kind: "arg",
  }),
  cmd_app_take_opened_files: command<Empty, { paths: string[]; refused: string[] }>({}),
  cmd_app_open_external: command<
    { link: { kind: "mail"; subject: string; body: string } | { kind: "site"; path: string } },
    null
  >({ link: "arg" }),
  cmd_app_log_dir: command<Empty, string>({}),
  cmd_app_portable_dir: command<Empty, string | null>({}),

  // notes
  cmd_nuvra_list_notes: command<{ filterDeleted?: boolean }, Note[]>({ filterDeleted: "opt" }),
  cmd_nuvra_list_note_heads: command<{ filterDeleted?: boolean; limit?: number; offset?: number }, NoteHead[]>({
    filterDeleted: "opt",
    limit: "opt",
    offset: "opt",
  }),
  cmd_nuvra_create_note: command<{ input: NoteInput; requestId?: string }, Note>({ input: "arg", requestId: "opt" }),
  cmd_nuvra_get_note: command<{ id: string }, Note>({ id: "arg" }),
  cmd_nuvra_update_note: command<{ id: string; patch: NotePatch }, Note>({ id: "arg", patch: "arg" }),
  cmd_nuvra_delete_note: command<{ id: string }, null>({ id: "arg" }),
  cmd_nuvra_restore_note: command<{ id: string }, Note>({ id: "arg" }),
  cmd_nuvra_set_pinned: command<{ id: string; pinned: boolean }, Note>({ id: "arg", pinned: "arg" }),
  cmd_nuvra_list_notes_without_text: command<Empty, string[]>({}),
  cmd_nuvra_set_note_text: command<{ id: string; contentMd: string; contentText: string }, boolean>({
    id: "arg",
    contentMd: "arg",
    contentText: "arg",
  }),
  cmd_nuvra_list_backlinks: command<{ noteId: string }, Backlink[]>({ noteId: "arg" }),
  cmd_nuvra_list_neighbors: command<{ noteId: string; maxDepth?: number }, NoteNeighbor[]>({
    noteId: "arg",
    maxDepth: "opt",
  }),
  cmd_nuvra_add_tag: command<{ noteId: string; tag: string }, NoteTag>({ noteId: "arg", tag: "arg" }),
  cmd_nuvra_remove_tag: command<{ noteId: string; tag: string }, null>({ noteId: "arg", tag: "arg" }),
  cmd_nuvra_list_tags_for_note: command<{ noteId: string }, NoteTag[]>({ noteId: "arg" }),
  cmd_nuvra_list_all_tags: command<Empty, string[]>({}),
  cmd_nuvra_add_alias: command<{ noteId: string; alias: string }, NoteAlias>({ noteId: "arg", alias: "arg" }),
  cmd_nuvra_remove_alias: command<{ noteId: string; alias: string }, null>({ noteId: "arg", alias: "arg" }),
  cmd_nuvra_list_aliases_for_note: command<{ noteId: string }, NoteAlias[]>({ noteId: "arg" }),
  cmd_nuvra_create_bridge: command<{ input: BridgeInput }, NoteBridge>({ input: "arg" }),
  cmd_nuvra_delete_bridge: command<{ id: string }, null>({ id: "arg" }),
  cmd_nuvra_list_bridges_for_note: command<{ noteId: string }, NoteBridge[]>({ noteId: "arg" }),
  cmd_nuvra_list_bridges_for_artefact: command<{ artefactKind: ArtefactKind; artefactRef: string }, NoteBridge[]>({
    artefactKind: "arg",
    artefactRef: "arg",
  }),
  cmd_nuvra_list_notes_linking_artefact: command<{ artefactKind: ArtefactKind; artefactRef: string }, BridgedNote[]>({
    artefactKind: "arg",
    artefactRef: "arg",
  }),
  cmd_nuvra_search_notes: command<{ query: string; limit?: number }, NoteSearchHit[]>({
    query: "arg",
    limit: "opt",
  }),
  cmd_nuvra_list_all_links: command<Empty, LinkEdge[]>({}),
  cmd_nuvra_resolve_link: command<{ sourceId: string; target: string }, string | null>({
    sourceId: "arg",
    target: "arg",
  }),
  cmd_nuvra_import_folder: command<{ path: string }, NoteImportReport>({ path: "arg" }),
  cmd_nuvra_export_folder: command<{ path: string; layout?: ExportLayout }, NoteExportReport>({
    path: "arg",
    layout: "opt",
  }),
  cmd_nuvra_count_title_links: command<{ id: string }, TitleLinkCount>({ id: "arg" }),
  cmd_nuvra_rename_note: command<{ id: string; title: string; rewriteLinks: boolean }, NoteRename>({
    id: "arg",
    title: "arg",
    rewriteLinks: "arg",
  }),
  cmd_nuvra_list_attachments: command<{ noteId: string }, NoteAttachment[]>({ noteId: "arg" }),
  cmd_nuvra_get_attachment: command<{ noteId: string; name: string }, NoteAttachmentData>({
    noteId: "arg",
    name: "arg",
  }),

  // documents
  cmd_scribo_list_document_heads: command<{ filterDeleted?: boolean }, ScriboDocument[]>({ filterDeleted: "opt" }),
  cmd_scribo_get_document: command<{ id: string }, ScriboDocument>({ id: "arg" }),
  cmd_scribo_create_document: command<{ input: DocumentInput; requestId?: string }, ScriboDocument>({
    input: "arg",
    requestId: "opt",
  }),
  cmd_scribo_update_document: command<{ id: string; patch: DocumentPatch }, ScriboDocument>({
    id: "arg",
    patch: "arg",
  }),
  cmd_scribo_delete_document: command<{ id: string }, null>({ id: "arg" }),
  cmd_scribo_restore_document: command<{ id: string }, ScriboDocument>({ id: "arg" }),
  cmd_scribo_search_documents: command<{ query: string }, ScriboDocument[]>({ query: "arg" }),
  cmd_scribo_create_snapshot: command<{ input: DocumentSnapshotInput }, DocumentSnapshot>({ input: "arg" }),
  cmd_scribo_list_snapshots: command<{ documentId: string }, DocumentSnapshot[]>({ documentId: "arg" }),
  cmd_scribo_restore_snapshot: command<{ snapshotId: string }, ScriboDocument>({ snapshotId: "arg" }),
  cmd_scribo_rename_snapshot: command<{ id: string; label?: string }, null>({ id: "arg", label: "opt" }),
  cmd_scribo_delete_snapshot: command<{ id: string }, null>({ id: "arg" }),
  cmd_scribo_snapshot_summaries: command<Empty, DocumentSnapshotSummary[]>({}),

  cmd_scribo_list_active_profiles: command<{ documentId: string }, WritingProfile[]>({ documentId: "arg" }),
  cmd_scribo_set_active_profiles: command<{ documentId: string; profiles: WritingProfile[] }, WritingProfile[]>({
    documentId: "arg",
    profiles: "arg",
  }),

  // story bible
  cmd_scribo_list_entities: command<{ filterDocId?: string; filterType?: string; includeDeleted?: boolean }, Entity[]>({
    filterDocId: "opt",
    filterType: "opt",
    includeDeleted: "opt",
  }),
  cmd_scribo_create_entity: command<{ input: EntityInput }, Entity>({ input: "arg" }),
  cmd_scribo_delete_entity: command<{ id: string }, null>({ id: "arg" }),
  cmd_scribo_restore_entity: command<{ id: string }, Entity>({ id: "arg" }),
  cmd_scribo_get_entity: command<{ id: string }, Entity | null>({ id: "arg" }),
  cmd_scribo_update_entity: command<
    { id: string; patch: { name?: string; description?: string | null; color_id?: number | null } },
    Entity
  >({ id: "arg", patch: "arg" }),
  cmd_scribo_list_facts_by_entity: command<{ entityId: string; includeDeleted?: boolean }, EntityFact[]>({
    entityId: "arg",
    includeDeleted: "opt",
  }),
  cmd_scribo_list_mentions_by_entity: command<{ entityId: string }, (Mention & { document_title: string })[]>({
    entityId: "arg",
  }),
  cmd_scribo_create_narrative_time: command<{ input: NarrativeTimeInput }, NarrativeTime>({ input: "arg" }),
  cmd_scribo_list_narrative_times: command<{ documentId: string; includeDeleted?: boolean }, NarrativeTime[]>({
    documentId: "arg",
    includeDeleted: "opt",
  }),
  cmd_scribo_update_narrative_time: command<{ id: string; patch: NarrativeTimePatch }, NarrativeTime>({
    id: "arg",
    patch: "arg",
  }),
  cmd_scribo_delete_narrative_time: command<{ id: string }, null>({ id: "arg" }),
  cmd_scribo_create_fact: command<{ input: EntityFactInput }, EntityFact>({ input: "arg" }),
  cmd_scribo_list_facts_by_document: command<{ documentId: string; includeDeleted?: boolean }, EntityFact[]>({
    documentId: "arg",
    includeDeleted: "opt",
  }),
  cmd_scribo_update_fact: command<{ id: string; patch: EntityFactPatch }, EntityFact>({ id: "arg", patch: "arg" }),
  cmd_scribo_delete_fact: command<{ id: string }, null>({ id: "arg" }),
  cmd_scribo_list_mentions_by_document: command<{ documentId: string }, Mention[]>({ documentId: "arg" }),
  cmd_scribo_reindex_mentions: command<{ documentId: string; mentions: MentionInput[] }, Mention[]>({
    documentId: "arg",
    mentions: "arg",
  }),
  cmd_scribo_detect_contradictions: command<{ documentId: string }, ContradictionFinding[]>({ documentId: "arg" }),
  // file manager
  cmd_filra_list_disks: command<Empty, DiskInfo[]>({}),
  cmd_filra_list_cloud_folders: command<Empty, DiskInfo[]>({}),
  cmd_filra_scan_folder: command<{ path: string }, ScanResult>({ path: "arg" }),
  cmd_filra_flat_view: command<
    {
      rootPath: string;
      category: FileCategory;
      sortBy: "name" | "path" | "modified" | "size" | "type";
      sortDir: "asc" | "desc";
    },
    FlatViewResult
  >({ rootPath: "arg", category: "arg", sortBy: "arg", sortDir: "arg" }),
  cmd_filra_list_folder_colors: command<Empty, FolderColor[]>({}),
  cmd_filra_set_folder_color: command<{ folderCanonicalPath: string; colorName?: string }, null>({
    folderCanonicalPath: "arg",
    colorName: "opt",
  }),
  cmd_filra_set_folder_inherit: command<{ folderCanonicalPath: string; inherit: boolean }, null>({
    folderCanonicalPath: "arg",
    inherit: "arg",
  }),
  cmd_filra_resolve_folder_colors: command<{ folderCanonicalPaths: string[] }, (FolderColor | null)[]>({
    folderCanonicalPaths: "arg",
  }),
  cmd_filra_count_descendants: command<{ folderCanonicalPath: string }, DescendantCounts>({
    folderCanonicalPath: "arg",
  }),
  cmd_filra_apply_color_to_descendants: command<
    { folderCanonicalPath: string; colorName: string; overrideExisting: boolean },
    ApplyColorResult
  >({ folderCanonicalPath: "arg", colorName: "arg", overrideExisting: "arg" }),
  cmd_filra_search: command<{ query: string; scope: SearchScope; limit?: number }, SearchItem[]>({
    query: "arg",
    scope: "arg",
    limit: "opt",
  }),
  cmd_filra_create_folder: command<{ parentCanonicalPath: string; name: string }, FolderEntry>({
    parentCanonicalPath: "arg",
    name: "arg",
  }),
  cmd_filra_rename: command<{ canonicalPath: string; newName: string }, FolderEntry>({
    canonicalPath: "arg",
    newName: "arg",
  }),
  cmd_filra_delete_to_trash: command<{ canonicalPath: string }, null>({ canonicalPath: "arg" }),
  cmd_filra_delete_permanent: command<{ canonicalPath: string }, null>({ canonicalPath: "arg" }),
  cmd_filra_open_in_os_explorer: command<{ path: string }, null>({ path: "arg" }),
  cmd_filra_write_chosen_file: command<{ path: string; data?: string; upload?: string }, null>({
    path: "arg",
    data: "opt",
    upload: "opt",
  }),
  cmd_filra_extract_pdf_text: command<{ canonicalPath: string }, string>({ canonicalPath: "arg" }),
  cmd_filra_watch_folder: command<{ path: string }, null>({ path: "arg" }),
  cmd_filra_is_first_launch: command<Empty, boolean>({}),
  cmd_filra_complete_first_launch: command<{ lruAutoIndexing: boolean }, null>({ lruAutoIndexing: "arg" }),
  cmd_filra_get_flat_view_columns: command<Empty, string[]>({}),
  cmd_filra_set_flat_view_columns: command<{ columns: string[] }, null>({ columns: "arg" }),
  cmd_filra_resolve_file_id: command<{ canonicalPath: string }, string | null>({ canonicalPath: "arg" }),
  cmd_filra_stop_watch: command<Empty, null>({}),
  cmd_filra_index_status: command<Empty, IndexStatus>({}),
  cmd_filra_folder_inherits: command<{ folderCanonicalPath: string }, boolean>({ folderCanonicalPath: "arg" }),
  cmd_filra_read_pdf: command<{ canonicalPath: string }, string>({ canonicalPath: "arg" }),
  cmd_filra_transfer_conflicts: command<{ sources: string[]; destination: string }, TransferConflict[]>({
    sources: "arg",
    destination: "arg",
  }),
  cmd_filra_copy: command<
    { sources: string[]; destination: string; answers?: ConflictAnswer[]; jobId?: string },
    TransferReport
  >({ sources: "arg", destination: "arg", answers: "opt", jobId: "opt" }),
  cmd_filra_move: command<
    { sources: string[]; destination: string; answers?: ConflictAnswer[]; jobId?: string },
    TransferReport
  >({ sources: "arg", destination: "arg", answers: "opt", jobId: "opt" }),
  cmd_filra_transfer_cancel: command<{ jobId: string }, boolean>({ jobId: "arg" }),
  cmd_filra_list_trash: command<Empty, TrashEntry[]>({}),
  cmd_filra_restore_from_trash: command<{ id: string }, string>({ id: "arg" }),
  cmd_filra_undo_trash: command<{ canonicalPath: string }, string>({ canonicalPath: "arg" }),
  cmd_pdf_signatures_list: command<Empty, SavedSignature[]>({}),
  cmd_pdf_signature_save: command<{ input: SignatureInput; requestId?: string }, SavedSignature>({
    input: "arg",
    requestId: "opt",
  }),
  cmd_pdf_signature_delete: command<{ id: string }, null>({ id: "arg" }),
  // dashboards
  cmd_bi_query: command<{ input: BiQueryInput }, BiQueryResult>({ input: "arg" }),
  cmd_bi_export: command<{ input: BiExportInput }, BiExportResult>({ input: "arg" }),
  cmd_bi_describe_source: command<{ source: BiSource }, BiSourceDescription>({ source: "arg" }),
  cmd_bi_create_sample: command<Empty, BiSample>({}),
  cmd_bi_create_dashboard: command<
    { input: { name: string; definition_json: string }; requestId?: string },
    BiDashboard
  >({
    input: "arg",
    requestId: "opt",
  }),
  cmd_bi_list_dashboards: command<Empty, BiDashboard[]>({}),
  cmd_bi_get_dashboard: command<{ id: string }, BiDashboard>({ id: "arg" }),
  cmd_bi_update_dashboard: command<{ id: string; patch: { name?: string; definition_json?: string } }, BiDashboard>({
    id: "arg",
    patch: "arg",
  }),
  cmd_bi_delete_dashboard: command<{ id: string }, null>({ id: "arg" }),
  // slide decks
  cmd_slidra_create_deck: command<{ input: { name: string; deck_json: string }; requestId?: string }, Deck>({
    input: "arg",
    requestId: "opt",
  }),
  cmd_slidra_get_deck: command<{ id: string }, Deck | null>({ id: "arg" }),
  cmd_slidra_list_decks: command<Empty, DeckSummary[]>({}),
  cmd_slidra_update_deck: command<{ id: string; patch: { name?: string; deck_json?: string } }, Deck>({
    id: "arg",
    patch: "arg",
  }),
  cmd_slidra_delete_deck: command<{ id: string }, null>({ id: "arg" }),
  cmd_slidra_create_deck_snapshot: command<{ input: { deck_id: string; label?: string; kind?: string } }, DeckSnapshot>(
    {
      input: "arg",
    },
  ),
  cmd_slidra_auto_deck_snapshot: command<{ deckId: string }, DeckSnapshot | null>({ deckId: "arg" }),
  cmd_slidra_list_deck_snapshots: command<{ deckId: string }, DeckSnapshot[]>({ deckId: "arg" }),
  cmd_slidra_restore_deck_snapshot: command<{ snapshotId: string }, unknown>({ snapshotId: "arg" }),
  cmd_slidra_rename_deck_snapshot: command<{ id: string; label?: string }, null>({ id: "arg", label: "opt" }),
  cmd_slidra_delete_deck_snapshot: command<{ id: string }, null>({ id: "arg" }),
  cmd_slidra_deck_snapshot_summaries: command<Empty, DeckSnapshotSummary[]>({}),
  // drawings over the slides of a document, and the document's overlay master
  cmd_slidra_upsert_slide_overlay: command<
    { input: { document_id: string; slide_index: number; overlay_json: string } },
    SlideOverlay
  >({ input: "arg" }),
  cmd_slidra_list_slide_overlays: command<{ documentId: string }, SlideOverlay[]>({ documentId: "arg" }),
  cmd_slidra_delete_slide_overlay: command<{ documentId: string; slideIndex: number }, null>({
    documentId: "arg",
    slideIndex: "arg",
  }),
  cmd_slidra_save_settings: command<{ input: { document_id: string; master_id: string | null } }, OverlaySettings>({
    input: "arg",
  }),
  cmd_slidra_load_settings: command<{ documentId: string }, OverlaySettings | null>({ documentId: "arg" }),
  // assistant
  cmd_mindro_get_settings: command<Empty, MindroSettings>({}),
  cmd_mindro_set_settings: command<{ input: { level: AiLevel; providers_json?: string } }, MindroSettings>({
    input: "arg",
  }),
  cmd_mindro_set_api_key: command<{ provider: string; apiKey: string }, null>({ provider: "arg", apiKey: "arg" }),
  cmd_mindro_has_api_key: command<{ provider: string }, boolean>({ provider: "arg" }),
  cmd_mindro_delete_api_key: command<{ provider: string }, null>({ provider: "arg" }),
  cmd_mindro_list_local_models: command<{ baseUrl?: string }, string[]>({ baseUrl: "opt" }),
  cmd_mindro_chat: command<
    { input: { system?: string; messages: ChatMessage[]; task_type: string; max_tokens?: number } },
    ChatReply
  >({
    input: "arg",
  }),
  cmd_mindro_chat_send: command<{ input: ChatSendInput; streamId: string }, ChatSendReply>({
    input: "arg",
    streamId: "arg",
  }),
  cmd_mindro_chat_stop: command<{ streamId: string }, null>({ streamId: "arg" }),
  cmd_mindro_list_conversations: command<Empty, ConversationSummary[]>({}),
  cmd_mindro_get_conversation: command<{ id: string }, Conversation>({ id: "arg" }),
  cmd_mindro_rename_conversation: command<{ id: string; title: string }, ConversationSummary>({
    id: "arg",
    title: "arg",
  }),
  cmd_mindro_delete_conversation: command<{ id: string }, null>({ id: "arg" }),
  cmd_mindro_search_conversations: command<{ query: string }, ConversationHit[]>({ query: "arg" }),
  cmd_mindro_list_audit_log: command<{ limit?: number }, AuditRecord[]>({ limit: "opt" }),
  cmd_mindro_clear_audit_log: command<Empty, null>({}),
  cmd_mindro_run_task: command<{ input: MindroTaskInput }, TaskReply>({ input: "arg" }),
  // the local MCP server
  cmd_mcp_start: command<{ tools: unknown[] }, McpStatus>({ tools: "arg" }),
  cmd_mcp_status: command<Empty, McpStatus | null>({}),
  cmd_mcp_stop: command<Empty, null>({}),
  cmd_mcp_new_token: command<Empty, McpStatus | null>({}),
  cmd_mcp_respond: command<{ id: number; text: string; isError: boolean }, null>({
    id: "arg",
    text: "arg",
    isError: "arg",
  }),
  // mail
  cmd_postel_save_account: command<{ input: PostelAccountInput; password: string }, PostelAccount>({
    input: "arg",
    password: "arg",
  }),
  cmd_postel_list_accounts: command<Empty, PostelAccount[]>({}),
  cmd_postel_delete_account: command<{ id: string }, null>({ id: "arg" }),
  cmd_postel_test: command<{ id: string }, unknown>({ id: "arg" }),
  cmd_postel_fetch: command<{ id: string; limit?: number }, MailSummary[]>({ id: "arg", limit: "opt" }),
  cmd_postel_fetch_body: command<{ id: string; uid: number }, MailBody>({ id: "arg", uid: "arg" }),
  cmd_postel_send: command<{ id: string; to: string; subject: string; body: string }, null>({
    id: "arg",
    to: "arg",
    subject: "arg",
    body: "arg",
  }),
  cmd_postel_update_account: command<{ id: string; input: PostelAccountInput; password?: string }, PostelAccount>({
    id: "arg",
    input: "arg",
    password: "opt",
  }),
  cmd_postel_check_account: command<{ id: string }, MailSettingsCheck>({ id: "arg" }),
  cmd_postel_close_session: command<{ id?: string }, null>({ id: "opt" }),
  cmd_postel_list_folders: command<{ id: string; refresh?: boolean }, MailFolder[]>({ id: "arg", refresh: "opt" }),
  cmd_postel_sync_folder: command<{ folderId: string }, MailSyncReport>({ folderId: "arg" }),
  cmd_postel_list_messages: command<{ folderId: string; before?: number; limit?: number }, MailItem[]>({
    folderId: "arg",
    before: "opt",
    limit: "opt",
  }),
  cmd_postel_keep_bodies: command<{ folderId: string; limit?: number }, number>({ folderId: "arg", limit: "opt" }),
  cmd_postel_open_message: command<{ id: number }, MailMessage>({ id: "arg" }),
  cmd_postel_get_attachment: command<
    { id: number; index: number },
    { name: string; contentType: string; data: string }
  >({ id: "arg", index: "arg" }),
  cmd_postel_set_flags: command<{ ids: number[]; add: number; remove: number }, boolean>({
    ids: "arg",
    add: "arg",
    remove: "arg",
  }),
  cmd_postel_move: command<{ ids: number[]; folderId: string }, null>({ ids: "arg", folderId: "arg" }),
  cmd_postel_delete: command<{ ids: number[] }, null>({ ids: "arg" }),
  cmd_postel_search: command<{ id: string; text: string; folderId?: string }, MailItem[]>({
    id: "arg",
    text: "arg",
    folderId: "opt",
  }),
  cmd_postel_search_server: command<{ folderId: string; text: string }, MailItem[]>({ folderId: "arg", text: "arg" }),
  cmd_postel_answer: command<{ id: number; mode: "reply" | "replyAll" | "forward" }, OutgoingMail>({
    id: "arg",
    mode: "arg",
  }),
  cmd_postel_send_message: command<{ id: string; mail: OutgoingMail }, MailSendReport>({ id: "arg", mail: "arg" }),
  cmd_postel_save_draft: command<{ id: string; mail: OutgoingMail }, { uid: number }>({ id: "arg", mail: "arg" }),
  // tasks
  cmd_plan_action_create_action: command<{ input: ActionInput; requestId?: string }, Action>({
    input: "arg",
    requestId: "opt",
  }),
  cmd_plan_action_read_action: command<{ id: string }, Action>({ id: "arg" }),
  cmd_plan_action_update_action: command<{ id: string; patch: ActionPatch }, Action>({ id: "arg", patch: "arg" }),
  cmd_plan_action_delete_action: command<{ id: string }, null>({ id: "arg" }),
  cmd_plan_action_list_actions: command<{ request: ListActionsRequest }, ActionPage>({ request: "arg" }),
  cmd_plan_action_get_stats: command<Empty, ActionStats>({}),
  cmd_plan_action_add_tag: command<{ actionId: string; tag: string }, null>({ actionId: "arg", tag: "arg" }),
  cmd_plan_action_remove_tag: command<{ actionId: string; tag: string }, null>({ actionId: "arg", tag: "arg" }),
  cmd_plan_action_list_tags_for_action: command<{ actionId: string }, string[]>({ actionId: "arg" }),
  cmd_plan_action_list_all_tags: command<Empty, string[]>({}),
  cmd_plan_action_add_source: command<{ source: ActionSource }, null>({ source: "arg" }),
  cmd_plan_action_remove_source: command<{ actionId: string; sourceType: string; sourceId: string }, null>({
    actionId: "arg",
    sourceType: "arg",
    sourceId: "arg",
  }),
  cmd_plan_action_list_sources_for_action: command<{ actionId: string }, ActionSource[]>({ actionId: "arg" }),
  cmd_plan_action_list_sources_for_actions: command<{ actionIds: string[] }, Record<string, ActionSource[]>>({
    actionIds: "arg",
  }),
  cmd_plan_action_read_project_metadata: command<{ actionId: string }, ProjectMetadata | null>({ actionId: "arg" }),
  cmd_plan_action_upsert_project_metadata: command<{ metadata: ProjectMetadata }, null>({ metadata: "arg" }),
  // tasks seen from the artefacts they are anchored to
  cmd_plan_action_list_actions_by_source: command<{ sourceType: string; sourceId: string }, Action[]>({
    sourceType: "arg",
    sourceId: "arg",
  }),
  cmd_plan_action_count_by_sources: command<{ sourceType: string; sourceIds: string[] }, Record<string, number>>({
    sourceType: "arg",
    sourceIds: "arg",
  }),
  cmd_plan_action_count_by_source_paths: command<
    { sourceType: string; canonicalPaths: string[] },
    Record<string, number>
  >({
    sourceType: "arg",
    canonicalPaths: "arg",
  }),
  cmd_plan_action_mark_source_removed: command<{ actionId: string; sourceType: string; sourceId: string }, null>({
    actionId: "arg",
    sourceType: "arg",
    sourceId: "arg",
  }),
  // calendar
  cmd_dayra_create_event: command<{ input: EventInput; requestId?: string }, CalendarEvent>({
    input: "arg",
    requestId: "opt",
  }),
  cmd_dayra_update_event: command<
    { id: string; patch: EventInput; scope: EditScope; occurrenceStartsAt?: number },
    CalendarEvent
  >({
    id: "arg",
    patch: "arg",
    scope: "arg",
    occurrenceStartsAt: "opt",
  }),
  cmd_dayra_delete_event: command<{ id: string; scope: EditScope; occurrenceStartsAt?: number }, null>({
    id: "arg",
    scope: "arg",
    occurrenceStartsAt: "opt",
  }),
  cmd_dayra_exclude_occurrence: command<{ id: string; occurrenceStartsAt: number }, CalendarEvent>({
    id: "arg",
    occurrenceStartsAt: "arg",
  }),
  cmd_dayra_get_event: command<{ id: string }, CalendarEvent>({ id: "arg" }),
  cmd_dayra_list_events: command<{ range: EventRange }, EventListing>({ range: "arg" }),
  cmd_dayra_list_colors: command<Empty, EventColor[]>({}),
  cmd_dayra_search: command<{ query: string }, EventSearchHit[]>({ query: "arg" }),
  cmd_dayra_export_ical: command<{ range?: EventRange; outputPath: string; includeTasks?: boolean }, IcalExportReport>({
    range: "opt",
    outputPath: "arg",
    includeTasks: "opt",
  }),
  cmd_dayra_import_ical: command<{ inputPath: string }, IcalImportReport>({ inputPath: "arg" }),
  // spreadsheets
  cmd_celva_list_spreadsheets: command<Empty, Spreadsheet[]>({}),
  cmd_celva_create_spreadsheet: command<
    { input: { name: string; description?: string }; requestId?: string },
    Spreadsheet
  >({
    input: "arg",
    requestId: "opt",
  }),
  cmd_celva_get_spreadsheet: command<{ id: string }, { spreadsheet: Spreadsheet; sheets: Sheet[] } | null>({
    id: "arg",
  }),
  cmd_celva_list_sheets: command<{ spreadsheetId: string }, Sheet[]>({ spreadsheetId: "arg" }),
  cmd_celva_create_sheet: command<
    { spreadsheetId: string; name: string; orderIndex?: number; requestId?: string },
    Sheet
  >({
    spreadsheetId: "arg",
    name: "arg",
    orderIndex: "opt",
    requestId: "opt",
  }),
  cmd_celva_list_cells: command<
    { sheetId: string; range?: { row_from: number; row_to: number; col_from: number; col_to: number } },
    Cell[]
  >({ sheetId: "arg", range: "opt" }),
  cmd_celva_set_cell: command<{ sheetId: string; input: CellInput }, Cell | null>({ sheetId: "arg", input: "arg" }),
  cmd_celva_apply_structural_change: command<{ input: StructuralChangeInput }, StructuralChangeResult>({
    input: "arg",
  }),
  cmd_celva_apply_edit: command<{ edit: SpreadsheetEdit }, null>({ edit: "arg" }),
  cmd_celva_list_templates: command<Empty, TemplateSummary[]>({}),
  cmd_celva_create_from_template: command<
    { templateId: string; spreadsheetName: string; requestId?: string },
    Spreadsheet
  >({ templateId: "arg", spreadsheetName: "arg", requestId: "opt" }),
  cmd_celva_duplicate_spreadsheet: command<{ id: string; name: string; requestId?: string }, Spreadsheet>({
    id: "arg",
    name: "arg",
    requestId: "opt",
  }),
  cmd_celva_rename_sheet: command<{ sheetId: string; newName: string; edit?: SpreadsheetEdit }, Sheet>({
    sheetId: "arg",
    newName: "arg",
    edit: "opt",
  }),
  cmd_celva_delete_sheet: command<{ sheetId: string; edit?: SpreadsheetEdit }, null>({ sheetId: "arg", edit: "opt" }),
  cmd_celva_reorder_sheets: command<{ spreadsheetId: string; orderedSheetIds: string[] }, null>({
    spreadsheetId: "arg",
    orderedSheetIds: "arg",
  }),
  cmd_celva_set_sheet_color: command<{ sheetId: string; colorId?: number }, Sheet>({ sheetId: "arg", colorId: "opt" }),
  cmd_celva_set_sheet_color_hex: command<{ sheetId: string; colorHex?: string }, Sheet>({
    sheetId: "arg",
    colorHex: "opt",
  }),
  cmd_celva_set_active_sheet: command<{ spreadsheetId: string; sheetId: string }, null>({
    spreadsheetId: "arg",
    sheetId: "arg",
  }),
  cmd_celva_set_cells_batch: command<{ sheetId: string; cells: CellInput[] }, number>({ sheetId: "arg", cells: "arg" }),
  cmd_celva_set_cell_metadata: command<{ metadata: CellFormat }, null>({ metadata: "arg" }),
  cmd_celva_get_cell_metadata: command<
    { sheetId: string; range?: { row_from: number; row_to: number; col_from: number; col_to: number } },
    CellFormat[]
  >({ sheetId: "arg", range: "opt" }),
  cmd_celva_get_sheet_settings: command<{ sheetId: string }, SheetSetting[]>({ sheetId: "arg" }),
  cmd_celva_set_sheet_setting: command<{ sheetId: string; key: string; valueJson: string }, null>({
    sheetId: "arg",
    key: "arg",
    valueJson: "arg",
  }),
  cmd_celva_create_snapshot: command<
    { input: { spreadsheet_id: string; label?: string; kind?: "manual" | "auto" | "variant" }; requestId?: string },
    SpreadsheetSnapshot
  >({ input: "arg", requestId: "opt" }),
  cmd_celva_list_snapshots: command<{ spreadsheetId: string }, SpreadsheetSnapshot[]>({ spreadsheetId: "arg" }),
  cmd_celva_auto_snapshot: command<{ spreadsheetId: string }, SpreadsheetSnapshot | null>({ spreadsheetId: "arg" }),
  cmd_celva_restore_snapshot: command<{ snapshotId: string }, Spreadsheet>({ snapshotId: "arg" }),
  cmd_celva_rename_snapshot: command<{ id: string; label?: string }, null>({ id: "arg", label: "opt" }),
  cmd_celva_delete_snapshot: command<{ id: string }, null>({ id: "arg" }),
  cmd_celva_snapshot_summaries: command<Empty, SpreadsheetSnapshotSummary[]>({}),
  cmd_celva_update_spreadsheet: command<
    { id: string; patch: { name?: string; description?: string | null } },
    Spreadsheet
  >({
    id: "arg",
    patch: "arg",
  }),
  cmd_celva_delete_spreadsheet: command<{ id: string }, null>({ id: "arg" }),
  cmd_celva_list_named_ranges: command<{ spreadsheetId: string }, NamedRange[]>({ spreadsheetId: "arg" }),
  cmd_celva_create_named_range: command<
    {
      input: {
        spreadsheet_id: string;
        sheet_id?: string | null;
        name: string;
        range_ref: string;
        description?: string;
      };
    },
    NamedRange
  >({ input: "arg" }),
  cmd_celva_update_named_range: command<
    { id: string; patch: { name?: string; range_ref?: string; description?: string | null } },
    NamedRange
  >({ id: "arg", patch: "arg" }),
  cmd_celva_delete_named_range: command<{ id: string }, null>({ id: "arg" }),
} as const;

export type Commands = typeof commands;
export type CommandName = keyof Commands;
export type ArgsOf<N extends CommandName> = Commands[N] extends Command<infer A, infer _R> ? A : never;
export type ResultOf<N extends CommandName> = Commands[N] extends Command<infer _A, infer R> ? R : never;
