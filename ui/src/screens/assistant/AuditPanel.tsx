// The log of the calls that sent data out of the computer, and its erasure.

import { useState } from "preact/hooks";
import { useLastError } from "../../app/lastError";
import { ErrorLine, useLoad } from "../../app/ui";
import { t } from "../../core/i18n";
import type { AuditRecord } from "../../core/records";
import { auditLog, clearAuditLog } from "./settingsStore";

export function AuditPanel() {
  const [rows, setRows] = useState<AuditRecord[]>([]);
  const line = useLastError();
  const read = async () => setRows(await auditLog());
  const load = () => line.attempt(read);
  useLoad([], load);
  return (
    <section class="ai-audit">
      <ErrorLine error={line.text.value} />
      {rows.length === 0 ? (
        <p class="muted">{t.assistant.auditEmpty}</p>
      ) : (
        <table class="audit">
          <thead>
            <tr>
              {t.assistant.auditCols.map((c) => (
                <th key={c}>{c}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.id}>
                <td>{new Date(r.created_at).toLocaleString("fr-FR")}</td>
                <td>{r.provider}</td>
                <td>{r.model}</td>
                <td>{r.task_type}</td>
                <td>{t.assistant.outcome[r.outcome] ?? r.outcome}</td>
                <td>{r.duration_ms} ms</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <button type="button" class="ghost" onClick={() => line.attempt(() => clearAuditLog().then(read))}>
        {t.assistant.auditClear}
      </button>
    </section>
  );
}
