// Generated from the core's record table (record_table_dump) by scripts/gen-contracts; not to be edited by hand.
import type { BiRowsText, BiSource } from "./shapes";

export type * from "./shapes";

export type ActionPriority = "critical" | "high" | "medium" | "low";

export type ActionSort = "priority_desc" | "due_date_asc" | "created_at_desc" | "updated_at_desc";

export type ActionStatus = "todo" | "in_progress" | "waiting" | "done" | "cancelled";

export type AiLevel = "N0" | "N1" | "N2";

export type ConflictChoice = "replace" | "keep_both" | "skip";

export type ContradictionKind = "attribute" | "presence" | "possession" | "order";

export type EditScope = "this_only" | "this_and_future" | "all";

export type EntityType = "character" | "location" | "object" | "source" | "concept" | "audience";

export type EntryKind = "folder" | "file";

export type FactKind = "attribute" | "presence" | "possession" | "order";

export type FactOrigin = "manual" | "text" | "mindro";

export type FileCategory = "all" | "documents" | "images" | "videos" | "audio" | "code" | "archives" | "others";

export type FlatViewSortBy = "name" | "path" | "modified" | "size" | "type";

export type MailAuth = "password" | "oauth2";

export type MailSecurity = "tls" | "starttls";

export type MatchedField = "name" | "path" | "content";

export type NeighborDirection = "outgoing" | "incoming";

export type SortDir = "asc" | "desc";

export type StructuralAxis = "row" | "col";

export type StructuralMode = "insert" | "delete";

export type TaskKind = "summarize" | "rewrite" | "translate" | "free";

export type TemplateCategory = "finance" | "productivity" | "business" | "study" | "science" | "personal";

export type WritingProfile = "romancier" | "influenceur" | "academique";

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
  recurrence_rule: string | null;
  tzid: string | null;
  reminder_minutes: number | null;
}

export interface ActionInput {
  title: string;
  description?: string | null;
  parent_id?: string | null;
  status?: ActionStatus | null;
  priority?: ActionPriority | null;
  due_date?: number | null;
  depth?: number | null;
  recurrence_rule?: string | null;
  tzid?: string | null;
  reminder_minutes?: number | null;
}

export interface ActionPage {
  actions: Action[];
  next_cursor: string | null;
  has_more: boolean;
}

export interface ActionPatch {
  title?: string | null;
  description?: string | null;
  status?: ActionStatus | null;
  priority?: ActionPriority | null;
  due_date?: number | null;
  parent_id?: string | null;
  completed_at?: number | null;
  recurrence_rule?: string | null;
  tzid?: string | null;
  reminder_minutes?: number | null;
}

export interface ActionPriorityCounts {
  critical: number;
  high: number;
  medium: number;
  low: number;
}

export interface ActionSource {
  action_id: string;
  source_type: string;
  source_id: string;
  source_label: string;
  source_deep_link: string;
  source_removed_at?: number | null;
  is_primary: boolean;
  created_at: number;
}

export interface ActionStats {
  by_status: ActionStatusCounts;
  by_priority: ActionPriorityCounts;
  overdue: number;
  due_this_week: number;
  orphan_count: number;
  total: number;
}

export interface ActionStatusCounts {
  todo: number;
  in_progress: number;
  waiting: number;
  done: number;
  cancelled: number;
}

export interface AddressBook {
  id: string;
  kind: string;
  name: string;
  accountId: string | null;
  collected: boolean;
  url: string | null;
  serverUrl: string | null;
  username: string | null;
  lastSyncAt: number | null;
  lastError: string | null;
  contactCount: number;
}

export interface ApplyColorResult {
  applied: number;
  skipped: number;
}

export interface Attendee {
  address: string;
  name?: string | null;
  role?: string | null;
  partstat?: string | null;
  rsvp?: boolean | null;
}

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

export interface AutoBackupCreated {
  path: string;
  fileSize: number;
  createdAt: number;
  removed: number;
}

