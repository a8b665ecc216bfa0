// The one client of the core: typed calls over the shell's bridge, and its events.

import { bridge, type BridgeEvent } from "./bridge";
import type { ArgsOf, CommandName, ResultOf } from "./commands";
import { CoreError, lastFailure, toCoreError } from "./errors";

export async function invoke<N extends CommandName>(name: N, args: ArgsOf<N>): Promise<ResultOf<N>> {
  const b = bridge();
  if (!b) throw new CoreError(name, "Text", "bridge unavailable");
  try {
    return (await b.invoke(name, args)) as ResultOf<N>;
  } catch (raw) {
    const e = toCoreError(name, raw);
    lastFailure.value = { command: e.command, kind: e.kind };
    throw e;
  }
}

/** Events the core sends to the main window, with their payloads. */
export interface Events {
  "app://before-quit": null;
  // Files wait in the core's queue; cmd_app_take_opened_files hands them out.
  "app://open-files": null;
  "valtrix:quick-capture": null;
  "filra:fs:changed": { path: string };
  "filra:transfer:progress": {
    job: string;
    bytes_done: number;
    bytes_total: number;
    items_done: number;
    items_total: number;
    current: string;
  };
  "filra:index:progress": {
    folder: string;
    total: number;
    done: number;
    indexed: number;
    skipped: number;
    failed: number;
    state: "running" | "done" | "stopped" | "out_of_time";
  };
  "dayra:reminder:fired": import("./records").ReminderFired;
  "dayra:sync:progress": import("./records").SyncProgress;
  "mcp://call": import("./records").McpToolCall;
  // A folder of notes being brought in or taken out.
  "nuvra:transfer:progress": import("./records").TransferProgress;
  // A mail folder taken out to an .mbox file or one brought in ("export": messages; "import": bytes read).
  "postel:transfer:progress": import("./records").TransferProgress;
  // The outside client of that call hung up: the call is gone.
  "mcp://withdrawn": { id: number };
  "mindro://chat": import("./records").ChatStreamEvent;
}

export function listen<E extends keyof Events>(name: E, cb: (payload: Events[E]) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  return b.listen<Events[E]>(name, (e: BridgeEvent<Events[E]>) => cb(e.payload));
}
