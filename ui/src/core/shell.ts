// The window shell's own calls: native dialogs and the clipboard. Any screen may use them.
//
//   const path = await pickFile({ title: "Restaurer", filters: [{ name: "Sauvegardes", extensions: ["valtrix-backup"] }] });
//   const dir = await pickFolder({ title: "Nouveau dossier des données" });
//   const target = await pickSaveFile({ title: "Créer une sauvegarde", defaultPath: "valtrix.valtrix-backup" });
//   if (await confirmBox("Continuer ?", { kind: "warning" })) { ... }
//   await copyText("texte");
//
// The pickers answer null when the user cancels. A file the user picks is added to the shell's file
// scope; a place inside the application's own folders or a system or key folder is refused (the
// promise fails with a CoreError whose message says so). Only the main window may call these.

import { bridge } from "./bridge";
import { CoreError, toCoreError } from "./errors";

export interface FileFilter {
  name: string;
  /** Without the dot: "valtrix-backup", "png". */
  extensions: string[];
}

export interface PickOptions {
  title?: string;
  /** A folder to start in, or a file name (save) / file (open) to start with. */
  defaultPath?: string;
  filters?: FileFilter[];
}

export type MessageKind = "info" | "warning" | "error";

async function shellCall<T>(key: string, args: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) throw new CoreError(key, "Text", "bridge unavailable");
  try {
    return (await b.invoke(key, args)) as T;
  } catch (raw) {
    throw toCoreError(key, raw);
  }
}

/** One existing file, chosen in the system's file dialog; null when cancelled. */
export function pickFile(options: PickOptions = {}): Promise<string | null> {
  return shellCall<string | null>("plugin:dialog|open", { options: { ...options, multiple: false } });
}

/** One folder, chosen in the system's dialog; null when cancelled. */
export function pickFolder(options: PickOptions = {}): Promise<string | null> {
  return shellCall<string | null>("plugin:dialog|open", { options: { ...options, directory: true } });
}

/** Where to write a new file, chosen in the system's save dialog; null when cancelled. */
export function pickSaveFile(options: PickOptions = {}): Promise<string | null> {
  return shellCall<string | null>("plugin:dialog|save", { options });
}

/** A native message box; with `okCancel` or `yesNo` buttons it answers whether the user accepted. */
export function messageBox(
  message: string,
  opts: { title?: string; kind?: MessageKind; buttons?: "ok" | "okCancel" | "yesNo" } = {},
): Promise<boolean> {
  return shellCall<boolean>("plugin:dialog|message", { message, ...opts });
}

/** Asks the user to confirm (OK / Cancel); true when confirmed. */
export function confirmBox(message: string, opts: { title?: string; kind?: MessageKind } = {}): Promise<boolean> {
  return messageBox(message, { ...opts, buttons: "okCancel" });
}

/** Puts `text` on the system clipboard. */
export function copyText(text: string): Promise<void> {
  return shellCall<null>("plugin:clipboard|write_text", { text }).then(() => undefined);
}

/**
 * The bytes of a file the user chose in a dialog or handed to the application (on its command
 * line, or by opening it with VALTRIX); any other file is refused. At most 64 MiB.
 */
export async function readFile(path: string): Promise<ArrayBuffer> {
  const text = await shellCall<string>("plugin:fs|read_file", { path });
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out.buffer;
}

/** The user's home folder, as the system knows it. */
export function homeFolder(): Promise<string> {
  return shellCall<string>("plugin:path|resolve_directory", { directory: 21 });
}
