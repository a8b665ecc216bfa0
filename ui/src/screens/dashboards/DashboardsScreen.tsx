// Dashboards: the sources of a dashboard, its named parameters, its tiles (each a SQL query with
// its chart or table), the tile being edited with its result, and the saved dashboards. The state
// and the calls to the core are in store.ts; the pieces drawn are the views beside this file.

import { useEffect, useRef } from "preact/hooks";
import { t } from "../../core/i18n";
import { Busy, ErrorLine, InfoLine } from "../../app/ui";
import { createSqlEditor, type SqlEditor } from "./sqlEditor";
import { pendingSource, takePendingSource } from "../../app/opened/logic";
import { ParamsBar } from "./ParamsBar";
import { SidePanel } from "./SidePanel";
import { TileResult } from "./TileView";
import { TilesGrid } from "./TilesGrid";
import { dashboardsStore } from "./store";

const SAMPLE_SQL = "SELECT canal, sum(quantite) AS quantite\nFROM ventes\nGROUP BY canal\nORDER BY quantite DESC";

export function DashboardsScreen() {
  const store = dashboardsStore();
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<SqlEditor | null>(null);
  const index = store.selected.value;
  const tile = store.selectedTile();

  useEffect(() => {
    if (!host.current) return;
    editor.current = createSqlEditor(
      host.current,
      store.selectedTile().sql,
      (sql) => store.setTileSql(store.selected.value, sql),
      () => void store.runTile(store.selected.value),
    );
    void store.refreshSaved();
    return () => editor.current?.destroy();
  }, [store]);

  // Another tile picked, or a dashboard loaded: the editor shows that tile's query (setText keeps
  // the cursor when it is already the text shown).
  const shownSql = store.tiles.value[index]?.sql ?? "";
  const dashboardId = store.current.value.id;
  const tileCount = store.tiles.value.length;
  useEffect(() => {
    editor.current?.setText(shownSql);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- not on every keystroke: the editor already holds what is typed
  }, [index, dashboardId, tileCount]);

  // A data file opened with VALTRIX arrives as a source.
  const pending = pendingSource.value;
  useEffect(() => {
    const s = takePendingSource();
    if (s) void store.addSource(s);
  }, [store, pending]);

  const schema = store.schema.value;
  useEffect(() => {
    editor.current?.setSchema(
      Object.fromEntries(Object.entries(schema).map(([k, cols]) => [k, cols.map((c) => c.name)])),
    );
  }, [schema]);

  return (
    <div class="dash">
      <SidePanel sampleSql={SAMPLE_SQL} onSampleSql={(sql) => editor.current?.setText(sql)} />
      <section class="dash-main">
        <div class="row dash-head">
          <h1>{t.dashboards.title}</h1>
          <input
            type="text"
            class="dash-name"
            aria-label={t.dashboards.name}
            placeholder={t.dashboards.name}
            value={store.current.value.name}
            onInput={(e) =>
              (store.current.value = { ...store.current.value, name: (e.currentTarget as HTMLInputElement).value })
            }
          />
          <button type="button" id="dash-save" onClick={() => void store.save()}>
            {t.dashboards.save}
          </button>
        </div>
        <ErrorLine error={store.error.value} float />
        <InfoLine info={store.info.value} />
        <ParamsBar />
        <TilesGrid />
        <div class="row">
          <h3>{t.dashboards.sql}</h3>
          <input
            type="text"
            class="dash-tile-title"
            id="dash-tile-title"
            aria-label={t.dashboards.tileTitle}
            placeholder={t.dashboards.untitledTile(index + 1)}
            value={tile.title}
            onInput={(e) => store.setTileTitle(index, (e.currentTarget as HTMLInputElement).value)}
          />
        </div>
        <div class="sql-editor" ref={host} id="dash-sql" />
        <div class="row">
          <button type="button" id="dash-run" onClick={() => void store.runTile(index)} disabled={tile.running}>
            {t.dashboards.run}
          </button>
          <span class="muted small">{t.dashboards.keys}</span>
          {(tile.running || store.busy.value) && <Busy>{t.dashboards.running}</Busy>}
        </div>
        <ErrorLine error={tile.error} />
        <TileResult index={index} />
      </section>
    </div>
  );
}
