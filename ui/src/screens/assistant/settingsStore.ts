// The assistant's settings as the screen's panels change them: the level and the providers, the
// keys in the system's keyring, the local server's models, and the log of what went out. Each call
// answers the core's promise; the panels keep what they show.

import { invoke } from "../../core/client";
import type { AiLevel } from "../../core/records";

export const readSettings = () => invoke("cmd_mindro_get_settings", {});

export const saveSettings = (level: AiLevel, providersJson: string) =>
  invoke("cmd_mindro_set_settings", { input: { level, providers_json: providersJson } });

export const hasApiKey = (provider: string) => invoke("cmd_mindro_has_api_key", { provider });

export const setApiKey = (provider: string, apiKey: string) => invoke("cmd_mindro_set_api_key", { provider, apiKey });

export const deleteApiKey = (provider: string) => invoke("cmd_mindro_delete_api_key", { provider });

/** The models of a local server (its address, else the default one). */
export const localModels = (baseUrl: string | undefined) => invoke("cmd_mindro_list_local_models", { baseUrl });

/** The last 200 calls that sent data out of the computer. */
export const auditLog = () => invoke("cmd_mindro_list_audit_log", { limit: 200 });

export const clearAuditLog = () => invoke("cmd_mindro_clear_audit_log", {});
