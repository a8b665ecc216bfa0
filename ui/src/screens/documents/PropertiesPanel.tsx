// A document's own settings: the colour of its tab, its writing profiles and its page layout.

import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../core/client";
import { t } from "../../core/i18n";
import type { PageProperties, ScriboDocument, WritingProfile } from "../../core/records";
import { ErrorLine, useAction } from "../../app/ui";
import { ColourSwatches } from "./BiblePanel";

const T = t.documents;
const PROFILES = Object.keys(T.profileNames) as WritingProfile[];
const SIZES = Object.keys(T.sizes) as PageProperties["size"][];
const MARGINS = Object.keys(T.marginNames) as PageProperties["margins"][];

export function readPage(json: string | null): PageProperties {
  try {
    const v = JSON.parse(json ?? "null") as Partial<PageProperties> | null;
    return {
      size: v && SIZES.includes(v.size as PageProperties["size"]) ? (v.size as PageProperties["size"]) : "a4",
      margins:
        v && MARGINS.includes(v.margins as PageProperties["margins"])
          ? (v.margins as PageProperties["margins"])
          : "normal",
    };
  } catch {
    return { size: "a4", margins: "normal" };
  }
}

export function PropertiesPanel(props: { doc: ScriboDocument; onSaved: (d: ScriboDocument) => void }) {
  const { doc } = props;
  const [profiles, setProfiles] = useState<WritingProfile[]>([]);
  const load = useAction(async () =>
    setProfiles(await invoke("cmd_scribo_list_active_profiles", { documentId: doc.id })),
  );
  useEffect(() => {
    void load.run();
  }, [doc.id]);
  const act = useAction(async (fn: () => Promise<unknown>) => fn());
  const setColour = (id: number | null) =>
    void act.run(async () =>
      props.onSaved(await invoke("cmd_scribo_update_document", { id: doc.id, patch: { color_id: id } })),
    );
  const toggle = (p: WritingProfile, on: boolean) =>
    void act.run(async () => {
      const next = on ? [...profiles, p] : profiles.filter((x) => x !== p);
      setProfiles(await invoke("cmd_scribo_set_active_profiles", { documentId: doc.id, profiles: next }));
    });
  const page = readPage(doc.page_properties);
  const setPage = (next: PageProperties) =>
    void act.run(async () =>
      props.onSaved(
        await invoke("cmd_scribo_update_document", { id: doc.id, patch: { page_properties: JSON.stringify(next) } }),
      ),
    );
  return (
    <div class="bible" id="doc-properties">
      <div class="side-block">
        <h3>{T.colour}</h3>
        <span class="swatches" role="radiogroup" aria-label={T.colour}>
          <button
            type="button"
            role="radio"
            aria-checked={doc.color_id == null}
            class={doc.color_id == null ? "swatch none on" : "swatch none"}
            aria-label={T.noColour}
            onClick={() => setColour(null)}
          />
          <ColourSwatches colour={doc.color_id} pick={setColour} />
        </span>
      </div>
      <div class="side-block">
        <h3>{T.profiles}</h3>
        {PROFILES.map((p) => (
          <label class="check" key={p}>
            <input
              type="checkbox"
              checked={profiles.includes(p)}
              onChange={(e) => toggle(p, e.currentTarget.checked)}
            />
            {T.profileNames[p]}
          </label>
        ))}
      </div>
      <div class="side-block">
        <h3>{T.page}</h3>
        <div class="row">
          <label class="field">
            {T.pageSize}
            <select
              value={page.size}
              onChange={(e) => setPage({ ...page, size: e.currentTarget.value as PageProperties["size"] })}
            >
              {SIZES.map((s) => (
                <option value={s} key={s}>
                  {T.sizes[s]}
                </option>
              ))}
            </select>
          </label>
          <label class="field">
            {T.margins}
            <select
              value={page.margins}
              onChange={(e) => setPage({ ...page, margins: e.currentTarget.value as PageProperties["margins"] })}
            >
              {MARGINS.map((m) => (
                <option value={m} key={m}>
                  {T.marginNames[m]}
                </option>
              ))}
            </select>
          </label>
        </div>
      </div>
      <ErrorLine error={load.error ?? act.error} />
    </div>
  );
}
