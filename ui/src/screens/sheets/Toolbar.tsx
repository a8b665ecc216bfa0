// The row of tools over the grid: rows and columns inserted or deleted, the selection's format
// (bold, italic, alignment, number format, colours) and frozen panes.

import { paletteHex, type FormatFields } from "./sheetparts";
import type { SheetStore } from "./store";

const FORMATS: [NonNullable<FormatFields["number_format"]>, string][] = [
  ["general", "Standard"],
  ["number", "Nombre"],
  ["currency", "Monétaire"],
  ["percent", "Pourcentage"],
  ["date", "Date"],
];

export function Toolbar({ store }: { store: SheetStore }) {
  const current = store.current.value;
  const fmt = <K extends keyof FormatFields>(k: K, v: FormatFields[K] | "clear") => void store.applyFormat(k, v);
  const next = store.history.next.value;
  return (
    <div class="row sheet-toolbar" id="sheet-toolbar">
      <button
        type="button"
        class="ghost"
        id="sheet-undo"
        disabled={!next.undo}
        title={next.undo ? `Annuler\u00a0: ${next.undo} (Ctrl+Z)` : "Rien à annuler"}
        onClick={() => void store.undo()}
      >
        ↶ Annuler
      </button>
      <button
        type="button"
        class="ghost"
        id="sheet-redo"
        disabled={!next.redo}
        title={next.redo ? `Rétablir\u00a0: ${next.redo} (Ctrl+Y)` : "Rien à rétablir"}
        onClick={() => void store.redo()}
      >
        ↷ Rétablir
      </button>
      <span class="sep" />
      <button
        type="button"
        class="ghost"
        id="row-insert"
        onClick={() => void store.structural("row", "insert")}
        title="Insérer autant de lignes que sélectionnées, au-dessus"
        aria-label="Insérer une ligne au-dessus"
      >
        + Ligne
      </button>
      <button
        type="button"
        class="ghost"
        id="row-delete"
        onClick={() => void store.structural("row", "delete")}
        title="Supprimer les lignes sélectionnées"
        aria-label="Supprimer la ligne"
      >
        − Ligne
      </button>
      <button
        type="button"
        class="ghost"
        id="col-insert"
        onClick={() => void store.structural("col", "insert")}
        title="Insérer autant de colonnes que sélectionnées, à gauche"
        aria-label="Insérer une colonne à gauche"
      >
        + Colonne
      </button>
      <button
        type="button"
        class="ghost"
        id="col-delete"
        onClick={() => void store.structural("col", "delete")}
        title="Supprimer les colonnes sélectionnées"
        aria-label="Supprimer la colonne"
      >
        − Colonne
      </button>
      <span class="sep" />
      <button
        type="button"
        class={current?.font_weight === "bold" ? "on fmt" : "ghost fmt"}
        id="fmt-bold"
        title="Gras"
        aria-pressed={current?.font_weight === "bold"}
        onClick={() => fmt("font_weight", current?.font_weight === "bold" ? null : "bold")}
      >
        <b>G</b>
      </button>
      <button
        type="button"
        class={current?.font_style === "italic" ? "on fmt" : "ghost fmt"}
        id="fmt-italic"
        title="Italique"
        aria-pressed={current?.font_style === "italic"}
        onClick={() => fmt("font_style", current?.font_style === "italic" ? null : "italic")}
      >
        <i>I</i>
      </button>
      {(["left", "center", "right"] as const).map((a) => (
        <button
          type="button"
          key={a}
          class={current?.text_align === a ? "on fmt" : "ghost fmt"}
          id={`fmt-align-${a}`}
          aria-pressed={current?.text_align === a}
          onClick={() => fmt("text_align", current?.text_align === a ? null : a)}
        >
          {a === "left" ? "Gauche" : a === "center" ? "Centre" : "Droite"}
        </button>
      ))}
      <select
        id="fmt-number"
        aria-label="Format des nombres"
        value={current?.number_format ?? "general"}
        onChange={(e) =>
          fmt(
            "number_format",
            e.currentTarget.value === "general" ? null : (e.currentTarget.value as FormatFields["number_format"]),
          )
        }
      >
        {FORMATS.map(([v, label]) => (
          <option key={v} value={v}>
            {label}
          </option>
        ))}
      </select>
      <label class="colour-pick" title="Couleur du texte">
        A
        <input
          type="color"
          id="fmt-color"
          aria-label="Couleur du texte"
          value={current?.color_hex ?? paletteHex(current?.color_id) ?? "#000000"}
          onChange={(e) => fmt("color_hex", e.currentTarget.value)}
        />
      </label>
      <label class="colour-pick" title="Couleur de fond">
        ▧
        <input
          type="color"
          id="fmt-bg"
          aria-label="Couleur de fond"
          value={current?.bg_color_hex ?? paletteHex(current?.bg_color_id) ?? "#ffffff"}
          onChange={(e) => fmt("bg_color_hex", e.currentTarget.value)}
        />
      </label>
      <button
        type="button"
        class="ghost"
        id="fmt-clear"
        onClick={() => fmt("color_id", "clear")}
        title="Effacer la mise en forme"
      >
        Sans format
      </button>
      <span class="sep" />
      <button
        type="button"
        class="ghost"
        id="sheet-sort-asc"
        title="Trier le tableau par la colonne choisie, en ordre croissant"
        onClick={() => quickSort(store, false)}
      >
        Trier A → Z
      </button>
      <button
        type="button"
        class="ghost"
        id="sheet-sort-desc"
        title="Trier le tableau par la colonne choisie, en ordre décroissant"
        onClick={() => quickSort(store, true)}
      >
        Z → A
      </button>
      <button type="button" class="ghost" id="sheet-sort" onClick={() => (store.sorting.value = true)}>
        Trier…
      </button>
      <button
        type="button"
        class={store.filter.value ? "on" : "ghost"}
        id="sheet-filter"
        aria-pressed={!!store.filter.value}
        title={store.filter.value ? "Retirer le filtre" : "Filtrer le tableau autour de la cellule choisie"}
        onClick={() => void store.toggleFilter()}
      >
        Filtrer
      </button>
      <button
        type="button"
        class="ghost"
        id="sheet-chart"
        title="Un graphique en barres de la sélection\u00a0: la première colonne donne les étiquettes, les autres les séries"
        onClick={() => void store.insertChart("bar")}
      >
        Graphique
      </button>
      <span class="sep" />
      <button type="button" class="ghost" id="sheet-freeze" onClick={() => void store.freeze()}>
        {store.frozenNow.value ? "Libérer les volets" : "Figer les volets"}
      </button>
    </div>
  );
}

/** Sorts the table around the selection by the selected column; a first row of labels stays on top. */
function quickSort(store: SheetStore, desc: boolean) {
  const range = store.tableRange();
  const wb = store.wb.peek();
  const sheet = store.sheetName.peek();
  const col = Math.max(range.c1, Math.min(range.c2, store.sel.peek().col));
  const top = wb.get(sheet, range.r1, col);
  const next = wb.get(sheet, range.r1 + 1, col);
  const header = range.r2 > range.r1 && typeof top === "string" && top !== "" && typeof next !== "string";
  void store.sort([{ col, desc }], header, range);
}