export interface Backlink {
  link_id: string;
  source_note_id: string;
  source_title: string;
  target_title: string;
  context: string | null;
  created_at: number;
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

export interface BiColumn {
  name: string;
  data_type: string;
}

export interface BiCsvOptions {
  delimiter?: string | null;
  decimal?: string | null;
  header?: boolean | null;
  encoding?: string | null;
}

export interface BiDashboard {
  id: string;
  name: string;
  definition_json: string;
  created_at: number;
  updated_at: number;
}

export interface BiDashboardInput {
  name: string;
  definition_json: string;
}

export interface BiDashboardPatch {
  name?: string | null;
  definition_json?: string | null;
}

export interface BiExportInput {
  query: BiQueryInput;
  format: string;
  path: string;
}

export interface BiExportResult {
  path: string;
  row_count: number;
  bytes: number;
  duration_ms: number;
}

export interface BiParam {
  name: string;
  type: string;
  value: string;
  choices?: string[] | null;
}

export interface BiQueryInput {
  sources?: BiSource[];
  sql: string;
  max_rows?: number | null;
  params?: BiParam[];
}

export interface BiQueryResult {
  columns: BiColumn[];
  rows: BiRowsText;
  row_count: number;
  truncated: boolean;
  duration_ms: number;
}

export interface BiSample {
  dir: string;
  sales_csv: string;
  products_parquet: string;
  sales_rows: number;
  products_rows: number;
}

export interface BiSourceDescription {
  name: string;
  columns: BiColumn[];
  row_count: number;
  preview_rows: BiRowsText;
  csv?: BiCsvOptions | null;
}

export interface BridgeInput {
  note_id: string;
  artefact_kind: string;
  artefact_ref: string;
  label?: string | null;
}

export interface BridgedNote {
  bridge_id: string;
  note_id: string;
  note_title: string;
  label: string | null;
  created_at: number;
}

export interface Calendar {
  id: string;
  kind: string;
  name: string;
  color_hex: string | null;
  url: string;
  account_id: string | null;
  refresh_minutes: number;
  reminders: boolean;
  enabled: boolean;
  read_only: boolean;
  components: string;
  last_refresh_at: number | null;
  last_success_at: number | null;
  last_error: string | null;
  event_count: number;
}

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
  recurrence_exceptions: string | null;
  reminder_minutes: number | null;
  metadata: string | null;
  korvan_action_id: string | null;
  created_at: number;
  updated_at: number;
  tzid: string | null;
  source_uid: string | null;
  series_id: string | null;
  original_starts_at: number | null;
  calendar_id: string | null;
  floating: boolean;
  attendees: Attendee[];
  organizer: Attendee | null;
  dav_state: string | null;
}

export interface CalendarPatch {
  name?: string | null;
  color_hex?: string | null;
  refresh_minutes?: number | null;
  reminders?: boolean | null;
  enabled?: boolean | null;
}

export interface CardDavInput {
  serverUrl: string;
  username: string;
  accountId?: string | null;
}

export interface Cell {
  sheet_id: string;
  row: number;
  col: number;
  value: string | null;
  formatted_value: string | null;
  data_type: string;
  created_at: number;
  updated_at: number;
}

export interface CellFormat {
  sheet_id: string;
  row: number;
  col: number;
  color_id?: number | null;
  bg_color_id?: number | null;
  color_hex?: string | null;
  bg_color_hex?: string | null;
  font_weight?: string | null;
  font_style?: string | null;
  text_align?: string | null;
  number_format?: string | null;
}

export interface CellInput {
  row: number;
  col: number;
  value?: string | null;
  data_type?: string;
}

export interface CellRange {
  row_from: number;
  row_to: number;
  col_from: number;
  col_to: number;
}

export interface CellTemplate {
  address: string;
  value: string;
  data_type: string;
}

