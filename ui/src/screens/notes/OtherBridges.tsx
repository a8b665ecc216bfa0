// Beside a note: what it is linked to in the other modules besides documents (spreadsheets,
// events, files), each named as it is now, a link whose artefact is gone said so.

import { useState } from "preact/hooks";
import type { NoteBridge } from "../../core/records";
import { navigate } from "../../app/router";
import { ErrorLine, useAction, useLoad } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { bridgesOf, deleteBridge, eventOrNull, spreadsheetNames } from "./sideStore";

const tx = {
  title: "Autres liens",
  spreadsheet: "Classeur",
  event: "Événement",
  file: "Fichier",
  folder: "Dossier",
  cell: "Cellule",
  gone: "supprimé",
  remove: (what: string) => `Retirer le lien avec ${what}`,
};

interface Shown {
  bridge: NoteBridge;
  kind: string;
  name: string | null; // null: the artefact is gone
  open?: () => void;
}

async function resolve(bridges: NoteBridge[]): Promise<Shown[]> {
  const needSheets = bridges.some((b) => b.artefact_kind === "celva_spreadsheet");
  const sheets = needSheets ? await spreadsheetNames() : new Map<string, string>();
  return Promise.all(
    bridges.map(async (b): Promise<Shown> => {
      switch (b.artefact_kind) {
        case "celva_spreadsheet": {
          const name = sheets.get(b.artefact_ref) ?? null;
          return {
            bridge: b,
            kind: tx.spreadsheet,
            name,
            open: () => navigate({ screen: "sheets", sheetId: b.artefact_ref }),
          };
        }
        case "dayra_event": {
          const ev = await eventOrNull(b.artefact_ref);
          return {
            bridge: b,
            kind: tx.event,
            name: ev ? ev.title : null,
            open: () => navigate({ screen: "calendar" }),
          };
        }
        case "filra_file":
          return {
            bridge: b,
            kind: tx.file,
            name: b.label || b.artefact_ref.slice(b.artefact_ref.lastIndexOf("/") + 1),
            open: () => navigate({ screen: "files" }),
          };
        case "filra_folder":
          return {
            bridge: b,
            kind: tx.folder,
            name: b.label || b.artefact_ref,
            open: () => navigate({ screen: "files" }),
          };
        default:
          return { bridge: b, kind: tx.cell, name: b.label || b.artefact_ref };
      }
    }),
  );
}

export function OtherBridges({ noteId }: { noteId: string }) {
  const [shown, setShown] = useState<Shown[]>([]);
  const line = useLastError();
  const load = useAction(async () => {
    const all = await bridgesOf(noteId);
    setShown(await resolve((all ?? []).filter((b) => b.artefact_kind !== "scribo_document")));
  }, line);
  useLoad([noteId], load.run);
  const remove = useAction(async (id: string) => {
    await deleteBridge(id);
    await load.run();
  }, line);
  if (shown.length === 0) return null;
  return (
    <div class="side-block" id="other-bridges">
      <h3>{tx.title}</h3>
      <ul>
        {shown.map((s) => (
          <li key={s.bridge.id} class="entity">
            <small class="muted">{s.kind}</small>{" "}
            {s.name === null ? (
              <span class="muted">
                {s.bridge.label ?? s.kind} ({tx.gone})
              </span>
            ) : s.open ? (
              <a
                href="#"
                onClick={(e) => {
                  e.preventDefault();
                  s.open?.();
                }}
              >
                {s.name}
              </a>
            ) : (
              <span>{s.name}</span>
            )}
            <button
              type="button"
              class="x"
              aria-label={tx.remove(s.name ?? s.kind)}
              onClick={() => void remove.run(s.bridge.id)}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
      <ErrorLine error={line.text.value} />
    </div>
  );
}
