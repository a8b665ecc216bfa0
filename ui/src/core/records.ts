// The records the core answers with, as the interface reads them.

export interface UserProfile {
  user_id: string;
  display_name: string;
  email: string;
  created_at: number;
  updated_at: number;
}

export interface CreateUserResult {
  profile: UserProfile;
  recovery_phrase: string;
}

export interface Note {
  id: string;
  title: string;
  content_md: string;
  content_text: string | null;
  color_id: number | null;
  color_hex: string | null;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
  pinned: boolean;
}

/** A note as the list draws it: everything but its text. */
export interface NoteHead {
  id: string;
  title: string;
  color_id: number | null;
  color_hex: string | null;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
  pinned: boolean;
}

export interface NoteSearchHit extends Note {
  snippet: string;
  rank: number;
}

export interface NoteTag {
  id: string;
  note_id: string;
  tag: string;
  created_at: number;
}

export interface NoteAlias {
  id: string;
  note_id: string;
  alias: string;
  created_at: number;
}

export interface Backlink {
  link_id: string;
  source_note_id: string;
  source_title: string;
  target_title: string;
  context: string | null;
  created_at: number;
}

/** At depth 2, `direction` is that of the link between the note and `via_note_id`. */
export interface NoteNeighbor {
  note_id: string;
  title: string;
  depth: number;
  direction: "outgoing" | "incoming";
  via_note_id: string | null;
}

export interface LinkEdge {
  source_note_id: string;
  target_note_id: string;
}

/** Something of a folder left aside on the way in or out; `reason` is one of the core's codes. */
export interface TransferIssue {
  path: string;
  reason: string;
  detail: string | null;
}

export interface NoteImportReport {
  folder: string;
  files: number;
  created: number;
  updated: number;
  unchanged: number;
  links: number;
  links_resolved: number;
  attachments: number;
  missing_targets: string[];
  issues: TransferIssue[];
}

export interface NoteExportReport {
  folder: string;
  notes: number;
  attachments: number;
  files: string[];
  issues: TransferIssue[];
}

export type ExportLayout = "flat" | "tags" | "source";

export interface TransferProgress {
  phase: "read" | "write" | "links" | "export";
  done: number;
  total: number;
}

export interface TitleLinkCount {
  notes: number;
  links: number;
}

export interface NoteRename {
  note: Note;
  notes_rewritten: number;
  links_rewritten: number;
  rewritten_note_ids: string[];
}

export interface NoteAttachment {
  id: string;
  note_id: string;
  name: string;
  media_type: string;
  byte_size: number;
}

export interface NoteAttachmentData {
  name: string;
  media_type: string;
  data_base64: string;
}

export interface NoteInput {
  title: string;
  content_md?: string;
  content_text?: string;
}

export interface NotePatch {
  title?: string;
  content_md?: string;
  content_text?: string | null;
  color_id?: number | null;
  color_hex?: string | null;
}

export interface BackupCreated {
  path: string;
  fileSize: number;
  createdAt: number;
}

export interface BackupInspection {
  createdAt: number;
  appVersion: string;
  payloadSize: number;
  formatVersion: number;
}

export interface ScriboDocument {
  id: string;
  title: string;
  content_json: string;
  content_text: string | null;
  color_id: number | null;
  color_hex: string | null;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
  page_properties: string | null;
}

export interface DocumentInput {
  title: string;
  content_json: string;
  content_text?: string;
}

export interface DocumentPatch {
  title?: string;
  content_json?: string;
  content_text?: string | null;
  color_id?: number | null;
  color_hex?: string | null;
  page_properties?: string | null;
}

/** Only the fields present change; null clears an optional field. */
export interface NarrativeTimePatch {
  label?: string;
  story_order?: number;
  narrative_order?: number | null;
  description?: string | null;
}

export interface EntityFactPatch {
  attribute_key?: string | null;
  value_text?: string | null;
  value_ref_id?: string | null;
  narrative_time_id?: string | null;
  is_transition?: boolean;
  source_mention_id?: string | null;
}

export type SnapshotKind = "auto" | "manual" | "variant";

