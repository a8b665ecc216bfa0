// Where each screen's code is, by its name in the route table (app/routes.ts): the component
// that takes the route's fields as its props, loaded on first use. Only the frame reads this
// table, so the screens, which import the router, are not in an import circle with it.

import type { ComponentType } from "preact";
import type { FieldsOf, Screen } from "./routes";

interface Code<F> {
  load: () => Promise<ComponentType<F>>;
  /** Fetched when the frame starts rather than on first use: the pages drawn first or often. */
  eager?: boolean;
}

export const SCREEN_CODE: { [S in Screen]: Code<FieldsOf<S>> } = {
  home: { eager: true, load: () => import("./pages").then((m) => m.Home) },
  documents: { load: () => import("../screens/documents/DocumentsScreen").then((m) => m.DocumentsScreen) },
  notes: { load: () => import("../screens/notes/NotesScreen").then((m) => m.NotesScreen) },
  sheets: { load: () => import("../screens/sheets/SheetsScreen").then((m) => m.SheetsScreen) },
  calendar: { load: () => import("../screens/calendar/CalendarScreen").then((m) => m.CalendarScreen) },
  tasks: { load: () => import("../screens/tasks/TasksScreen").then((m) => m.TasksScreen) },
  files: { load: () => import("../screens/files/FilesScreen").then((m) => m.FilesScreen) },
  decks: { load: () => import("../screens/decks/DecksScreen").then((m) => m.DecksScreen) },
  assistant: { load: () => import("../screens/assistant/AssistantScreen").then((m) => m.AssistantScreen) },
  dashboards: { load: () => import("../screens/dashboards/DashboardsScreen").then((m) => m.DashboardsScreen) },
  mail: { load: () => import("../screens/mail/MailScreen").then((m) => m.MailScreen) },
  settings: {
    eager: true,
    load: () => import("../screens/settings/SettingsScreen").then((m) => m.SettingsScreen),
  },
  shortcuts: { eager: true, load: () => import("./pages").then((m) => m.Shortcuts) },
  soon: { eager: true, load: () => import("./pages").then((m) => m.Soon) },
};

// What the frame's own panels borrow from a screen, loaded on first use like the screens.
export const loadPdfViewer = () => import("../screens/files/PdfViewer").then((m) => m.PdfViewer);
