// Tables in the editor (prosemirror-tables): inserting one, adding and removing rows and columns,
// merging and splitting cells, the header row.

import type { Command } from "prosemirror-state";
import {
  addColumnAfter,
  addColumnBefore,
  addRowAfter,
  addRowBefore,
  deleteColumn,
  deleteRow,
  deleteTable,
  isInTable,
  mergeCells,
  splitCell,
  toggleHeaderRow,
} from "prosemirror-tables";
import { docSchema } from "./schema";

const nodes = docSchema.nodes as Record<string, NonNullable<(typeof docSchema.nodes)[string]>>;

/** A table of `rows` rows (the first a header row) and `cols` columns at the selection. */
export function insertTable(rows = 3, cols = 3): Command {
  return (state, dispatch) => {
    if (isInTable(state)) return false;
    if (dispatch) {
      const cell = (header: boolean) => (header ? nodes.table_header! : nodes.table_cell!).createAndFill()!;
      const table = nodes.table!.create(
        null,
        Array.from({ length: rows }, (_, r) =>
          nodes.table_row!.create(
            null,
            Array.from({ length: cols }, () => cell(r === 0)),
          ),
        ),
      );
      dispatch(state.tr.replaceSelectionWith(table).scrollIntoView());
    }
    return true;
  };
}

export const tableTools = {
  insert: insertTable(),
  rowBefore: addRowBefore,
  rowAfter: addRowAfter,
  deleteRow,
  colBefore: addColumnBefore,
  colAfter: addColumnAfter,
  deleteCol: deleteColumn,
  merge: mergeCells,
  split: splitCell,
  headerRow: toggleHeaderRow,
  deleteTable,
} satisfies Record<string, Command>;

export type TableTool = keyof typeof tableTools;
