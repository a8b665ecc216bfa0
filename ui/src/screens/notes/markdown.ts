// A note's Markdown as the preview shows it: markdown-it for the rendering (raw HTML stays text),
// wikilinks as links carrying their target, and DOMPurify over the result before it reaches the
// page, so nothing in a note can run.

import DOMPurify from "dompurify";
import MarkdownIt from "markdown-it";
import type StateInline from "markdown-it/lib/rules_inline/state_inline.mjs";
import { parseWikilink } from "./wikilinks";

function wikilinkRule(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  const start = state.pos;
  if (src.charCodeAt(start) !== 0x5b || src.charCodeAt(start + 1) !== 0x5b) return false;
  const end = src.indexOf("]]", start + 2);
  if (end < 0) return false;
  const inner = src.slice(start + 2, end);
  if (inner.includes("[") || inner.includes("]") || inner.includes("\n")) return false;
  const link = parseWikilink(inner);
  if (!link) return false;
  if (!silent) {
    const open = state.push("wikilink_open", "a", 1);
    open.attrSet("class", "wikilink");
    open.attrSet("href", "#");
    open.attrSet("data-target", link.target);
    const text = state.push("text", "", 0);
    text.content = link.label;
    state.push("wikilink_close", "a", -1);
  }
  state.pos = end + 2;
  return true;
}

const md = new MarkdownIt({ html: false, linkify: true, typographer: false });
md.inline.ruler.before("link", "wikilink", wikilinkRule);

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

/** The preview HTML of a note; safe to assign to innerHTML. */
export function renderNote(markdown: string): string {
  const html = md.render(markdown);
  return purify().sanitize(html, {
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|#)/i,
    FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select", "iframe", "object", "embed"],
    FORBID_ATTR: ["style"],
  });
}

/**
 * The note's plain-text copy, which the core indexes for search beside the title: the Markdown's
 * words without its markup, a wikilink as the text it shows, a link as its text, an image as its
 * description, code as written; one line per paragraph, heading, list item or cell.
 */
export function noteText(markdown: string): string {
  const lines: string[] = [];
  let line = "";
  const end = () => {
    const l = line.trim();
    if (l) lines.push(l);
    line = "";
  };
  for (const tok of md.parse(markdown, {})) {
    if (tok.type === "inline") {
      for (const c of tok.children ?? []) {
        if (c.type === "text" || c.type === "code_inline") line += c.content;
        else if (c.type === "softbreak" || c.type === "hardbreak") line += "\n";
        else if (c.type === "image") line += c.content;
      }
    } else if (tok.type === "fence" || tok.type === "code_block") {
      end();
      line = tok.content;
      end();
    } else if (tok.nesting === -1 && tok.block) {
      end();
    }
  }
  end();
  return lines.join("\n");
}
