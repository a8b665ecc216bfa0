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
