// Printing: the application's print command prints the window's page through the system's print
// dialog. What is to be printed is copied into a print area first; the print style sheet shows
// only that area on paper, and the screen never shows it.

import { invoke } from "../core/client";
import "./print.css";

/** Prints `content` (copied, the page's own nodes stay where they are) under `title`. */
export async function printContent(content: Node, title: string): Promise<void> {
  const done = fillPrintArea(content, title);
  window.addEventListener("afterprint", done, { once: true });
  await invoke("cmd_app_print", {});
}

/**
 * Puts a copy of `content` (under `title` when given) in the print area, the one thing the print
 * style sheet shows on paper; answers what puts the page back as it was.
 */
export function fillPrintArea(content: Node, title: string | null): () => void {
  let area = document.getElementById("print-area");
  if (!area) {
    area = document.createElement("div");
    area.id = "print-area";
    area.setAttribute("aria-hidden", "true");
    document.body.append(area);
  }
  const copy = content.cloneNode(true);
  // An editor's copy must not take the keyboard or be read as a second editor.
  if (copy instanceof HTMLElement) {
    for (const el of [copy, ...copy.querySelectorAll("[contenteditable]")]) el.removeAttribute("contenteditable");
  }
  if (title !== null) {
    const heading = document.createElement("h1");
    heading.className = "print-title";
    heading.textContent = title;
    area.replaceChildren(heading, copy);
  } else {
    area.replaceChildren(copy);
  }
  document.body.classList.add("printing");
  const target = area;
  return () => {
    document.body.classList.remove("printing");
    if (target.isConnected) target.replaceChildren();
  };
}

/** A table of the rows given (the first one as the header), for printing. */
export function printTable(rows: string[][]): HTMLTableElement {
  const table = document.createElement("table");
  rows.forEach((row, i) => {
    const tr = table.insertRow();
    for (const v of row) {
      const cell = document.createElement(i === 0 ? "th" : "td");
      cell.textContent = v;
      tr.append(cell);
    }
  });
  return table;
}

/** The system's print dialog on the print area as it is filled. */
export async function printArea(): Promise<void> {
  await invoke("cmd_app_print", {});
}

/** The print area printed by the window's engine straight to a PDF (base64) on `page`, in mm. */
export function printAreaToPdf(page: {
  widthMm: number;
  heightMm: number;
  topMm: number;
  rightMm: number;
  bottomMm: number;
  leftMm: number;
}): Promise<string> {
  return invoke("cmd_app_print_to_pdf", { page });
}
