// Renaming and deleting one version (snapshot) of a document, a spreadsheet or a deck: the same
// two actions in each module's version list, the deletion after a confirmation. The two links and
// their in-place state also serve the rows of the spreadsheet list.

import { useState } from "preact/hooks";
import { focusBox } from "../focus";
import { ErrorLine, useAction } from "../ui";
import { tv } from "./text";
import "./versions.css";

export type RowMode = "idle" | "rename" | "delete";

/**
 * The state of a row renamed or deleted in place: which of the two is open, and the action that
 * runs the change, closes it and then calls `after` (a failure keeps it open, with its error).
 */
export function useRowMode(after?: () => void) {
  const [mode, setMode] = useState<RowMode>("idle");
  const act = useAction(async (fn: () => Promise<unknown>) => {
    await fn();
    setMode("idle");
    after?.();
  });
  return { mode, setMode, act };
}

/** The two links that open renaming or deletion; a second click on the open one closes it. */
export function RenameDeleteLinks(props: { mode: RowMode; setMode: (m: RowMode) => void }) {
  const toggle = (m: RowMode) => props.setMode(props.mode === m ? "idle" : m);
  return (
    <>
      <button type="button" class="link" data-act="rename" onClick={() => toggle("rename")}>
        {tv.rename}
      </button>
      <button type="button" class="link" data-act="delete" onClick={() => toggle("delete")}>
        {tv.remove}
      </button>
    </>
  );
}

export function VersionActions(props: {
  /** What the list shows for the version: its label, or its date when it has none. */
  shownAs: string;
  label: string | null;
  onRename: (label: string | undefined) => Promise<unknown>;
  onDelete: () => Promise<unknown>;
}) {
  const { mode, setMode, act } = useRowMode();
  return (
    <span class="version-more">
      <RenameDeleteLinks mode={mode} setMode={setMode} />
      {mode === "rename" && (
        <form
          class="inline rename"
          onSubmit={(e) => {
            e.preventDefault();
            const v = String(new FormData(e.currentTarget).get("label") ?? "").trim();
            void act.run(() => props.onRename(v || undefined));
          }}
        >
          <input
            type="text"
            name="label"
            defaultValue={props.label ?? ""}
            aria-label={tv.label}
            placeholder={tv.label}
            {...focusBox}
          />
          <button type="submit">{tv.save}</button>
        </form>
      )}
      {mode === "delete" && (
        <span class="confirm inline-confirm" role="alertdialog">
          <span>{tv.removeAsk(props.shownAs)}</span>
          <button
            type="button"
            class="danger"
            data-act="delete-yes"
            disabled={act.busy}
            onClick={() => void act.run(props.onDelete)}
          >
            {tv.remove}
          </button>
          <button type="button" class="ghost" onClick={() => setMode("idle")}>
            {tv.cancel}
          </button>
        </span>
      )}
      <ErrorLine error={act.error} />
    </span>
  );
}
