// Who is signed in. The frame shows the sign-in screens while there is no profile.

import { signal } from "@preact/signals";
import { invoke } from "../core/client";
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
  | { kind: "recover" }
  | { kind: "in" };

export const phase = signal<Phase>({ kind: "loading" });
export const profile = signal<UserProfile | null>(null);

/** After a successful sign-in or account creation: the core holds an open session. */
export async function enterSession(): Promise<void> {
  profile.value = await invoke("cmd_auth_get_profile", {});
  phase.value = { kind: "in" };
  void runIfDue();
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
  }
}