export interface DocumentSnapshot {
  id: string;
  document_id: string;
  title: string;
  content_json: string;
  content_text: string | null;
  label: string | null;
  snapshot_at: number;
  kind: SnapshotKind;
}

/** The versions of one document, spreadsheet or deck, counted (the snapshot summaries). */
export interface DocumentSnapshotSummary {
  document_id: string;
  versions: number;
  milestones: number;
  variants: number;
  last_milestone: string | null;
  last_at: number;
}

export interface SpreadsheetSnapshotSummary {
  spreadsheet_id: string;
  versions: number;
  milestones: number;
  variants: number;
  last_milestone: string | null;
  last_at: number;
}

export interface DeckSnapshotSummary {
  deck_id: string;
  versions: number;
  milestones: number;
  variants: number;
  last_milestone: string | null;
  last_at: number;
}

export interface DocumentSnapshotInput {
  document_id: string;
  label?: string;
  kind?: SnapshotKind;
}

export type EntityType = "character" | "location" | "object" | "source" | "concept" | "audience";
export type FactKind = "attribute" | "presence" | "possession" | "order";

export interface Entity {
  id: string;
  document_id: string | null;
  type: EntityType;
  name: string;
  description: string | null;
  properties_json: string | null;
  color_id: number | null;
  color_hex: string | null;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
}

export interface EntityInput {
  type: EntityType;
  name: string;
  description?: string;
  properties_json?: string;
  color_id?: number;
  color_hex?: string;
  document_id?: string;
}

export interface NarrativeTime {
  id: string;
  document_id: string;
  label: string;
  story_order: number;
  narrative_order: number | null;
  description: string | null;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
}

export interface NarrativeTimeInput {
  document_id: string;
  label: string;
  story_order: number;
  narrative_order?: number;
  description?: string;
}

export interface EntityFact {
  id: string;
  entity_id: string;
  fact_kind: FactKind;
  attribute_key: string | null;
  value_text: string | null;
  value_ref_id: string | null;
  narrative_time_id: string | null;
  is_transition: boolean;
  source_mention_id: string | null;
  origin: "manual" | "text" | "mindro";
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
}

export interface EntityFactInput {
  entity_id: string;
  fact_kind: FactKind;
  attribute_key?: string;
  value_text?: string;
  value_ref_id?: string;
  narrative_time_id?: string;
  is_transition?: boolean;
  source_mention_id?: string;
  origin?: "manual" | "text" | "mindro";
}

export interface ContradictionFinding {
  kind: FactKind;
  fact_a: EntityFact;
  fact_b: EntityFact;
  narrative_label_a: string | null;
  narrative_label_b: string | null;
  mention_id_a: string | null;
  mention_id_b: string | null;
  message_key: string;
}

export interface Mention {
  id: string;
  document_id: string;
  entity_id: string;
  position_from: number;
  position_to: number;
  text_snippet: string | null;
  created_at: number;
}

export interface MentionInput {
  entity_id: string;
  position_from: number;
  position_to: number;
  text_snippet?: string;
}

export interface AutoBackupCreated {
  path: string;
  fileSize: number;
  createdAt: number;
  removed: number;
}

export interface StorageInfo {
  currentDataDir: string;
  defaultDataDir: string;
  isCustom: boolean;
  configFilePath: string;
  hasResidualsAtDefault: boolean;
  dataDirAvailable: boolean;
}

export interface NoteBridge {
  id: string;
  note_id: string;
  artefact_kind: string;
  artefact_ref: string;
  label: string | null;
  created_at: number;
}

export type ArtefactKind =
  "scribo_document" | "celva_spreadsheet" | "celva_cell" | "filra_file" | "filra_folder" | "dayra_event";

export interface BridgeInput {
  note_id: string;
  artefact_kind: ArtefactKind;
  artefact_ref: string;
  label?: string;
}

/** A live note that points at an artefact, with its current title. */
export interface BridgedNote {
  bridge_id: string;
  note_id: string;
  note_title: string;
  label: string | null;
  created_at: number;
}

export type WritingProfile = "romancier" | "influenceur" | "academique";

