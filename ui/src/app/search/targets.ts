// What the search box asks a screen to open once it is shown: screens read these and clear them,
// so that the box never imports a screen.

import { signal } from "@preact/signals";

/** An event the calendar opens in its editor (by id). */
export const eventToOpen = signal<string | null>(null);

/** A kept message the mail screen opens, with its account and folder. */
export const mailToOpen = signal<{ accountId: string; folderId: string; id: number } | null>(null);

/** A file the file screen shows in its folder, or a folder it opens. */
export const fileToShow = signal<{ path: string; folder: boolean } | null>(null);

/** A cell the spreadsheet screen selects once the spreadsheet is open. */
export const cellToShow = signal<{ spreadsheetId: string; sheetId: string; row: number; col: number } | null>(null);
