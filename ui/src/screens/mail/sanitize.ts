// A received mail made safe to show: DOMPurify keeps the formatting and drops scripts, event
// attributes, forms and frames; pictures from elsewhere are blocked (a remote image tells the
// sender the mail was read) and links never lead the window anywhere. Nothing of the mail may
// pass for the application's own page: no dialog of its own, and no id, name or class, which
// would reach the window's styles and its lookups by id.

import DOMPurify from "dompurify";

export function looksLikeHtml(body: string): boolean {
  return /<(html|body|div|p|br|table|span|a|img|b|i|strong|em|ul|ol|li|h[1-6]|font|center|style)\b/i.test(body);
}

export interface SafeMail {
  html: string;
  blockedImages: number;
}

const INLINE_IMAGE = /^data:image\/(png|jpeg|gif|webp);base64,/i;

export function sanitizeMail(html: string): SafeMail {
  let blocked = 0;
  const purify = DOMPurify(window);
  purify.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (el.tagName === "IMG") {
      const src = el.getAttribute("src") ?? "";
      if (!INLINE_IMAGE.test(src)) {
        el.removeAttribute("src");
        el.setAttribute("alt", el.getAttribute("alt") || "[image bloquée]");
        blocked += 1;
      }
      el.removeAttribute("srcset");
    }
    // An image map's areas are links too.
    if (el.tagName === "A" || el.tagName === "AREA") {
      const href = el.getAttribute("href") ?? "";
      el.removeAttribute("href");
      el.removeAttribute("target");
      if (/^(https?:|mailto:)/i.test(href)) el.setAttribute("title", href);
    }
    // Backgrounds and styles may name remote addresses too.
    el.removeAttribute("background");
    el.removeAttribute("style");
  });
  const out = purify.sanitize(html, {
    FORBID_TAGS: [
      "style",
      "form",
      "input",
      "button",
      "select",
      "textarea",
      "iframe",
      "frame",
      "object",
      "embed",
      "link",
      "meta",
      "base",
      "svg",
      "math",
      "video",
      "audio",
      "source",
      "picture",
      "dialog",
    ],
    FORBID_ATTR: ["style", "srcset", "background", "poster", "action", "formaction", "id", "name", "class"],
    ALLOW_DATA_ATTR: false,
  });
  return { html: out, blockedImages: blocked };
}