/** What the interface keeps in a document's page properties. */
export interface PageProperties {
  size: "a4" | "a5" | "letter";
  margins: "normal" | "narrow" | "wide";
}

// ---- file manager and saved PDF signatures ----

export type FileCategory = "all" | "documents" | "images" | "videos" | "audio" | "code" | "archives" | "others";

/** kind: "internal", "usb" or "network" for drives, "cloud" for cloud-sync folders. */
export interface DiskInfo {
  label: string;
  root_path: string;
  kind: string;
}

export interface FolderEntry {
  name: string;
  canonical_path: string;
  kind: "folder" | "file";
  size: number | null;
  mtime: number;
  ext: string | null;
}

export interface ScanResult {
  canonical_path: string;
  parent: string | null;
  items: FolderEntry[];
}

export interface FolderColor {
  id: number;
  name: string;
  hex_clair: string;
  hex_sombre: string;
  hex_nuit: string;
}

export interface ApplyColorResult {
  applied: number;
  skipped: number;
}

export interface DescendantCounts {
  total: number;
  with_color: number;
  without_color: number;
}

export interface SearchScope {
  kind: "all_disks" | "disk" | "folder_recursive";
  value?: string;
}

export interface SearchItem {
  id: string;
  item_type: "folder" | "file";
  name: string;
  canonical_path: string;
  parent_path: string;
  size: number;
  ext: string | null;
  mtime: number;
  category: FileCategory | null;
  state: string;
  name_highlighted: string;
  rank: number;
  /** Where it matched: the name, the folders of its path, or the text inside the file. */
  matched: "name" | "path" | "content";
  /** The words around the match inside the file, highlighted as the name is; null when the text did not match. */
  snippet: string | null;
}

export type ConflictChoice = "replace" | "keep_both" | "skip";

/** The user's answer for one source item whose name is taken at the destination. */
export interface ConflictAnswer {
  source: string;
  choice: ConflictChoice;
}

export interface TransferConflict {
  source: string;
  target: string;
  kind: "folder" | "file";
  target_kind: "folder" | "file";
}

export interface TransferDone {
  source: string;
  target: string;
}

export interface TransferSkip {
  source: string;
  /** "skipped", "conflict", "same_place" or "special_file". */
  reason: string;
}

export interface TransferReport {
  done: TransferDone[];
  skipped: TransferSkip[];
  cancelled: boolean;
}

/** An item of the desktop's trash that came from an indexed folder; `id` is where it lies in the trash. */
export interface TrashEntry {
  id: string;
  name: string;
  original_path: string;
  parent_path: string;
  deleted_at: number;
  kind: "folder" | "file";
  size: number | null;
}

/** What the indexer of the files' text is doing. */
export interface IndexStatus {
  busy: boolean;
  folder: string | null;
  done: number;
  total: number;
  queued: number;
}

export interface FlatViewRow {
  id: string;
  name: string;
  canonical_path: string;
  parent_path: string;
  size: number;
  ext: string | null;
  mtime: number;
  category: FileCategory;
  state: string;
}

export interface FlatViewResult {
  recently_modified: FlatViewRow[];
  filtered_files: FlatViewRow[];
}

export interface SavedSignature {
  id: string;
  name: string;
  dataUrl: string;
  ratio: number;
  createdAt: number;
}

export interface SignatureInput {
  name: string;
  dataUrl: string;
  ratio: number;
}

// ---- dashboards ----

/** How a CSV file is read; an option left out is detected from the file. */
export interface BiCsvOptions {
  delimiter?: string;
  decimal?: "." | ",";
  header?: boolean;
  encoding?: "utf-8" | "latin-1" | "utf-16";
}

export type BiSource =
  | { kind: "csv"; name: string; path: string; options?: BiCsvOptions }
  | { kind: "parquet"; name: string; path: string }
  | { kind: "inline"; name: string; columns: string[]; rows: unknown[][] };

/**
 * A dashboard's named value, bound where a statement writes $name: a choice is one of its
 * `choices`, a date range ("AAAA-MM-JJ/AAAA-MM-JJ") is bound where it writes $name_debut and
 * $name_fin.
 */
