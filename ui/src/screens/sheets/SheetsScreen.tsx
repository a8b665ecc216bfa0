// The spreadsheet screen: the list of spreadsheets with the template gallery, and one
// spreadsheet open: sheet tabs, the formula bar and a grid over the whole address space that
// keeps only the visible cells in the page. Formulas are computed here (engine.ts); the core
// keeps the texts. The open spreadsheet's state is its store (store.ts), drawn by small views.

import type { JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { SpreadsheetList } from "./SpreadsheetList";
import { SpreadsheetView } from "./SpreadsheetView";
import { navigate } from "../../app/router";

export function SheetsScreen(props: { sheetId?: string }): JSX.Element {
  const [id, setId] = useState<string | null>(props.sheetId ?? null);
  useEffect(() => setId(props.sheetId ?? null), [props.sheetId]);
  return id ? (
    <SpreadsheetView id={id} onBack={() => navigate({ screen: "sheets" })} />
  ) : (
    <SpreadsheetList onOpen={(s) => navigate({ screen: "sheets", sheetId: s })} />
  );
}
