// The note preview: hostile Markdown renders inert, wikilinks become links that carry their target.

import { describe, expect, it } from "vitest";
import { renderNote } from "../src/screens/notes/markdown";

function fragment(md: string): HTMLElement {
  const div = document.createElement("div");
  div.innerHTML = renderNote(md);
  return div;
}

describe("hostile Markdown", () => {
  const cases: [string, string][] = [
    ["script element", "avant <script>window.__pwned = 1</script> après"],
    ["img onerror", '<img src="x" onerror="window.__pwned = 2">'],
    ["javascript: link", "[clic](javascript:window.__pwned=3)"],
    ["javascript: link, mixed case and spaces", "[clic]( JaVaScRiPt:window.__pwned=4 )"],
    ["javascript: autolink", "<javascript:window.__pwned=5>"],
    ["data: html link", "[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)"],
    ["vbscript: link", "[x](vbscript:msgbox(1))"],
    ["image with javascript: source", "![x](javascript:window.__pwned=6)"],
    ["svg with onload", '<svg onload="window.__pwned=7"><circle r="1"/></svg>'],
    ["iframe", '<iframe src="https://example.org"></iframe>'],
    ["event attribute on raw html", '<a href="#" onclick="window.__pwned=8">x</a>'],
    ["wikilink holding markup", '[[<img src=x onerror="window.__pwned=9">]]'],
    ["style element", "<style>body{display:none}</style>"],
  ];
  it.each(cases)("%s stays inert", (_name, md) => {
    const el = fragment(md);
    expect(el.querySelector("script, iframe, object, embed, style, svg")).toBeNull();
    for (const node of el.querySelectorAll("*")) {
      for (const attr of node.getAttributeNames()) expect(attr.startsWith("on")).toBe(false);
      for (const attr of ["href", "src"]) {
        const v = node.getAttribute(attr);
        if (v !== null) expect(v.trim().toLowerCase()).toMatch(/^(https?:|mailto:|#|$)/);
      }
    }
  });

  it("keeps raw HTML as visible text", () => {
    const el = fragment("<script>alert(1)</script>");
    expect(el.textContent).toContain("<script>alert(1)</script>");
  });
});

describe("wikilinks in the preview", () => {
  it("become links with their target and label", () => {
    const el = fragment("Voir [[Réunion d'été|la réunion]] et [[  Projet Alpha  ]].");
    const links = [...el.querySelectorAll("a.wikilink")];
    expect(links.map((a) => [a.getAttribute("data-target"), a.textContent])).toEqual([
      ["Réunion d'été", "la réunion"],
      ["Projet Alpha", "Projet Alpha"],
    ]);
  });

  it("leave empty or broken brackets as text", () => {
    const el = fragment("[[ ]] [[|x]] [[a [b]] [[ouvert");
    expect(el.querySelectorAll("a.wikilink").length).toBe(0);
  });

  it("are not links inside code", () => {
    const el = fragment("`[[Pas un lien]]`");
    expect(el.querySelectorAll("a.wikilink").length).toBe(0);
    expect(el.querySelector("code")?.textContent).toBe("[[Pas un lien]]");
  });

  it("leave ordinary web links usable", () => {
    const a = fragment("[site](https://example.org)").querySelector("a");
    expect(a?.getAttribute("href")).toBe("https://example.org");
    expect(a?.getAttribute("rel")).toBe("noopener noreferrer");
  });
});