export interface BiParam {
  name: string;
  type: "text" | "date" | "number" | "choice" | "date_range";
  value: string;
  choices?: string[];
}

export interface BiColumn {
  name: string;
  data_type: string;
}

export interface BiQueryInput {
  sources?: BiSource[];
  sql: string;
  max_rows?: number;
  params?: BiParam[];
}

/** A query's whole result written to a file chosen in the save dialog. */
export interface BiExportInput {
  query: BiQueryInput;
  format: "csv" | "parquet";
  path: string;
}

export interface BiExportResult {
  path: string;
  row_count: number;
  bytes: number;
  duration_ms: number;
}

export interface BiQueryResult {
  columns: BiColumn[];
  rows: unknown[][];
  row_count: number;
  truncated: boolean;
  duration_ms: number;
}

export interface BiSourceDescription {
  name: string;
  columns: BiColumn[];
  row_count: number;
  preview_rows: unknown[][];
  csv?: BiCsvOptions;
}

export interface BiDashboard {
  id: string;
  name: string;
  definition_json: string;
  created_at: number;
  updated_at: number;
}

export interface BiSample {
  dir: string;
  sales_csv: string;
  products_parquet: string;
  sales_rows: number;
  products_rows: number;
}

// ---- slide decks ----

export interface Deck {
  id: string;
  name: string;
  deck_json: string;
  created_at: number;
  updated_at: number;
}

export interface DeckSummary {
  id: string;
  name: string;
  created_at: number;
  updated_at: number;
  size_bytes: number;
}

export interface DeckSnapshot {
  id: string;
  deck_id: string;
  name: string;
  deck_json: string;
  label: string | null;
  snapshot_at: number;
  kind: string;
}

// ---- assistant ----

export type AiLevel = "N0" | "N1" | "N2";

export interface MindroSettings {
  level: AiLevel;
  providers_json: string | null;
  updated_at: number;
}

export interface ChatMessage {
  role: "user" | "assistant";
  content: unknown[];
}

export interface ChatReply {
  content: unknown[];
  stop_reason: string;
  provider: string;
  model: string;
  tokens_in: number | null;
  tokens_out: number | null;
  duration_ms: number;
}

/** A passage of the user's own notes or documents sent to the model with a question. */
export interface ChatSource {
  kind: "note" | "document";
  id: string;
  title: string;
  passage: string;
}

export interface ConversationSummary {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
  message_count: number;
}

export interface ConversationMessage {
  id: string;
  role: "user" | "assistant";
  content: unknown[];
  sources: ChatSource[];
  provider: string | null;
  model: string | null;
  stopped: boolean;
  created_at: number;
}

export interface Conversation {
  conversation: ConversationSummary;
  messages: ConversationMessage[];
}

/** A message found by the search; the snippet marks the matched words with U+E000 … U+E001. */
export interface ConversationHit {
  conversation_id: string;
  title: string;
  message_id: string;
  snippet: string;
  updated_at: number;
}

export interface ChatSendInput {
  conversation_id?: string;
  text: string;
  own_data?: boolean;
  max_tokens?: number;
}

export interface ChatSendReply {
  conversation_id: string;
  question: ConversationMessage;
  answer: ConversationMessage;
  stop_reason: string;
  provider: string;
  model: string;
  tokens_in: number | null;
  tokens_out: number | null;
  duration_ms: number;
  stopped: boolean;
  own_data_refused: boolean;
}

/** "mindro://chat": what goes with the question, then the answer's text piece by piece. */
export type ChatStreamEvent =
  | {
      stream_id: string;
      kind: "context";
      conversation_id: string;
      question: ConversationMessage;
      sources: ChatSource[];
      own_data_refused: boolean;
    }
  | { stream_id: string; kind: "delta"; seq: number; text: string };

export interface AuditRecord {
  id: string;
  created_at: number;
  provider: string;
  model: string;
  task_type: string;
  outcome: string;
  request_bytes: number;
  response_bytes: number | null;
  tokens_in: number | null;
  tokens_out: number | null;
  duration_ms: number;
  error_kind: string | null;
}

// ---- mail ----

