// The sheets' tabs: one opened with a click, the open one's menu (rename, move, colour, delete)
// with a second click, renamed in place with a double click, reordered by dragging.

import { useRef } from "preact/hooks";
import type { Sheet } from "../../core/records";
import { PALETTE, paletteHex } from "./sheetparts";
import type { SheetStore } from "./store";

const tabColour = (s: Sheet) => s.color_hex ?? paletteHex(s.color_id);

export function SheetTabs({ store }: { store: SheetStore }) {
  const sheets = store.sheets.value;
  const active = store.active.value;
  const sheet = store.sheet.value;
  const renaming = store.renaming.value;
  const tabMenu = store.tabMenu.value;
  const dragged = useRef<string | null>(null);
  return (
    <nav class="sheet-tabs" id="sheet-tabs" role="tablist" aria-label="Feuilles">
      {sheets.map((s) =>
        renaming === s.id ? (
          <input
            key={s.id}
            id="sheet-rename-input"
            aria-label="Nom de la feuille"
            value={s.name}
            ref={(el) => el?.focus()}
            onKeyDown={(e) => {
              if (e.key === "Enter") void store.renameSheet(s, e.currentTarget.value);
              else if (e.key === "Escape") store.stopRename();
            }}
            onBlur={(e) => void store.renameSheet(s, e.currentTarget.value)}
          />
        ) : (
          <button
            type="button"
            key={s.id}
            role="tab"
            aria-selected={s.id === active}
            class={s.id === active ? "sheet-tab on" : "sheet-tab"}
            data-sheet={s.name}
            draggable
            style={tabColour(s) ? { borderBottom: `4px solid ${tabColour(s)}` } : undefined}
            onClick={() => (s.id === active ? (store.tabMenu.value = !tabMenu) : store.openSheet(s.id))}
            onDblClick={() => store.startRename(s.id)}
            onDragStart={(e) => {
              dragged.current = s.id;
              e.dataTransfer?.setData("text/plain", s.name);
            }}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              const from = dragged.current;
              dragged.current = null;
              store.dropOn(from, s.id);
            }}
          >
            {s.name}
          </button>
        ),
      )}
      <button
        type="button"
        class="ghost"
        id="sheet-add"
        aria-label="Ajouter une feuille"
        onClick={() => void store.addSheet()}
      >
        +
      </button>
      {tabMenu && sheet && (
        <div class="tab-menu panel" id="sheet-tab-menu" role="menu">
          <button
            type="button"
            id="sheet-rename"
            onClick={() => {
              store.tabMenu.value = false;
              store.startRename(sheet.id);
            }}
          >
            Renommer
          </button>
          <button
            type="button"
            id="sheet-left"
            disabled={sheets[0]?.id === sheet.id}
            onClick={() => store.move(sheet.id, -1)}
          >
            Vers la gauche
          </button>
          <button
            type="button"
            id="sheet-right"
            disabled={sheets[sheets.length - 1]?.id === sheet.id}
            onClick={() => store.move(sheet.id, 1)}
          >
            Vers la droite
          </button>
          <div class="row swatches" aria-label="Couleur de l'onglet">
            {PALETTE.map((hex, i) => (
              <button
                type="button"
                key={hex}
                class={`swatch${sheet.color_id === i + 1 ? " on" : ""}`}
                data-color={i + 1}
                style={{ background: hex }}
                aria-label={`Couleur ${i + 1}`}
                onClick={() => void store.colour(sheet, { id: i + 1 })}
              />
            ))}
            <input
              type="color"
              id="sheet-color-hex"
              aria-label="Autre couleur"
              value={sheet.color_hex ?? "#888888"}
              onChange={(e) => void store.colour(sheet, { hex: e.currentTarget.value })}
            />
            <button type="button" class="ghost" onClick={() => void store.colour(sheet, {})}>
              Sans couleur
            </button>
          </div>
          <button type="button" class="danger" id="sheet-delete" onClick={() => store.deleteSheet(sheet)}>
            Supprimer la feuille
          </button>
        </div>
      )}
    </nav>
  );
}
