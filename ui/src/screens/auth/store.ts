// The calls of the screens before a session: creating the account, signing in, a backup restored,
// a password reset from the recovery phrase, a second computer joined to an account that syncs.
// They hold no state: the session, once entered, is app/session.ts's.

import { invoke } from "../../core/client";
import { CoreError } from "../../core/errors";
import type { SyncTargetInput } from "../../core/records";

export function createUser(email: string, displayName: string, password: string) {
  return invoke("cmd_auth_create_user", { email, displayName, password });
}

export async function login(email: string, password: string): Promise<void> {
  await invoke("cmd_auth_login", { email, password });
}

/** A backup put in place of the data, opened with its password or (`useRecovery`) its phrase. */
export async function restoreBackup(path: string, secret: string, useRecovery: boolean): Promise<void> {
  await invoke("cmd_backup_restore", { path, secret, useRecovery });
}

export async function resetWithRecovery(recoveryPhrase: string, newPassword: string): Promise<void> {
  await invoke("cmd_auth_restore_with_recovery", { recoveryPhrase, newPassword });
}

/** The guide's page for a first start, in the help window; a failure to open it says nothing. */
export function openOnboardingHelp(): void {
  void invoke("cmd_help_open", { page: "guide/onboarding" }).catch(() => {});
}

export type JoinStep = "join" | "open" | "sync";

/**
 * A second computer joined to an account that syncs: the account taken from the folder or the
 * server, the session opened as it (with its password and address, or with its recovery phrase
 * and a new password), then sync turned on here towards the same place. `step` is told each
 * stage as it begins. Answers false when the account arrived but the address opened no session
 * (the sign-in screen then takes over).
 */
export async function joinSyncedAccount(
  join: {
    target: SyncTargetInput;
    serverPassword?: string;
    email: string;
    secret: string;
    recoveryPhrase: boolean;
    newPassword?: string;
  },
  step: (s: JoinStep) => void = () => {},
): Promise<boolean> {
  step("join");
  await invoke("cmd_sync_join", {
    target: join.target,
    password: join.serverPassword,
    secret: join.secret,
    recoveryPhrase: join.recoveryPhrase,
  });
  step("open");
  try {
    if (join.recoveryPhrase)
      await invoke("cmd_auth_restore_with_recovery", {
        recoveryPhrase: join.secret,
        newPassword: join.newPassword ?? "",
      });
    else await invoke("cmd_auth_login", { email: join.email, password: join.secret });
  } catch (e) {
    if (e instanceof CoreError && e.kind === "InvalidCredentials") return false;
    throw e;
  }
  step("sync");
  await invoke("cmd_sync_configure", { target: join.target, password: join.serverPassword });
  return true;
}
