// Links to the outside in what the user reads (a note's preview, a mail, a document): the core
// opens only the maker's site and a mail to its support in the system's programs, never an
// address found in content, so a click on such a link shows it with a way to copy it. In an
// editor a link is followed with Ctrl+click, as word processors do.

import { useEffect, useState } from "preact/hooks";
import { copyText } from "../../core/shell";
import { userMessage } from "../../core/errors";
import "./links.css";

export const tx = {
  leads: "Ce lien mène hors de VALTRIX\u00a0:",
  why: "VALTRIX n'ouvre pas lui-même les adresses trouvées dans vos contenus\u202f; copiez-la dans votre navigateur.",
  copy: "Copier le lien",
  copied: "Lien copié.",
  close: "Fermer",
};

/** The address of an outside link the click landed on, or null. */
export function outsideLink(target: EventTarget | null, ctrl: boolean): string | null {
  const a = target instanceof Element ? target.closest("a[href]") : null;
  if (!a) return null;
  const href = a.getAttribute("href") ?? "";
  if (!/^(https?:|mailto:)/i.test(href)) return null;
  // In an editor a plain click places the caret.
  if (a.closest("[contenteditable=true], [contenteditable='']") && !ctrl) return null;
  return href;
}

export function ExternalLinks() {
  const [href, setHref] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    const onClick = (e: MouseEvent) => {
      const link = outsideLink(e.target, e.ctrlKey || e.metaKey);
      if (!link) return;
      e.preventDefault();
      setHref(link);
      setNote(null);
    };
    document.addEventListener("click", onClick, true);
    return () => document.removeEventListener("click", onClick, true);
  }, []);
  if (!href) return null;
  return (
    <div class="link-bar" id="external-link" role="status">
      <div>
        <span>{tx.leads}</span> <code class="link-address">{href}</code>
        <p class="muted small">{note ?? tx.why}</p>
      </div>
      <button
        type="button"
        id="external-link-copy"
        onClick={() =>
          copyText(href).then(
            () => setNote(tx.copied),
            (e) => setNote(userMessage(e)),
          )
        }
      >
        {tx.copy}
      </button>
      <button type="button" class="ghost" onClick={() => setHref(null)}>
        {tx.close}
      </button>
    </div>
  );
}
