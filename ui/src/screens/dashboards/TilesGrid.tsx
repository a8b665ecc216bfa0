// The dashboard's tiles side by side, each with its chart (or the first rows of its table); a
// click picks the tile to edit below.

import { t } from "../../core/i18n";
import { ErrorLine } from "../../app/ui";
import { ResultTable, TileChart } from "./TileView";
import { dashboardsStore } from "./store";

export function TilesGrid() {
  const store = dashboardsStore();
  const tiles = store.tiles.value;
  return (
    <section class="dash-tiles" id="dash-tiles" aria-label={t.dashboards.tiles}>
      {tiles.map((tile, i) => (
        <article
          key={i}
          class={`dash-tile${i === store.selected.value ? " sel" : ""}`}
          data-tile={i}
          onClick={() => (store.selected.value = i)}
        >
          <header class="row">
            <strong>{tile.title.trim() || t.dashboards.untitledTile(i + 1)}</strong>
            <span class="grow" />
            {tiles.length > 1 && (
              <button
                type="button"
                class="linkish"
                aria-label={`${t.dashboards.removeTile} ${i + 1}`}
                onClick={(e) => {
                  e.stopPropagation();
                  store.removeTile(i);
                }}
              >
                ✕
              </button>
            )}
          </header>
          {tile.running && <p class="muted small">{t.dashboards.running}</p>}
          <ErrorLine error={tile.error} />
          {!tile.result && !tile.error && !tile.running && <p class="muted small">{t.dashboards.notRun}</p>}
          {tile.result &&
            (tile.chart.kind !== "none" ? (
              <TileChart tile={tile} id={`dash-tile-chart-${i}`} />
            ) : (
              <ResultTable tile={tile} maxHeight={160} />
            ))}
        </article>
      ))}
      <button type="button" class="ghost dash-tile-add" id="dash-add-tile" onClick={store.addTile}>
        {t.dashboards.addTile}
      </button>
    </section>
  );
}
