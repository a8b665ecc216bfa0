// A note's Markdown as the preview shows it: markdown-it for the rendering (raw HTML stays text),
// wikilinks as links carrying their target and heading, embeds (![[Note]], ![[photo.png]]) and
// images of the note's own files as places the preview fills in, headings with anchors; DOMPurify
// over the result before it reaches the page, so nothing in a note can run.

import DOMPurify from "dompurify";
import MarkdownIt from "markdown-it";
import type StateInline from "markdown-it/lib/rules_inline/state_inline.mjs";
import { headingSlug, namesAttachment, splitWikilink } from "./wikilinks";

function wikilinkRule(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  let start = state.pos;
  const embed = src.charCodeAt(start) === 0x21; /* ! */
  if (embed) start += 1;
  if (src.charCodeAt(start) !== 0x5b || src.charCodeAt(start + 1) !== 0x5b) return false;
  const end = src.indexOf("]]", start + 2);
  if (end < 0) return false;
  const inner = src.slice(start + 2, end);
  if (inner.includes("[") || inner.includes("]") || inner.includes("\n")) return false;
  const link = splitWikilink(inner);
  if (!link.target && !link.heading) return false;
  if (!silent) {
    if (embed && namesAttachment(link.target)) {
      const img = state.push("attachment", "img", 0);
      img.attrSet("data-attachment", link.target);
      img.attrSet("alt", link.target);
    } else if (embed && link.target) {
      const tok = state.push("note_embed", "span", 0);
      tok.attrSet("data-embed", link.target);
      tok.meta = { heading: link.heading, label: link.label };
    } else {
      const open = state.push("wikilink_open", "a", 1);
      open.attrSet("class", "wikilink");
      open.attrSet("href", "#");
      open.attrSet("data-target", link.target);
      if (link.heading) open.attrSet("data-heading", link.heading);
      const text = state.push("text", "", 0);
      text.content = link.label;
      state.push("wikilink_close", "a", -1);
    }
  }
  state.pos = end + 2;
  return true;
}

function hasScheme(src: string): boolean {
  return /^[a-z][a-z0-9+.-]*:/i.test(src);
}

const md = new MarkdownIt({ html: false, linkify: true, typographer: false });
md.inline.ruler.before("link", "wikilink", wikilinkRule);
md.renderer.rules.attachment = (tokens, idx) => {
  const t = tokens[idx]!;
  return `<img class="attachment" data-attachment="${md.utils.escapeHtml(t.attrGet("data-attachment") ?? "")}" alt="${md.utils.escapeHtml(t.attrGet("alt") ?? "")}">`;
};
md.renderer.rules.note_embed = (tokens, idx) => {
  const t = tokens[idx]!;
  const meta = t.meta as { heading: string; label: string };
  const target = md.utils.escapeHtml(t.attrGet("data-embed") ?? "");
  const heading = meta.heading ? ` data-heading="${md.utils.escapeHtml(meta.heading)}"` : "";
  // Until the note is read (or when it cannot be), a link to it stands in its place.
  return `<span class="embed" data-embed="${target}"${heading}><a class="wikilink" href="#" data-target="${target}"${heading}>${md.utils.escapeHtml(meta.label)}</a></span>`;
};
// An image of the note's own files (a path, not an address) is filled in from the note's attachments.
const defaultImage = md.renderer.rules.image!;
md.renderer.rules.image = (tokens, idx, options, env, self) => {
  const t = tokens[idx]!;
  const src = t.attrGet("src") ?? "";
  if (src && !hasScheme(src) && !src.startsWith("#")) {
    let name = src;
    try {
      name = decodeURI(src);
    } catch {
      // kept as written
    }
    const alt = self.renderInlineAsText(t.children ?? [], options, env);
    return `<img class="attachment" data-attachment="${md.utils.escapeHtml(name)}" alt="${md.utils.escapeHtml(alt)}">`;
  }
  return defaultImage(tokens, idx, options, env, self);
};
// A link to a note's file ([texte](Projets/Plan%20A.md#Étapes)) is followed as a wikilink is: the
// core finds the note that file stands for, from the open note's folder.
const defaultLinkOpen =
  md.renderer.rules.link_open ?? ((tokens, idx, options, _env, self) => self.renderToken(tokens, idx, options));