export interface PostelAccount {
  id: string;
  email: string;
  displayName: string;
  imapHost: string;
  imapPort: number;
  smtpHost: string;
  smtpPort: number;
  useTls: boolean;
  username?: string;
  imapSecurity?: MailSecurity;
  smtpSecurity?: MailSecurity;
}

export type MailSecurity = "tls" | "starttls";

export type PostelAccountInput = Omit<PostelAccount, "id">;

export interface MailSummary {
  uid: number;
  fromName: string;
  fromEmail: string;
  subject: string;
  snippet: string;
  date: number;
}

export interface MailBody {
  uid: number;
  body: string;
}

export interface MailFolder {
  id: string;
  name: string;
  displayName: string;
  delimiter: string;
  specialUse: "" | "inbox" | "sent" | "drafts" | "trash" | "junk" | "archive";
  total: number;
  unseen: number;
  complete: boolean;
  syncedAt: number;
}

export interface MailAddress {
  name: string;
  email: string;
}

export interface MailItem {
  id: number;
  folderId: string;
  uid: number;
  threadId: string;
  subject: string;
  fromName: string;
  fromEmail: string;
  to: MailAddress[];
  date: number;
  flags: number;
  hasAttachments: boolean;
  snippet: string;
  bodyLocal: boolean;
}

export interface MailAttachmentInfo {
  index: number;
  name: string;
  contentType: string;
  contentId: string;
  inline: boolean;
  size: number;
}

export interface MailMessage {
  item: MailItem;
  cc: MailAddress[];
  replyTo: MailAddress[];
  messageId: string;
  inReplyTo: string;
  references: string;
  text: string;
  html: string;
  attachments: MailAttachmentInfo[];
}

export interface MailSyncReport {
  added: number;
  updated: number;
  removed: number;
  reset: boolean;
  more: boolean;
  folder: MailFolder;
}

export interface MailCheck {
  ok: boolean;
  kind: string;
  message: string;
}

export interface MailSettingsCheck {
  imap: MailCheck;
  smtp: MailCheck;
}

export interface OutgoingAttachment {
  name: string;
  contentType?: string;
  data?: string;
  message?: number;
  index?: number;
}

export interface OutgoingMail {
  to: string[];
  cc?: string[];
  bcc?: string[];
  replyTo?: string;
  subject: string;
  body: string;
  replyOf?: number;
  mode?: string;
  attachments?: OutgoingAttachment[];
  draftId?: number;
}

export interface MailSendReport {
  sentCopy: boolean;
  sentCopyError: string;
}

// ---- tasks ----

export type ActionStatus = "todo" | "in_progress" | "waiting" | "done" | "cancelled";
export type ActionPriority = "critical" | "high" | "medium" | "low";
export type ActionSort = "priority_desc" | "due_date_asc" | "created_at_desc" | "updated_at_desc";

export interface Action {
  id: string;
  tenant_id: string;
  parent_id: string | null;
  title: string;
  description: string | null;
  status: ActionStatus;
  priority: ActionPriority;
  due_date: number | null;
  depth: number;
  created_at: number;
  updated_at: number;
  completed_at: number | null;
}

export interface ActionInput {
  title: string;
  description?: string;
  parent_id?: string;
  status?: ActionStatus;
  priority?: ActionPriority;
  due_date?: number;
  /** Read by the core, then ignored. */
  depth?: number;
}

/** Absent leaves a field, null clears the clearable ones. */
export interface ActionPatch {
  title?: string;
  description?: string | null;
  status?: ActionStatus;
  priority?: ActionPriority;
  due_date?: number | null;
  parent_id?: string | null;
  completed_at?: number | null;
}

export interface ListActionsFilter {
  status?: ActionStatus[];
  priority?: ActionPriority[];
  due_date_before?: number;
  due_date_after?: number;
  /** Absent: any; null: root actions; an id: that action's direct children. */
  parent_id?: string | null;
  tags?: string[];
  source_type?: string;
  source_id?: string;
  orphan_only?: boolean;
}

export interface ListActionsRequest {
  filter?: ListActionsFilter;
  after?: string;
  limit?: number;
  sort?: ActionSort;
}

export interface ActionPage {
  actions: Action[];
  next_cursor: string | null;
  has_more: boolean;
}

