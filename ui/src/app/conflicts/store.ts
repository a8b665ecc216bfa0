// The texts edited on two computers at once, as sync kept them: the later text stays in its
// record, the other is kept aside as a version « conflit — <appareil> » until the user settles it.
// One list a session, read from the core when a screen asks; the screens show the ones of their
// open record and settle them through here.

import { signal } from "@preact/signals";
import { invoke } from "../../core/client";
import type { SyncConflictView } from "../../core/records";
import { LastError } from "../lastError";
import { sessionStore } from "../session";

export class SyncConflicts {
  readonly list = signal<SyncConflictView[]>([]);
  readonly line = new LastError();
  readonly error = this.line.text;
  private seq = 0;

  /** The open conflicts read again (a late answer never replaces a newer one). */
  async load(): Promise<void> {
    const seq = ++this.seq;
    await this.line.tried(async () => {
      const open = await invoke("cmd_sync_conflicts", {});
      // Anything but a list (a core without sync, as the screens' tests fake it) is no conflict.
      if (seq === this.seq) this.list.value = Array.isArray(open) ? open : [];
    });
  }

  /** The conflicts of one record (a note's, a document's id). */
  of(table: string, rowId: string): SyncConflictView[] {
    return this.list.value.filter((c) => c.table === table && c.rowId === rowId);
  }

  /**
   * Settles a conflict once `keep` (the text written where the user chose it, or nothing to keep
   * the text in place) succeeded; a failure of `keep` leaves it open.
   */
  async settle(id: string, keep: () => Promise<void> = async () => {}): Promise<boolean> {
    const done = await this.line.tried(async () => {
      await keep();
      await invoke("cmd_sync_resolve_conflict", { id });
      this.list.value = this.list.value.filter((c) => c.id !== id);
    });
    return done;
  }
}

export const syncConflicts = sessionStore(() => new SyncConflicts());
