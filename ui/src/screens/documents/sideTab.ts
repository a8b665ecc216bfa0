// Which tab of the documents' side panel is open, or that the user closed the panel to write on
// the whole width: kept for the next document opened and the next time, rather than the panel
// coming back on each document.

import { useState } from "preact/hooks";

export type SideTab = "versions" | "bible" | "properties" | "review";

const KEY = "valtrix.documents.side-tab";
const TABS: readonly string[] = ["versions", "bible", "properties", "review"];

/** The choice kept: a tab, null for a closed panel, "versions" before any choice. */
export function storedSide(): SideTab | null {
  try {
    const v = localStorage.getItem(KEY);
    if (v === "closed") return null;
    return v && TABS.includes(v) ? (v as SideTab) : "versions";
  } catch {
    return "versions";
  }
}

export function useSideTab(): [SideTab | null, (s: SideTab | null) => void] {
  const [side, setSide] = useState<SideTab | null>(storedSide);
  const choose = (s: SideTab | null) => {
    setSide(s);
    try {
      localStorage.setItem(KEY, s ?? "closed");
    } catch {
      // Kept for this session only.
    }
  };
  return [side, choose];
}
