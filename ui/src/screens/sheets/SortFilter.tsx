// The sort dialog (one or more columns, each ascending or descending, with or without a header
// row) and the menu of a filtered column's values, each shown or hidden.

import { useState } from "preact/hooks";
import { Dialog } from "./Dialogs";
import { colName } from "./engine";
import { rangeText } from "./sheetparts";
import { columnValues, type SortKey } from "./sort";
import type { SheetStore } from "./store";

export function SortDialog({ store }: { store: SheetStore }) {
  const [range] = useState(() => store.tableRange());
  const [header, setHeader] = useState(() => looksLikeHeader(store, range));
  const [keys, setKeys] = useState<SortKey[]>(() => [
    { col: Math.max(range.c1, Math.min(range.c2, store.sel.peek().col)), desc: false },
  ]);
  const cols: number[] = [];
  for (let c = range.c1; c <= Math.min(range.c2, range.c1 + 200); c++) cols.push(c);
  const label = (c: number) => {
    const name = header ? store.shownAt(range.r1, c) : "";
    return name ? `${colName(c)} — ${name}` : `Colonne ${colName(c)}`;
  };
  const close = () => (store.sorting.value = false);
  const set = (i: number, k: SortKey) => setKeys(keys.map((x, j) => (j === i ? k : x)));
  return (
    <Dialog
      id="sort-dialog"
      title={`Trier ${rangeText(range.r1, range.c1, range.r2, range.c2)}`}
      ok="Trier"
      onOk={() => void store.sort(keys, header, range)}
      onClose={close}
    >
      <label class="row">
        <input type="checkbox" id="sort-header" checked={header} onChange={(e) => setHeader(e.currentTarget.checked)} />
        La première ligne est un en-tête
      </label>
      {keys.map((k, i) => (
        <div class="row sort-key" key={i}>
          <span>{i === 0 ? "Trier par" : "Puis par"}</span>
          <select
            name="col"
            aria-label="Colonne"
            value={String(k.col)}
            onChange={(e) => set(i, { ...k, col: Number(e.currentTarget.value) })}
          >
            {cols.map((c) => (
              <option key={c} value={String(c)}>
                {label(c)}
              </option>
            ))}
          </select>
          <select
            name="order"
            aria-label="Ordre"
            value={k.desc ? "desc" : "asc"}
            onChange={(e) => set(i, { ...k, desc: e.currentTarget.value === "desc" })}
          >
            <option value="asc">Croissant (A → Z, 1 → 9)</option>
            <option value="desc">Décroissant (Z → A, 9 → 1)</option>
          </select>
          {i > 0 && (
            <button type="button" class="ghost" onClick={() => setKeys(keys.filter((_, j) => j !== i))}>
              Retirer
            </button>
          )}
        </div>
      ))}
      <div class="row">
        <button
          type="button"
          class="ghost"
          id="sort-add-key"
          disabled={keys.length >= 3 || cols.length < 2}
          onClick={() =>
            setKeys([...keys, { col: cols.find((c) => !keys.some((k) => k.col === c)) ?? range.c1, desc: false }])
          }
        >
          Ajouter un niveau
        </button>
      </div>
    </Dialog>
  );
}

/** A first row of texts over a column of numbers reads as a header. */
function looksLikeHeader(store: SheetStore, r: { r1: number; c1: number; r2: number; c2: number }): boolean {
  if (r.r2 <= r.r1) return false;
  const wb = store.wb.peek();
  const sheet = store.sheetName.peek();
  let texts = 0;
  let numbersBelow = 0;
  for (let c = r.c1; c <= Math.min(r.c2, r.c1 + 50); c++) {
    if (typeof wb.get(sheet, r.r1, c) === "string") texts++;
    if (typeof wb.get(sheet, r.r1 + 1, c) === "number") numbersBelow++;
  }
  return texts > 0 && (numbersBelow > 0 || texts === Math.min(r.c2, r.c1 + 50) - r.c1 + 1);
}

export function FilterMenu({ store, col }: { store: SheetStore; col: number }) {
  const f = store.filter.value;
  const [values] = useState(() => (f ? columnValues(f.range, col, (r, c) => store.shownAt(r, c), store.collator) : []));
  const [hidden, setHidden] = useState<Set<string>>(() => new Set(f?.setting.columns[String(col - 1)]?.hidden ?? []));
  if (!f) return null;
  const close = () => (store.filterMenu.value = null);
  const toggle = (v: string) => {
    const next = new Set(hidden);
    if (next.has(v)) next.delete(v);
    else next.add(v);
    setHidden(next);
  };
  return (
    <Dialog
      id="filter-menu"
      class="filter-menu"
      title={`Filtrer la colonne ${colName(col)}`}
      ok="Appliquer"
      onOk={() => void store.filterColumn(col, [...hidden])}
      onClose={close}
    >
      <label class="row">
        <input
          type="checkbox"
          id="filter-all"
          checked={hidden.size === 0}
          onChange={(e) => setHidden(e.currentTarget.checked ? new Set() : new Set(values))}
        />
        Tout afficher
      </label>
      <ul class="filter-values">
        {values.map((v) => (
          <li key={v}>
            <label>
              <input type="checkbox" data-value={v} checked={!hidden.has(v)} onChange={() => toggle(v)} />
              {v === "" ? "(vides)" : v}
            </label>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
