// Files handed to the application (on its command line, or a second start of `valtrix <file>`):
// where each one goes.

import { signal } from "@preact/signals";
import { sessionSignal } from "../session";
import type { BiSource } from "../../core/records";

export type OpenedKind = "pdf" | "ics" | "csv" | "parquet" | "other";

export function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function openedKind(path: string): OpenedKind {
  const name = fileName(path).toLowerCase();
  const ext = name.includes(".") ? name.slice(name.lastIndexOf(".") + 1) : "";
  switch (ext) {
    case "pdf":
      return "pdf";
    case "ics":
    case "ical":
    case "ifb":
      return "ics";
    case "csv":
    case "tsv":
      return "csv";
    case "parquet":
      return "parquet";
    default:
      return "other";
  }
}

/** A table name for a data file: its name without the extension, in lower-case letters, digits and "_". */
export function sourceNameFor(path: string): string {
  const base = fileName(path).replace(/\.[^.]*$/, "");
  const name = base
    .toLowerCase()
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9_]+/g, "_")
    .replace(/^_+|_+$/g, "");
  return /^[a-z_]/.test(name) ? name : `t_${name || "donnees"}`;
}

/** A data file on its way to the dashboards screen, which takes it as a source when it opens. */
export const pendingSource = sessionSignal<BiSource | null>(() => null);

export function takePendingSource(): BiSource | null {
  const s = pendingSource.value;
  if (s) pendingSource.value = null;
  return s;
}

/** Counts the calendar files imported from here, so that an open calendar lists their events. */
export const calendarImports = signal(0);