export interface ChatMessage {
  role: string;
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

export interface ChatSendInput {
  conversation_id?: string | null;
  text: string;
  own_data?: boolean | null;
  max_tokens?: number | null;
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

export interface ChatSource {
  kind: string;
  id: string;
  title: string;
  passage: string;
}

export interface ConflictAnswer {
  source: string;
  choice: ConflictChoice;
}

export interface Contact {
  id: string;
  bookId: string;
  uid: string;
  kind: string;
  fullName: string;
  givenName: string;
  familyName: string;
  organization: string;
  title: string;
  note: string;
  birthday: string;
  emails: ContactValue[];
  phones: ContactValue[];
  members: string[];
  useCount: number;
  updatedAt: number;
}

export interface ContactInput {
  kind?: string;
  fullName?: string;
  givenName?: string;
  familyName?: string;
  organization?: string;
  title?: string;
  note?: string;
  birthday?: string;
  emails?: ContactValue[];
  phones?: ContactValue[];
  members?: string[];
}

export interface ContactSyncReport {
  received: number;
  sent: number;
  deletedHere: number;
  deletedThere: number;
  errors: string[];
}

export interface ContactValue {
  value: string;
  type?: string;
  pref?: boolean;
}

export interface ContradictionFinding {
  kind: ContradictionKind;
  fact_a: EntityFact;
  fact_b: EntityFact;
  narrative_label_a: string | null;
  narrative_label_b: string | null;
  mention_id_a: string | null;
  mention_id_b: string | null;
  message_key: string;
}

export interface Conversation {
  conversation: ConversationSummary;
  messages: ConversationMessage[];
}

export interface ConversationHit {
  conversation_id: string;
  title: string;
  message_id: string;
  snippet: string;
  updated_at: number;
}

export interface ConversationMessage {
  id: string;
  role: string;
  content: unknown[];
  sources: ChatSource[];
  provider: string | null;
  model: string | null;
  stopped: boolean;
  created_at: number;
  interrupted: boolean;
}

export interface ConversationSummary {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
  message_count: number;
}

export interface CreateUserResult {
  profile: UserProfile;
  recovery_phrase: string;
}

export interface DailyNote {
  note: Note;
  created: boolean;
  title: string;
  file: string;
}

export interface DailyNoteInput {
  date: string;
  time?: string | null;
  pattern?: string | null;
  template_id?: string | null;
}

export interface DavAccount {
  id: string;
  server_url: string;
  username: string;
  display_name: string;
  principal_url: string | null;
  home_set_url: string | null;
  user_addresses: string[];
  sync_minutes: number;
  last_sync_at: number | null;
  last_error: string | null;
}

export interface DavAccountAdded {
  account: DavAccount;
  calendars: RemoteCalendar[];
}

export interface DavAccountInput {
  server_url: string;
  username: string;
  password: string;
  display_name?: string | null;
  sync_minutes?: number | null;
}

export interface DbHealth {
  schema_version: number;
  latest_schema_version: number;
  ok: boolean;
}

export interface Deck {
  id: string;
  name: string;
  deck_json: string;
  created_at: number;
  updated_at: number;
}

export interface DeckInput {
  name: string;
  deck_json: string;
}

export interface DeckPatch {
  name?: string | null;
  deck_json?: string | null;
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

export interface DeckSnapshotInput {
  deck_id: string;
  label?: string | null;
  kind?: string | null;
}

export interface DeckSnapshotSummary {
  deck_id: string;
  versions: number;
  milestones: number;
  variants: number;
  last_milestone: string | null;
  last_at: number;
}

export interface DeckSummary {
  id: string;
  name: string;
  created_at: number;
  updated_at: number;
  size_bytes: number;
}

export interface DescendantCounts {
  total: number;
  with_color: number;
  without_color: number;
}

export interface DimensionWrite {
  sheet_id: string;
  row_count: number;
  col_count: number;
}

export interface DiskInfo {
  label: string;
  root_path: string;
  kind: string;
}

export interface DocumentInput {
  title: string;
  content_json: string;
  content_text?: string | null;
}

export interface DocumentPatch {
  title?: string | null;
  content_json?: string | null;
  content_text?: string | null;
  color_id?: number | null;
  color_hex?: string | null;
  page_properties?: string | null;
}

export interface DocumentSnapshot {
  id: string;
  document_id: string;
  title: string;
  content_json: string;
  content_text: string | null;
  label: string | null;
  snapshot_at: number;
  kind: string;
}

export interface DocumentSnapshotInput {
  document_id: string;
  label?: string | null;
  kind?: string | null;
}

export interface DocumentSnapshotSummary {
  document_id: string;
  versions: number;
  milestones: number;
  variants: number;
  last_milestone: string | null;
  last_at: number;
}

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
  origin: FactOrigin;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
}

export interface EntityFactInput {
  entity_id: string;
  fact_kind: FactKind;
  attribute_key?: string | null;
  value_text?: string | null;
  value_ref_id?: string | null;
  narrative_time_id?: string | null;
  is_transition?: boolean;
  source_mention_id?: string | null;
  origin?: FactOrigin;
}

export interface EntityFactPatch {
  attribute_key?: string | null;
  value_text?: string | null;
  value_ref_id?: string | null;
  narrative_time_id?: string | null;
  is_transition?: boolean | null;
  source_mention_id?: string | null;
}

export interface EntityInput {
  type: EntityType;
  name: string;
  description?: string | null;
  properties_json?: string | null;
  color_id?: number | null;
  color_hex?: string | null;
  document_id?: string | null;
}

export interface EntityPatch {
  name?: string | null;
  description?: string | null;
  properties_json?: string | null;
  color_id?: number | null;
  color_hex?: string | null;
  document_id?: string | null;
}

export interface EventColor {
  id: number;
  name: string;
  hex_clair: string;
  hex_sombre: string;
  hex_nuit: string;
}

export interface EventInput {
  title: string;
  description?: string | null;
  location?: string | null;
  starts_at: number;
  ends_at: number;
  all_day?: boolean;
  color_id?: number | null;
  color_hex?: string | null;
  recurrence_rule?: string | null;
  recurrence_exceptions?: string | null;
  reminder_minutes?: number | null;
  metadata?: string | null;
  tzid?: string | null;
  calendar_id?: string | null;
  floating?: boolean | null;
  attendees?: Attendee[] | null;
  organizer?: Attendee | null;
}

export interface EventListing {
  occurrences: EventOccurrence[];
  occurrence_count: number;
  truncated: boolean;
  cut_short: string[];
}

export interface EventOccurrence {
  event: CalendarEvent;
  occurrence_starts_at: number;
  occurrence_ends_at: number;
  is_recurring: boolean;
  occurrence_id: string;
}

export interface EventRange {
  from: number;
  to: number;
}

export interface EventSearchHit {
  event: CalendarEvent;
  rank: number;
}

export interface ExcludedPatterns {
  dir_segments: string[];
  file_extensions: string[];
}

export interface FlatViewResult {
  recently_modified: FlatViewRow[];
  filtered_files: FlatViewRow[];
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

export interface FolderColor {
  id: number;
  name: string;
  hex_clair: string;
  hex_sombre: string;
  hex_nuit: string;
}

export interface FolderEntry {
  name: string;
  canonical_path: string;
  kind: EntryKind;
  size: number | null;
  mtime: number;
  ext: string | null;
}

export interface IcalExportReport {
  count_exported: number;
  file_size_bytes: number;
  file_path: string;
}

export interface IcalImportConflict {
  uid: string;
  existing_title: string;
  incoming_title: string;
}

export interface IcalImportError {
  uid: string | null;
  summary: string | null;
  message: string;
}

export interface IcalImportReport {
  count_imported: number;
  count_conflicts: number;
  count_errors: number;
  conflicts: IcalImportConflict[];
  errors: IcalImportError[];
  count_updated: number;
  count_tasks_imported: number;
  count_tasks_updated: number;
}

export interface IndexExclusions {
  patterns: string[];
  folders: string[];
  hidden: boolean;
}

export interface IndexRoot {
  id: string;
  path: string;
  cross_mounts: boolean;
  paused: boolean;
  added_at: number;
  walked_at: number | null;
  folders: number;
  files: number;
  state: string;
  folders_done: number;
  files_seen: number;
  files_read: number;
  watch_limited: boolean;
  message: string | null;
}

export interface IndexStatus {
  busy: boolean;
  folder: string | null;
  done: number;
  total: number;
  queued: number;
}

export interface LineageEntry {
  document_id: string;
  origin_id: string;
  audience: string;
  created_at: number;
}

export interface LinkEdge {
  source_note_id: string;
  target_note_id: string;
}

export interface ListActionsFilter {
  status?: ActionStatus[] | null;
  priority?: ActionPriority[] | null;
  due_date_before?: number | null;
  due_date_after?: number | null;
  parent_id?: string | null;
  tags?: string[] | null;
  source_type?: string | null;
  source_id?: string | null;
  orphan_only?: boolean | null;
}

export interface ListActionsRequest {
  filter?: ListActionsFilter;
  after?: string | null;
  limit?: number | null;
  sort?: ActionSort | null;
}

export interface MailAddress {
  name: string;
  email: string;
}

export interface MailAttachmentInfo {
  index: number;
  name: string;
  contentType: string;
  contentId: string;
  inline: boolean;
  size: number;
  tooLarge: boolean;
}

export interface MailBody {
  uid: number;
  body: string;
}

export interface MailCheck {
  ok: boolean;
  kind: string;
  message: string;
}

export interface MailFolder {
  id: string;
  name: string;
  displayName: string;
  delimiter: string;
  specialUse: string;
  total: number;
  unseen: number;
  complete: boolean;
  syncedAt: number;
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

export interface MailSearchReach {
  messages: number;
  withoutBody: number;
}

export interface MailSendReport {
  sentCopy: boolean;
  sentCopyError: string;
}

export interface MailSettingsCheck {
  imap: MailCheck;
  smtp: MailCheck;
}

export interface MailSignature {
  text: string;
  html: string;
}

export interface MailSource {
  saveName: string;
  data: string;
}

export interface MailSummary {
  uid: number;
  fromName: string;
  fromEmail: string;
  subject: string;
  snippet: string;
  date: number;
}

export interface MailSyncReport {
  added: number;
  updated: number;
  removed: number;
  reset: boolean;
  more: boolean;
  folder: MailFolder;
}

export interface MailTransferReport {
  messages: number;
  skipped: number;
  bytes: number;
  folderId: string;
}

export interface McpStatus {
  url: string;
  port: number;
  token: string;
  tools: number;
  token_kept: boolean;
  token_store_error: string | null;
  moved_from_port: number | null;
  port_held_by: string | null;
}

export interface McpToolCall {
  id: number;
  tool: string;
  arguments: unknown;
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
  text_snippet?: string | null;
}

export interface MentionWithDocument {
  id: string;
  document_id: string;
  entity_id: string;
  position_from: number;
  position_to: number;
  text_snippet: string | null;
  created_at: number;
  document_title: string;
}

export interface MentionWithEntity {
  id: string;
  document_id: string;
  entity_id: string;
  position_from: number;
  position_to: number;
  text_snippet: string | null;
  created_at: number;
  entity_name: string;
  entity_type: string;
  entity_color_id: number | null;
}

export interface MetadataTemplate {
  address: string;
  color_id: number | null;
  bg_color_id: number | null;
  font_weight: string | null;
  font_style: string | null;
  text_align: string | null;
  number_format: string | null;
  color_hex: string | null;
  bg_color_hex: string | null;
}

export interface MindroChatInput {
  system?: string | null;
  messages: ChatMessage[];
  tools?: ToolDef[] | null;
  task_type: string;
  max_tokens?: number | null;
}

export interface MindroSettings {
  level: AiLevel;
  providers_json: string | null;
  updated_at: number;
}

export interface MindroSettingsInput {
  level: AiLevel;
  providers_json?: string | null;
}

export interface MindroTaskInput {
  task: TaskKind;
  input: string;
  tone?: string | null;
  target_lang?: string | null;
  model_override?: string | null;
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

export interface NamedRangeInput {
  spreadsheet_id: string;
  sheet_id?: string | null;
  name: string;
  range_ref: string;
  description?: string | null;
}

export interface NamedRangePatch {
  name?: string | null;
  range_ref?: string | null;
  description?: string | null;
}

export interface NamedRangeWrite {
  id: string;
  range_ref: string;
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
  narrative_order?: number | null;
  description?: string | null;
}

export interface NarrativeTimePatch {
  label?: string | null;
  story_order?: number | null;
  narrative_order?: number | null;
  description?: string | null;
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

export interface NoteAlias {
  id: string;
  note_id: string;
  alias: string;
  created_at: number;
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

export interface NoteBridge {
  id: string;
  note_id: string;
  artefact_kind: string;
  artefact_ref: string;
  label: string | null;
  created_at: number;
}

export interface NoteExportReport {
  folder: string;
  notes: number;
  attachments: number;
  files: string[];
  issues: TransferIssue[];
}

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

export interface NoteInput {
  title: string;
  content_md?: string;
  content_text?: string | null;
}

export interface NoteNeighbor {
  note_id: string;
  title: string;
  depth: number;
  direction: NeighborDirection;
  via_note_id: string | null;
}

export interface NotePatch {
  title?: string | null;
  content_md?: string | null;
  content_text?: string | null;
  color_id?: number | null;
  color_hex?: string | null;
}

export interface NoteRename {
  note: Note;
  notes_rewritten: number;
  links_rewritten: number;
  rewritten_note_ids: string[];
}

export interface NoteSearchHit {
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
  snippet: string;
  rank: number;
}

export interface NoteTag {
  id: string;
  note_id: string;
  tag: string;
  created_at: number;
}

export interface OauthProviderInfo {
  id: string;
  name: string;
  available: boolean;
  imapHost: string;
  imapPort: number;
  imapSecurity: MailSecurity;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: MailSecurity;
}

export interface OauthStart {
  flow: string;
  url: string;
  redirectUri: string;
  providerName: string;
}

export interface OpenedSpreadsheet {
  spreadsheet: Spreadsheet;
  sheets: Sheet[];
}

export interface OutgoingAttachment {
  name: string;
  contentType?: string;
  data?: string | null;
  message?: number | null;
  index?: number | null;
  contentId?: string;
}

export interface OutgoingMail {
  to: string[];
  cc?: string[];
  bcc?: string[];
  replyTo?: string;
  subject: string;
  body: string;
  replyOf?: number | null;
  mode?: string;
  attachments?: OutgoingAttachment[];
  draftId?: number | null;
  html?: string;
}

export interface OverlaySettings {
  document_id: string;
  master_id: string | null;
  updated_at: number;
}

export interface OverlaySettingsInput {
  document_id: string;
  master_id?: string | null;
}

export interface PostelAccount {
  id: string;
  email: string;
  displayName: string;
  imapHost: string;
  imapPort: number;
  smtpHost: string;
  smtpPort: number;
  useTls: boolean;
  username: string;
  imapSecurity: MailSecurity;
  smtpSecurity: MailSecurity;
  auth: MailAuth;
}

export interface PostelAccountInput {
  email: string;
  displayName: string;
  imapHost: string;
  imapPort: number;
  smtpHost: string;
  smtpPort: number;
  useTls: boolean;
  username?: string;
  imapSecurity?: MailSecurity | null;
  smtpSecurity?: MailSecurity | null;
}

export interface ProjectMetadata {
  action_id: string;
  owner_user_id?: string | null;
  project_start_date?: number | null;
  project_end_date?: number | null;
  archived_at?: number | null;
}

export interface RecipientSuggestion {
  contactId: string;
  name: string;
  email: string;
  mailbox: string;
  group: boolean;
  members: string[];
}

export interface RefreshReport {
  calendar_id: string;
  not_modified: boolean;
  events: number;
  error: string | null;
}

export interface ReminderFired {
  event_id: string;
  occurrence_starts_at: number;
  title: string;
  reminder_minutes: number;
}

export interface RemoteCalendar {
  url: string;
  name: string;
  color_hex: string | null;
  components: string;
  chosen: boolean;
}

export interface SavedSignature {
  id: string;
  name: string;
  dataUrl: string;
  ratio: number;
  createdAt: number;
}

export interface ScanResult {
  canonical_path: string;
  parent: string | null;
  items: FolderEntry[];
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

export interface SearchAllGroup {
  kind: string;
  hits: SearchAllHit[];
  complete: boolean;
  failed: boolean;
}

export interface SearchAllHit {
  id: string;
  title: string;
  snippet: string;
  detail: string;
  at: number | null;
  account_id: string | null;
  folder_id: string | null;
  sheet_id: string | null;
  row: number | null;
  col: number | null;
  is_folder: boolean;
}

export interface SearchAllResult {
  groups: SearchAllGroup[];
}

export interface SearchItem {
  id: string;
  item_type: EntryKind;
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
  matched: MatchedField;
  snippet: string | null;
}

export interface SettingTemplate {
  key: string;
  value_json: string;
}

export interface SettingWrite {
  sheet_id: string;
  key: string;
  value_json?: string | null;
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

export interface SheetPreview {
  name: string;
  cells: CellTemplate[];
}

export interface SheetSetting {
  key: string;
  value_json: string;
}

export interface SheetTemplate {
  name: string;
  color_id: number | null;
  cells: CellTemplate[];
  metadata: MetadataTemplate[];
  settings: SettingTemplate[];
}

export interface SignatureInput {
  name: string;
  dataUrl: string;
  ratio: number;
}

export interface SlideOverlay {
  id: string;
  document_id: string;
  slide_index: number;
  overlay_json: string;
  created_at: number;
  updated_at: number;
}

export interface SlideOverlayInput {
  document_id: string;
  slide_index: number;
  overlay_json: string;
}

export interface SnapshotPayload {
  spreadsheet: Spreadsheet;
  sheets: Sheet[];
  cells: Cell[];
  cell_metadata?: CellFormat[] | null;
  sheet_settings?: SnapshotSheetSetting[] | null;
  spreadsheet_settings?: SheetSetting[] | null;
}

export interface SnapshotSheetSetting {
  sheet_id: string;
  key: string;
  value_json: string;
}

export interface Spreadsheet {
  id: string;
  name: string;
  description: string | null;
  created_at: number;
  updated_at: number;
  last_opened_at: number | null;
  active_sheet_id: string | null;
}

export interface SpreadsheetEdit {
  spreadsheet_id: string;
  cell_writes?: StructuralCellWrite[];
  metadata_writes?: CellFormat[];
  setting_writes?: SettingWrite[];
  named_range_writes?: NamedRangeWrite[];
  dimension_writes?: DimensionWrite[];
}

export interface SpreadsheetInput {
  name: string;
  description?: string | null;
}

export interface SpreadsheetPatch {
  name?: string | null;
  description?: string | null;
}

export interface SpreadsheetSnapshot {
  id: string;
  spreadsheet_id: string;
  name: string;
  payload_json: string;
  label: string | null;
  snapshot_at: number;
  kind: string;
}

export interface SpreadsheetSnapshotInput {
  spreadsheet_id: string;
  label?: string | null;
  kind?: string | null;
}

export interface SpreadsheetSnapshotSummary {
  spreadsheet_id: string;
  versions: number;
  milestones: number;
  variants: number;
  last_milestone: string | null;
  last_at: number;
}

export interface StorageConfigFile {
  version: number;
  data_dir: string;
}

export interface StorageDiagnostics {
  dataDir: string;
  dbSizeBytes: number;
  dbWalSizeBytes: number;
  dbShmSizeBytes: number;
  dbTotalBytes: number;
  authDirExists: boolean;
}

export interface StorageInfo {
  currentDataDir: string;
  defaultDataDir: string;
  isCustom: boolean;
  configFilePath: string;
  hasResidualsAtDefault: boolean;
  dataDirAvailable: boolean;
}

export interface StructuralCellWrite {
  sheet_id: string;
  row: number;
  col: number;
  value?: string | null;
  data_type?: string | null;
}

export interface StructuralChangeInput {
  sheet_id: string;
  axis: StructuralAxis;
  mode: StructuralMode;
  index: number;
  count: number;
  cell_writes?: StructuralCellWrite[];
  metadata_writes?: CellFormat[];
  setting_writes?: SettingWrite[];
  named_range_writes?: NamedRangeWrite[];
  dimension_writes?: DimensionWrite[];
}

export interface StructuralChangeResult {
  deleted_cells: Cell[];
  deleted_metadata: CellFormat[];
  sheet: Sheet;
}

export interface SubscriptionInput {
  url: string;
  name?: string | null;
  color_hex?: string | null;
  refresh_minutes?: number | null;
  reminders?: boolean | null;
}

export interface SuggestedRoot {
  path: string;
  label: string;
  indexed: boolean;
}

export interface SyncCellConflict {
  id: string;
  sheetId: string;
  sheetName: string;
  row: number;
  col: number;
  value: string;
  current: string | null;
  device: string;
  createdAt: number;
}

export interface SyncConflict {
  id: string;
  calendar_id: string;
  event_id: string | null;
  title: string;
  created_at: number;
}

export interface SyncConflictView {
  id: string;
  table: string;
  rowId: string;
  name: string;
  text: string;
  createdAt: number;
}

export interface SyncConnectionTest {
  ok: boolean;
  message: string;
}

export interface SyncJoinResult {
  tenant: string;
  rowsApplied: number;
}

export interface SyncProgress {
  account_id: string;
  calendar_id: string;
  phase: string;
  done: number;
  total: number;
}

export interface SyncReport {
  account_id: string;
  received: number;
  sent: number;
  deleted_here: number;
  deleted_there: number;
  conflicts: number;
  errors: string[];
}

export interface SyncStatusView {
  configured: boolean;
  enabled: boolean;
  kind: string;
  folder: string;
  address: string;
  user: string;
  running: boolean;
  step: string;
  done: number;
  total: number;
  lastSyncAt: number | null;
  message: string | null;
  nextTryAt: number | null;
  pendingChanges: number;
  openConflicts: number;
  refusedFiles: number;
}

export interface SyncTargetInput {
  kind: string;
  folder?: string | null;
  address?: string | null;
  user?: string | null;
}

export interface TaskReply {
  output: string;
  model: string;
  duration_ms: number;
}

export interface TemplateDefinition {
  id: string;
  name_fr: string;
  name_en: string;
  description_fr: string;
  description_en: string;
  category: TemplateCategory;
  icon: string;
  sheets: SheetTemplate[];
  python_script: string | null;
  featured: boolean;
}

export interface TemplatePreview {
  sheet: SheetTemplate;
  others: SheetPreview[];
}

export interface TemplateSummary {
  id: string;
  name_fr: string;
  name_en: string;
  description_fr: string;
  description_en: string;
  category: TemplateCategory;
  icon: string;
  sheet_count: number;
  python_script?: string | null;
  featured: boolean;
  preview?: TemplatePreview | null;
}

export interface TimeZoneSetting {
  chosen: string | null;
  zone: string;
}

export interface TitleLinkCount {
  notes: number;
  links: number;
}

export interface ToolDef {
  name: string;
  description: string;
  input_schema: unknown;
}

export interface TransferConflict {
  source: string;
  target: string;
  kind: EntryKind;
  target_kind: EntryKind;
}

export interface TransferDone {
  source: string;
  target: string;
}

export interface TransferIssue {
  path: string;
  reason: string;
  detail: string | null;
}

export interface TransferProgress {
  phase: string;
  done: number;
  total: number;
}

export interface TransferReport {
  done: TransferDone[];
  skipped: TransferSkip[];
  cancelled: boolean;
}

export interface TransferSkip {
  source: string;
  reason: string;
}

export interface TrashEntry {
  id: string;
  name: string;
  original_path: string;
  parent_path: string;
  deleted_at: number;
  kind: EntryKind;
  size: number | null;
}

export interface TrashedAction {
  action: Action;
  deleted_at: number;
}

export interface UserProfile {
  user_id: string;
  display_name: string;
  email: string;
  created_at: number;
  updated_at: number;
}

export interface UserRecord {
  id: string;
  display_name: string;
  email: string | null;
}

export interface VcfImportReport {
  added: number;
  updated: number;
  errors: string[];
}
