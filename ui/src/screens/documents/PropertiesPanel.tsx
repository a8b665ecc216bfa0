// A document's own settings: the colour of its tab, its writing profiles and its page layout.

import { useRef, useState } from "preact/hooks";
import { t } from "../../core/i18n";
import type { ScriboDocument, WritingProfile } from "../../core/records";
import { ErrorLine, useAction, useLoad } from "../../app/ui";
import { useLastError } from "../../app/lastError";
import { ColourSwatches } from "./BiblePanel";
import { MARGINS, POSITIONS, SIZES, readPage, type Page } from "./io/page";
import { tio } from "./io/text";
import { properties } from "./store";

const T = t.documents;
const PROFILES = Object.keys(T.profileNames) as WritingProfile[];

/** The stored properties with `next` over them: keys this panel does not know are kept. */
function withPage(json: string | null, next: Page): string {
  let stored: Record<string, unknown> = {};
  try {
    const v = JSON.parse(json ?? "null") as unknown;
    if (v && typeof v === "object" && !Array.isArray(v)) stored = v as Record<string, unknown>;
  } catch {
    stored = {};
  }
  return JSON.stringify({ ...stored, ...next });
}

export function PropertiesPanel(props: { doc: ScriboDocument; onSaved: (d: ScriboDocument) => void }) {
  const { doc } = props;
  const [profiles, setProfiles] = useState<WritingProfile[]>([]);
  const line = useLastError();
  const load = useAction(async () => setProfiles(await properties.profiles(doc.id)), line);
  useLoad([doc.id], load.run);
  const act = useAction(async (fn: () => Promise<unknown>) => fn(), line);
  const setColour = (id: number | null) =>
    void act.run(async () => props.onSaved(await properties.setColour(doc.id, id)));
  const toggle = (p: WritingProfile, on: boolean) =>
    void act.run(async () => {
      const next = on ? [...profiles, p] : profiles.filter((x) => x !== p);
      setProfiles(await properties.setProfiles(doc.id, next));
    });
  const page = readPage(doc.page_properties);
  // Changes made one after the other, before the first is saved, build on each other.
  const latest = useRef<{ stored: string | null; page: Page }>({ stored: doc.page_properties, page });
  if (latest.current.stored !== doc.page_properties) latest.current = { stored: doc.page_properties, page };
  const setPage = (change: Partial<Page>) => {
    const next = { ...latest.current.page, ...change };
    latest.current.page = next;
    void act.run(async () => props.onSaved(await properties.setPage(doc.id, withPage(doc.page_properties, next))));
  };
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
            <select value={page.size} onChange={(e) => setPage({ size: e.currentTarget.value as Page["size"] })}>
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
              onChange={(e) => setPage({ margins: e.currentTarget.value as Page["margins"] })}
            >
              {MARGINS.map((m) => (
                <option value={m} key={m}>
                  {T.marginNames[m]}
                </option>
              ))}
            </select>
          </label>
        </div>
        <label class="field">
          {tio.header}
          <input
            type="text"
            id="page-header"
            defaultValue={page.header}
            onBlur={(e) => {
              const v = e.currentTarget.value;
              if (v !== latest.current.page.header) setPage({ header: v });
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") e.currentTarget.blur();
            }}
          />
        </label>
        <label class="field">
          {tio.footer}
          <input
            type="text"
            id="page-footer"
            defaultValue={page.footer}
            onBlur={(e) => {
              const v = e.currentTarget.value;
              if (v !== latest.current.page.footer) setPage({ footer: v });
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") e.currentTarget.blur();
            }}
          />
        </label>
        <label class="check">
          <input
            type="checkbox"
            id="page-numbers"
            checked={page.showPageNumbers}
            onChange={(e) => setPage({ showPageNumbers: e.currentTarget.checked })}
          />
          {tio.pageNumbers}
        </label>
        {page.showPageNumbers && (
          <label class="field">
            {tio.pageNumberPosition}
            <select
              id="page-number-position"
              value={page.pageNumberPosition}
              onChange={(e) => setPage({ pageNumberPosition: e.currentTarget.value as Page["pageNumberPosition"] })}
            >
              {POSITIONS.map((p) => (
                <option value={p} key={p}>
                  {tio.positions[p]}
                </option>
              ))}
            </select>
          </label>
        )}
        <label class="field">
          {tio.language}
          <select
            id="page-lang"
            value={page.lang}
            onChange={(e) => setPage({ lang: e.currentTarget.value as Page["lang"] })}
          >
            <option value="fr">{tio.languages.fr}</option>
            <option value="en">{tio.languages.en}</option>
          </select>
        </label>
      </div>
      <ErrorLine error={line.text.value} />
    </div>
  );
}
