// The calls of the screens before a session: creating the account, signing in, a backup restored
// and a password reset from the recovery phrase. They hold no state: the session, once entered,
// is app/session.ts's.

import { invoke } from "../../core/client";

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
