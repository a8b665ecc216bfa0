// The shell's bridge, injected into the page before any script runs. The only way to the core.

export interface BridgeEvent<P = unknown> {
  event: string;
  payload: P;
}

export interface Bridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen<P = unknown>(name: string, cb: (e: BridgeEvent<P>) => void): () => void;
  /** The window's: hands bytes to the core for a command to come, answering their one-time name. */
  upload?(bytes: Uint8Array): Promise<string>;
}

declare global {
  interface Window {
    __VALTRIX__?: Bridge;
  }
}

let override: Bridge | undefined;

/** The bridge of the page, or the one a test installed. */
export function bridge(): Bridge | undefined {
  return override ?? window.__VALTRIX__;
}

/** Tests replace the shell with a fake; passing undefined goes back to the page's own. */
export function setBridgeForTests(b: Bridge | undefined): void {
  override = b;
}
