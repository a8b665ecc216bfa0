// A box that appears after an action (a rename, a title, a search) takes the keyboard at once:
// clicking a button in the web view leaves the caret where it was, often in an editor, so without
// this the name typed next and its Enter would land in the text behind.

type Box = HTMLInputElement | HTMLTextAreaElement;

function grab(el: Box): void {
  if (document.activeElement === el) return;
  el.focus();
  el.select();
}

/**
 * A ref for the box: focused, its text selected (typing replaces it), once it is in the page. A
 * stable function, so it runs when the box appears and not again at each drawing.
 */
export function takeFocus(el: Box | null): void {
  if (!el) return;
  if (el.isConnected) grab(el);
  else requestAnimationFrame(() => el.isConnected && grab(el));
}

/**
 * The box's keydown: Enter is the box's own (it sends the form) and goes no further, so no editor
 * or shortcut listening behind sees it.
 */
export function keepKeys(e: KeyboardEvent): void {
  if (e.key === "Enter") e.stopPropagation();
}

/** Both at once, spread on the box: `<input {...focusBox} />`. */
export const focusBox = { ref: takeFocus, onKeyDown: keepKeys } as const;

/**
 * For a box that is always there but is what the action just made asks for next (the name of a
 * new deck, the title of a new note): once the screen is drawn, the box with `id` takes the keyboard.
 */
export function focusSoon(id: string): void {
  requestAnimationFrame(() => {
    const el = document.getElementById(id);
    if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) grab(el);
  });
}
