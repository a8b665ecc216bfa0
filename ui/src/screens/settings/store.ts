// The settings screen's calls to the core: the account (profile, password), the backups, the data
// folder and its diagnostics. The views hold what they show and call these.

import { bridge } from "../../core/bridge";
import { invoke } from "../../core/client";
import type { ArgsOf } from "../../core/commands";
import type { SyncTargetInput } from "../../core/records";

export const account = {
  updateProfile: (displayName?: string, email?: string) => invoke("cmd_auth_update_profile", { displayName, email }),
  changePassword: (oldPassword: string, newPassword: string) =>
    invoke("cmd_auth_change_password", { oldPassword, newPassword }),
};

export const backups = {
  create: (destPath: string) => invoke("cmd_backup_create", { destPath }),
  inspect: (path: string) => invoke("cmd_backup_inspect", { path }),
};

/** The data folder: where it is, moved, pointed elsewhere, put back; what is left behind, removed. */
export const storage = {
  info: () => invoke("cmd_storage_get_info", {}),
  relocate: (newPath: string) => invoke("cmd_storage_relocate", { newPath }),
  setPointer: (newPath: string) => invoke("cmd_storage_set_pointer", { newPath }),
  resetPointer: () => invoke("cmd_storage_reset_pointer_to_default", {}),
  cleanupResiduals: () => invoke("cmd_storage_cleanup_residuals", {}),
};

export type Diagnostics = Awaited<ReturnType<typeof diagnostics>>;

/** The state of the data folder and the database, where the logs are, and the portable mode. */
export async function diagnostics() {
  const [storage, health, logDir, portable] = await Promise.all([
    invoke("cmd_storage_get_diagnostics", {}),
    invoke("cmd_db_health_check", {}),
    invoke("cmd_app_log_dir", {}),
    invoke("cmd_app_portable_dir", {}),
  ]);
  return { storage, health, logDir, portable };
}

/** The application's version as the shell says it; empty without a shell. */
export async function appVersion(): Promise<string> {
  try {
    return String((await bridge()?.invoke("plugin:app|version", {})) ?? "");
  } catch {
    return "";
  }
}

export const openLogs = (path: string) => invoke("cmd_filra_open_in_os_explorer", { path });
export const openExternal = (link: ArgsOf<"cmd_app_open_external">["link"]) =>
  invoke("cmd_app_open_external", { link });

/** Sync: where this machine syncs (a folder, or a WebDAV server), tried, watched, run, turned off. */
export const sync = {
  status: () => invoke("cmd_sync_status", {}),
  test: (target: SyncTargetInput, password?: string) => invoke("cmd_sync_test", { target, password }),
  configure: (target: SyncTargetInput, password?: string) => invoke("cmd_sync_configure", { target, password }),
  now: () => invoke("cmd_sync_now", {}),
  disable: () => invoke("cmd_sync_disable", {}),
};
