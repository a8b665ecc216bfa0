// The calls of the note's side panel, which keeps what it shows itself: the note's links to
// documents and to the other modules' artefacts, its tags and its aliases. The open note's own
// side (backlinks, tags shown) is read again by the notes store.

import { invoke } from "../../core/client";

export const bridgesOf = (noteId: string) => invoke("cmd_nuvra_list_bridges_for_note", { noteId });

export const documentHeads = () => invoke("cmd_scribo_list_document_heads", {});

export const linkDocument = (noteId: string, documentId: string) =>
  invoke("cmd_nuvra_create_bridge", {
    input: { note_id: noteId, artefact_kind: "scribo_document", artefact_ref: documentId },
  });

export const deleteBridge = (id: string) => invoke("cmd_nuvra_delete_bridge", { id });

/** Each spreadsheet's name by its id. */
export const spreadsheetNames = async () =>
  new Map(((await invoke("cmd_celva_list_spreadsheets", {})) ?? []).map((s) => [s.id, s.name]));

/** The event, or null when it is gone or cannot be read. */
export const eventOrNull = (id: string) => invoke("cmd_dayra_get_event", { id }).catch(() => null);

export const addTag = (noteId: string, tag: string) => invoke("cmd_nuvra_add_tag", { noteId, tag });

export const removeTag = (noteId: string, tag: string) => invoke("cmd_nuvra_remove_tag", { noteId, tag });

export const addAlias = (noteId: string, alias: string) => invoke("cmd_nuvra_add_alias", { noteId, alias });

export const removeAlias = (noteId: string, alias: string) => invoke("cmd_nuvra_remove_alias", { noteId, alias });
