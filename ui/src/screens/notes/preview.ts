// What the preview fills in once a note's HTML is on the page: each ![[Note]] with that note's
// text (one level: the embedded note's own embeds stay links, and a note never shows itself), and
// each image of the note's own files with the file kept beside the note.

import { invoke } from "../../core/client";
import { renderEmbedded, sectionOf } from "./markdown";
import { headingLine } from "./wikilinks";

export interface PreviewSource {
  noteId: string;
  /** The id of the note a link of this note names, or null. */
  resolve: (target: string) => Promise<string | null>;
  load: (id: string) => Promise<{ title: string; content_md: string } | null>;
  attachment: (noteId: string, name: string) => Promise<{ media_type: string; data_base64: string } | null>;
}

/** The core's answers for the note `noteId`. */
export function coreSource(noteId: string): PreviewSource {
  return {
    noteId,
    resolve: (target) => invoke("cmd_nuvra_resolve_link", { sourceId: noteId, target }),
    load: async (id) => invoke("cmd_nuvra_get_note", { id }).catch(() => null),
    attachment: async (owner, name) => invoke("cmd_nuvra_get_attachment", { noteId: owner, name }).catch(() => null),
  };
}

async function fillImages(root: HTMLElement, owner: string, src: PreviewSource): Promise<void> {
  await Promise.all(
    [...root.querySelectorAll<HTMLImageElement>("img[data-attachment]")].map(async (img) => {
      const file = await src.attachment(owner, img.dataset.attachment ?? "");
      // Only images: a file of another kind stays its name.
      if (!file || !file.media_type.startsWith("image/")) {
        img.classList.add("missing");
        return;
      }
      img.src = `data:${file.media_type};base64,${file.data_base64}`;
    }),
  );
}

/** Marks the note's own links to a note that does not exist (yet): they read as a note to create. */
async function markMissing(root: HTMLElement, src: PreviewSource, title: string): Promise<void> {
  const links = [...root.querySelectorAll<HTMLAnchorElement>("a.wikilink[data-target]")].filter(
    (a) => a.dataset.target && !a.closest(".embedded"),
  );
  const found = new Map<string, Promise<string | null>>();
  for (const a of links) {
    const target = a.dataset.target!;
    if (!found.has(target))
      found.set(
        target,
        src.resolve(target).catch(() => ""),
      );
  }
  await Promise.all(
    links.map(async (a) => {
      // A failed look-up ("") leaves the link as it was drawn.
      if ((await found.get(a.dataset.target!)) !== null) return;
      a.classList.add("missing");
      a.title = title;
    }),
  );
}

/**
 * Fills `root`'s embeds and images and marks its links to missing notes with `missingTitle`; a
 * part that cannot be found stays as it was drawn.
 */
export async function fillPreview(root: HTMLElement, src: PreviewSource, missingTitle = ""): Promise<void> {
  const work: Promise<void>[] = [fillImages(root, src.noteId, src), markMissing(root, src, missingTitle)];
  for (const span of root.querySelectorAll<HTMLElement>("span.embed[data-embed]")) {
    work.push(
      (async () => {
        const id = await src.resolve(span.dataset.embed ?? "").catch(() => null);
        if (!id || id === src.noteId) return;
        const note = await src.load(id);
        if (!note) return;
        const heading = span.dataset.heading ?? "";
        const part =
          heading && headingLine(note.content_md, heading) >= 0 ? sectionOf(note.content_md, heading) : note.content_md;
        const box = document.createElement("span");
        box.className = "embedded";
        const title = document.createElement("a");
        title.className = "wikilink embed-title";
        title.href = "#";
        title.dataset.target = span.dataset.embed ?? "";
        if (heading) title.dataset.heading = heading;
        title.textContent = heading ? `${note.title} › ${heading}` : note.title;
        const body = document.createElement("span");
        body.className = "embed-body";
        body.innerHTML = renderEmbedded(part);
        box.append(title, body);
        span.replaceChildren(box);
        // Its images are its own files.
        await fillImages(body, id, src);
      })(),
    );
  }
  await Promise.all(work);
}
