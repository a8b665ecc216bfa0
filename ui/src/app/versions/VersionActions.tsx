// Renaming and deleting one version (snapshot) of a document, a spreadsheet or a deck: the same
// two actions in each module's version list, the deletion after a confirmation.

import { useState } from "preact/hooks";
import { ErrorLine, useAction } from "../ui";
import { tv } from "./text";
import "./versions.css";

export function VersionActions(props: {
  /** What the list shows for the version: its label, or its date when it has none. */
  shownAs: string;
  label: string | null;
  onRename: (label: string | undefined) => Promise<unknown>;
  onDelete: () => Promise<unknown>;
}) {
  const [mode, setMode] = useState<"idle" | "rename" | "delete">("idle");
  const act = useAction(async (fn: () => Promise<unknown>) => {
    await fn();
    setMode("idle");
  });
  return (
    <span class="version-more">
      <button
        type="button"
        class="link"
        data-act="rename"
        onClick={() => setMode(mode === "rename" ? "idle" : "rename")}
      >
        {tv.rename}
      </button>
      <button
        type="button"
        class="link"
        data-act="delete"
        onClick={() => setMode(mode === "delete" ? "idle" : "delete")}
      >
        {tv.remove}
      </button>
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
