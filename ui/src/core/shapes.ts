// The shapes the core's tables do not describe, kept by hand: values the core reads or writes with
// a codec of its own, what the interface keeps inside a text the core stores as it is, and the
// answers of the commands whose core value is free-form JSON. The generated records.ts re-exports
// all of these; scripts/gen-contracts refuses a codec of the core that has no declaration here.

import type { BiCsvOptions, ChatSource, ConversationMessage, CreateUserResult } from "./records";

// Enumerations of the core that its commands take as plain text.
export type ArtefactKind =
  "scribo_document" | "celva_spreadsheet" | "celva_cell" | "filra_file" | "filra_folder" | "dayra_event";
export type ExportLayout = "flat" | "tags" | "source";
export type CellDataType = "text" | "number" | "date" | "boolean" | "formula";

/** Where a search looks: everywhere, one disk, or one folder and what it holds. */
export interface SearchScope {
  kind: "all_disks" | "disk" | "folder_recursive";
  value?: string;
}

export type BiSource =
  | { kind: "csv"; name: string; path: string; options?: BiCsvOptions }
  | { kind: "parquet"; name: string; path: string }
  | { kind: "inline"; name: string; columns: string[]; rows: unknown[][] };

/** What the interface keeps in a document's page properties. */
export interface PageProperties {
  size: "a4" | "a5" | "letter";
  margins: "normal" | "narrow" | "wide";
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

/** What a query's rows are on the wire: the engine's own JSON text of them, read as it is. */
export type BiRowsText = unknown[][];

/** Files handed to the window by the system, and those it refused. */
export interface TakenFiles {
  paths: string[];
  refused: string[];
}

/** A link the system opens: a new mail, or a page of the project's site. */
export type ExternalLink = { kind: "mail"; subject: string; body: string } | { kind: "site"; path: string };

/** What the commands answering free-form JSON answer. */
export interface OpaqueResults {
  cmd_auth_create_user: CreateUserResult;
  cmd_postel_get_attachment: { name: string; saveName: string; contentType: string; data: string };
  cmd_postel_save_draft: { uid: number };
}