md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
  const t = tokens[idx]!;
  const href = t.attrGet("href") ?? "";
  const hash = href.indexOf("#");
  let path = hash < 0 ? href : href.slice(0, hash);
  let heading = hash < 0 ? "" : href.slice(hash + 1);
  try {
    path = decodeURIComponent(path);
    heading = decodeURIComponent(heading);
  } catch {
    // kept as written
  }
  if (path && !hasScheme(href) && !path.startsWith("/") && /\.md$/i.test(path)) {
    t.attrs = [
      ["class", "wikilink"],
      ["href", "#"],
      ["data-target", path],
    ];
    if (heading) t.attrSet("data-heading", heading);
  }
  return defaultLinkOpen(tokens, idx, options, env, self);
};

// Headings carry an anchor made from their text, which [[Note#Heading]] scrolls to.
md.renderer.rules.heading_open = (tokens, idx, options, _env, self) => {
  const inline = tokens[idx + 1];
  if (inline?.type === "inline") tokens[idx]!.attrSet("id", headingSlug(inline.content));
  return self.renderToken(tokens, idx, options);
};

/** The same rendering with embeds of notes shown as links only (an embedded note's own embeds). */
const flat = new MarkdownIt({ html: false, linkify: true, typographer: false });
flat.inline.ruler.before("link", "wikilink", wikilinkRule);
flat.renderer.rules = { ...md.renderer.rules };
flat.renderer.rules.note_embed = (tokens, idx) => {
  const t = tokens[idx]!;
  const meta = t.meta as { heading: string; label: string };
  const target = flat.utils.escapeHtml(t.attrGet("data-embed") ?? "");
  const heading = meta.heading ? ` data-heading="${flat.utils.escapeHtml(meta.heading)}"` : "";
  return `<a class="wikilink" href="#" data-target="${target}"${heading}>${flat.utils.escapeHtml(meta.label)}</a>`;
};

let purifier: ReturnType<typeof DOMPurify> | null = null;

function purify(): ReturnType<typeof DOMPurify> {
  if (!purifier) {
    purifier = DOMPurify(window);
    // Links never open a new window or hand the page to the target.
    purifier.addHook("afterSanitizeAttributes", (node) => {
      if (node.tagName === "A") {
        node.removeAttribute("target");
        node.setAttribute("rel", "noopener noreferrer");
      }
    });
  }
  return purifier;
}

function sanitize(html: string): string {
  return purify().sanitize(html, {
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|#)/i,
    FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select", "iframe", "object", "embed"],
    FORBID_ATTR: ["style"],
  });
}

/** The preview HTML of a note; safe to assign to innerHTML. */
export function renderNote(markdown: string): string {
  return sanitize(md.render(markdown));
}

/** The HTML of a note shown inside another: its own embeds of notes stay links (one level only). */
export function renderEmbedded(markdown: string): string {
  return sanitize(flat.render(markdown));
}

/**
 * The part of `markdown` under the heading `heading`: from that heading to the next heading of
 * the same or a higher level. The whole text when the heading is "" or not found.
 */
export function sectionOf(markdown: string, heading: string): string {
  if (!heading) return markdown;
  const lines = markdown.split("\n");
  const wanted = headingSlug(heading);
  let start = -1;
  let level = 0;
  for (let i = 0; i < lines.length; i++) {
    const h = /^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$/.exec(lines[i]!);
    if (!h) continue;
    if (start < 0) {
      if (headingSlug(h[2]!) === wanted) {
        start = i;
        level = h[1]!.length;
      }
    } else if (h[1]!.length <= level) {
      return lines.slice(start, i).join("\n");
    }
  }
  return start < 0 ? markdown : lines.slice(start).join("\n");
}

/**
 * The tokens markdown-it reads from a note (wikilinks and embeds included), as the preview renders
 * them. The core makes the note's plain-text copy by the same reading; a test holds the two together.
 */
export function noteTokens(markdown: string): ReturnType<typeof md.parse> {
  return md.parse(markdown, {});
}
