// The formula bar: the go-to box (the selection's name; type a cell, a range, a sheet's cell or a
// name and Enter to go there), and the selected cell's text as it is edited, in the interface's
// language; under it, what a formula calls that does not exist.

import { useState } from "preact/hooks";
import { address } from "./engine";
import { editorKeyDown } from "./CellEditor";
import { rangeText } from "./sheetparts";
import type { SheetStore } from "./store";

export function FormulaBar({ store }: { store: SheetStore }) {
  const sel = store.sel.value;
  const range = store.range.value;
  const draft = store.draft.value;
  void store.raw.value;
  void store.formats.value;
  const sheet = store.sheet.value;
  const name =
    range.r1 === range.r2 && range.c1 === range.c2
      ? address(sel.row, sel.col)
      : rangeText(range.r1, range.c1, range.r2, range.c2);
  const [typed, setTyped] = useState<string | null>(null);
  const hint = store.hint.value ?? (sheet ? store.hintFor(sheet.name, sel.row, sel.col) : null);
  return (
    <>
      <div class="formula-bar row">
        <input
          class="cell-name"
          id="cell-name"
          aria-label="Aller à la cellule, à la plage ou au nom"
          title="Tapez une cellule (B200), une plage (A1:C5), une cellule d'une autre feuille (Feuille2!C3) ou un nom, puis Entrée"
          spellcheck={false}
          autoComplete="off"
          value={typed ?? name}
          onFocus={(e) => e.currentTarget.select()}
          onInput={(e) => setTyped(e.currentTarget.value)}
          onBlur={() => setTyped(null)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              setTyped(null);
              document.getElementById("grid")?.focus();
            } else if (e.key === "Enter") {
              e.preventDefault();
              if (store.goTo(e.currentTarget.value)) {
                setTyped(null);
                document.getElementById("grid")?.focus();
              }
            }
          }}
        />
        <input
          id="formula-input"
          aria-label="Barre de formule"
          value={draft ?? store.editTextAt(sel.row, sel.col)}
          placeholder={
            sheet && store.wb.value.spillSource(sheet.name, sel.row, sel.col)
              ? "Résultat d'une formule au-dessus ou à gauche"
              : undefined
          }
          onInput={(e) => (store.draft.value = e.currentTarget.value)}
          onKeyDown={(e) => editorKeyDown(store, e, "edit")}
        />
      </div>
      {hint && (
        <p class="formula-hint" id="formula-hint" role="status">
          {hint}
        </p>
      )}
    </>
  );
}
