// A chosen folder's colour: the palette, no colour, taking the parent's colour or no longer (one
// of the two, as the folder stands), and the colour given to its sub-folders.

import { useState } from "preact/hooks";
import { useLoad } from "../../app/ui";
import { t } from "../../core/i18n";
import type { FolderColor } from "../../core/records";
import { colorDescendants, folderInherits, setFolderColor, setFolderInherit } from "./extrasStore";

export function FolderColorPanel(props: {
  path: string;
  colors: FolderColor[];
  onDone: (message: string | null) => void;
  onError: (e: unknown) => void;
}) {
  const { path, colors } = props;
  const [choice, setChoice] = useState("");
  const [inherits, setInherits] = useState<boolean | null>(null);
  const reload = () =>
    folderInherits(path).then(
      (v) => setInherits(v === true),
      () => setInherits(false),
    );
  useLoad([path], () => {
    setInherits(null);
    return reload();
  });
  const run = (p: Promise<unknown>, m: string | null = null) =>
    p.then(() => {
      props.onDone(m);
      return reload();
    }, props.onError);
  const setInherit = (inherit: boolean) => void run(setFolderInherit(path, inherit));
  return (
    <div class="folder-color">
      <h3>{t.files.color}</h3>
      <div class="swatches">
        {colors.map((c) => (
          <button
            type="button"
            key={c.id}
            class={`swatch-btn ${choice === c.name ? "sel" : ""}`}
            title={c.name}
            aria-label={c.name}
            style={{ background: c.hex_clair }}
            onClick={() => {
              setChoice(c.name);
              void run(setFolderColor(path, c.name));
            }}
          />
        ))}
        <button type="button" onClick={() => void run(setFolderColor(path))}>
          {t.files.noColor}
        </button>
      </div>
      <p class="muted small">{t.files.inheritedNote}</p>
      {inherits === false && (
        <button type="button" id="files-inherit" onClick={() => setInherit(true)}>
          {t.files.inherit}
        </button>
      )}
      {inherits === true && (
        <button type="button" id="files-no-inherit" onClick={() => setInherit(false)}>
          {t.files.noInherit}
        </button>
      )}
      {choice && (
        <button
          type="button"
          onClick={() =>
            colorDescendants(path, choice).then(
              (r) => props.onDone(t.files.applied(r.applied, r.skipped)),
              props.onError,
            )
          }
        >
          {t.files.applyDescendants}
        </button>
      )}
    </div>
  );
}
