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

export interface NoteNeighbor {
  note_id: string;
  title: string;
  depth: number;
  direction: "outgoing" | "incoming";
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
  color_id?: number;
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

export interface BridgeInput {
  note_id: string;
  artefact_kind: "scribo_document";
  artefact_ref: string;
  label?: string;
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

export type BiSource =
  | { kind: "csv" | "parquet"; name: string; path: string }
  | { kind: "inline"; name: string; columns: string[]; rows: unknown[][] };

export interface BiColumn {
  name: string;
  data_type: string;
}

export interface BiQueryInput {
  sources?: BiSource[];
  sql: string;
  max_rows?: number;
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
}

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