export interface ActionSource {
  action_id: string;
  source_type: string;
  source_id: string;
  source_label: string;
  source_deep_link: string;
  source_removed_at: number | null;
  is_primary: boolean;
  created_at: number;
}

export interface ProjectMetadata {
  action_id: string;
  owner_user_id: string | null;
  project_start_date: number | null;
  project_end_date: number | null;
  archived_at: number | null;
}

export interface ActionStats {
  by_status: Record<ActionStatus, number>;
  by_priority: Record<ActionPriority, number>;
  overdue: number;
  due_this_week: number;
  orphan_count: number;
  total: number;
}

// ---- calendar ----

export type EditScope = "this_only" | "this_and_future" | "all";

export interface CalendarEvent {
  id: string;
  title: string;
  description: string | null;
  location: string | null;
  starts_at: number;
  ends_at: number;
  all_day: boolean;
  color_id: number | null;
  color_hex: string | null;
  recurrence_rule: string | null;
  /** JSON text: the starts (epoch ms) of the excluded occurrences. */
  recurrence_exceptions: string | null;
  reminder_minutes: number | null;
  metadata: string | null;
  korvan_action_id: string | null;
  created_at: number;
  updated_at: number;
  /** The IANA zone the series repeats in; null: UTC. */
  tzid: string | null;
  source_uid: string | null;
  /** Set on one moved or changed occurrence of a series: the series, and the start it stands in for. */
  series_id: string | null;
  original_starts_at: number | null;
}

export interface EventInput {
  title: string;
  description?: string;
  location?: string;
  starts_at: number;
  ends_at: number;
  all_day?: boolean;
  color_id?: number;
  color_hex?: string;
  recurrence_rule?: string;
  recurrence_exceptions?: string;
  reminder_minutes?: number;
  metadata?: string;
  tzid?: string;
}

export interface EventRange {
  from: number;
  to: number;
}

export interface EventOccurrence {
  event: CalendarEvent;
  occurrence_starts_at: number;
  occurrence_ends_at: number;
  is_recurring: boolean;
  occurrence_id: string;
}

/** A listing's answer: its first occurrences by start; the rest counted and flagged. */
export interface EventListing {
  occurrences: EventOccurrence[];
  occurrence_count: number;
  /** More occurrences than a listing answers: the first ones by start are given. */
  truncated: boolean;
  /** Series whose expansion stopped early: they may have more occurrences in the window. */
  cut_short: string[];
}

export interface EventColor {
  id: number;
  name: string;
  hex_clair: string;
  hex_sombre: string;
  hex_nuit: string;
}

export interface EventSearchHit {
  event: CalendarEvent;
  rank: number | null;
}

export interface IcalImportReport {
  count_imported: number;
  count_conflicts: number;
  count_errors: number;
  conflicts: { uid: string; existing_title: string; incoming_title: string }[];
  errors: { uid: string | null; summary: string | null; message: string }[];
  /** Events a former import of the same file had made, brought up to date. */
  count_updated: number;
  count_tasks_imported: number;
  count_tasks_updated: number;
}

export interface IcalExportReport {
  count_exported: number;
  file_size_bytes: number;
  file_path: string;
}

export interface ReminderFired {
  event_id: string;
  occurrence_starts_at: number;
  title: string;
  reminder_minutes: number;
}

// ---- spreadsheets ----

export interface Spreadsheet {
  id: string;
  name: string;
  description: string | null;
  created_at: number;
  updated_at: number;
  last_opened_at: number | null;
  active_sheet_id: string | null;
}

export interface Sheet {
  id: string;
  spreadsheet_id: string;
  name: string;
  order_index: number;
  row_count: number;
  col_count: number;
  color_id: number | null;
  color_hex: string | null;
  created_at: number;
  updated_at: number;
}

export type CellDataType = "text" | "number" | "date" | "boolean" | "formula";

/** Rows and columns from 0. */
export interface Cell {
  sheet_id: string;
  row: number;
  col: number;
  value: string | null;
  formatted_value: string | null;
  data_type: CellDataType;
  created_at: number;
  updated_at: number;
}

