// Who is signed in. The frame shows the sign-in screens while there is no profile. What a session
// showed ends with it: the frame's screens and their stores go when the frame does, and the state
// a module keeps beside them is either a session signal, a session store, or registered here to be
// forgotten when the session ends.

import { signal, type Signal } from "@preact/signals";
import { invoke } from "../core/client";
import { lastFailure } from "../core/errors";
import type { UserProfile } from "../core/records";
import { runIfDue } from "./autoBackup";
import { forgetSaveFolder } from "../core/files";
import { navigate } from "./router";

export type Phase =
  | { kind: "loading" }
  | { kind: "failed"; message: string }
  | { kind: "create" }
  | { kind: "phrase"; phrase: string }
  | { kind: "login" }
  | { kind: "restore" }
  | { kind: "join" }
  | { kind: "recover" }
  | { kind: "in" };

export const phase = signal<Phase>({ kind: "loading" });
export const profile = signal<UserProfile | null>(null);

const enders = new Set<() => void>();

/** Runs `end` when the session ends, before the sign-in screen shows; the returned function cancels it. */
export function onSessionEnd(end: () => void): () => void {
  enders.add(end);
  return () => enders.delete(end);
}

/** A signal that goes back to `first()` when the session ends (a new value each time: no array is shared). */
export function sessionSignal<T>(first: () => T): Signal<T> {
  const s = signal(first());
  onSessionEnd(() => (s.value = first()));
  return s;
}

/**
 * A store kept for the whole session: made when first asked for, dropped when the session ends
 * (`end` told first), so that the next session's is made afresh.
 */
export function sessionStore<T>(make: () => T, end?: (store: T) => void): () => T {
  let store: T | null = null;
  onSessionEnd(() => {
    const s = store;
    store = null;
    if (s !== null) end?.(s);
  });
  return () => (store ??= make());
}

/** Everything the session left in the page forgotten; one part that fails stops none of the others. */
export function endSession(): void {
  for (const end of [...enders]) {
    try {
      end();
    } catch (e) {
      console.warn(e);
    }
  }
  lastFailure.value = null;
}

/** After a successful sign-in or account creation: the core holds an open session. */
export async function enterSession(): Promise<void> {
  profile.value = await invoke("cmd_auth_get_profile", {});
  phase.value = { kind: "in" };
  void runIfDue();
  // The core starts the sync this account had on this machine at its first look (sync at start).
  void invoke("cmd_sync_status", {}).catch(() => undefined);
}

export async function logout(): Promise<void> {
  try {
    await invoke("cmd_auth_logout", {});
  } finally {
    profile.value = null;
    forgetSaveFolder();
    // The next session, perhaps another user's, starts at the home page.
    navigate({ screen: "home" });
    phase.value = { kind: "login" };
    endSession();
  }
}