export interface CellInput {
  row: number;
  col: number;
  value?: string;
  data_type?: CellDataType;
}

/** One cell written with a change (rows and columns from 0); no value clears it, no type keeps the stored one. */
export interface StructuralCellWrite {
  sheet_id: string;
  row: number;
  col: number;
  value?: string;
  data_type?: CellDataType;
}

/** One sheet setting written with a change; no value removes the key. */
export interface SettingWrite {
  sheet_id: string;
  key: string;
  value_json?: string;
}

/** A named range's reference written with a change: a rectangle, or "#REF!" once all of it went. */
export interface NamedRangeWrite {
  id: string;
  range_ref: string;
}

/** A sheet's grid size written with a change. */
export interface DimensionWrite {
  sheet_id: string;
  row_count: number;
  col_count: number;
}

export interface StructuralChangeInput {
  sheet_id: string;
  axis: "row" | "col";
  mode: "insert" | "delete";
  index: number;
  count: number;
  cell_writes?: StructuralCellWrite[];
  metadata_writes?: CellFormat[];
  setting_writes?: SettingWrite[];
  named_range_writes?: NamedRangeWrite[];
  dimension_writes?: DimensionWrite[];
}

/** Writes of several kinds to the sheets of one spreadsheet, in one transaction. */
export interface SpreadsheetEdit {
  spreadsheet_id: string;
  cell_writes?: StructuralCellWrite[];
  metadata_writes?: CellFormat[];
  setting_writes?: SettingWrite[];
  named_range_writes?: NamedRangeWrite[];
  dimension_writes?: DimensionWrite[];
}

/** What a structural change answers: the band's cells and formats as they stood, and the sheet after it. */
export interface StructuralChangeResult {
  deleted_cells: Cell[];
  deleted_metadata: CellFormat[];
  sheet: Sheet;
}

export interface TemplateSummary {
  id: string;
  name_fr: string;
  name_en: string;
  description_fr: string;
  description_en: string;
  category: "finance" | "productivity" | "business" | "study" | "science" | "personal";
  icon: string;
  sheet_count: number;
  python_script?: string;
  featured: boolean;
  /** The template's sheets as previewed; the interface does not draw it. */
  preview?: unknown;
}

export interface MindroTaskInput {
  task: "summarize" | "rewrite" | "translate" | "free";
  input: string;
  tone?: string;
  target_lang?: string;
  model_override?: string;
}

export interface TaskReply {
  output: string;
  model: string;
  duration_ms: number;
}

export interface McpStatus {
  url: string;
  port: number;
  token: string;
  tools: number;
  /** The token is kept in the system's keyring, so it stays the same at the next start. */
  token_kept: boolean;
  token_store_error: string | null;
}

export interface McpToolCall {
  id: number;
  tool: string;
  arguments: unknown;
}

/** The formatting of one cell (rows and columns from 0); absent fields are not set. */
export interface CellFormat {
  sheet_id: string;
  row: number;
  col: number;
  color_id?: number | null;
  bg_color_id?: number | null;
  color_hex?: string | null;
  bg_color_hex?: string | null;
  font_weight?: "normal" | "bold" | null;
  font_style?: "normal" | "italic" | null;
  text_align?: "left" | "center" | "right" | null;
  number_format?: "general" | "number" | "currency" | "percent" | "date" | null;
}

export interface SheetSetting {
  key: string;
  value_json: string;
}

export interface SpreadsheetSnapshot {
  id: string;
  spreadsheet_id: string;
  name: string;
  payload_json: string;
  label: string | null;
  snapshot_at: number;
  kind: "manual" | "auto" | "variant";
}

export interface NamedRange {
  id: string;
  spreadsheet_id: string;
  sheet_id: string | null;
  name: string;
  range_ref: string;
  description: string | null;
  created_at: number;
  updated_at: number;
}

// ---- drawings over the slides of a document ----

export interface SlideOverlay {
  id: string;
  document_id: string;
  slide_index: number;
  overlay_json: string;
  created_at: number;
  updated_at: number;
}

export interface OverlaySettings {
  document_id: string;
  master_id: string | null;
  updated_at: number;
}
