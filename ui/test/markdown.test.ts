// The note preview: hostile Markdown renders inert, wikilinks become links that carry their target.

import { describe, expect, it } from "vitest";
import { renderNote, sectionOf } from "../src/screens/notes/markdown";
import { fillPreview, type PreviewSource } from "../src/screens/notes/preview";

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

  it("carry the heading they name; a heading of the note itself is a link too", () => {
    const el = fragment("[[Plan#Étapes]] [[#Budget|plus bas]]");
    expect(
      [...el.querySelectorAll("a.wikilink")].map((a) => [
        a.getAttribute("data-target"),
        a.getAttribute("data-heading"),
        a.textContent,
      ]),
    ).toEqual([
      ["Plan", "Étapes", "Plan › Étapes"],
      ["", "Budget", "plus bas"],
    ]);
  });

  it("give headings the anchors the links scroll to", () => {
    const el = fragment("## Les étapes\n\ntexte");
    expect(el.querySelector("h2")?.id).toBe("h-les-étapes");
  });

  it("leave ordinary web links usable", () => {
    const a = fragment("[site](https://example.org)").querySelector("a");
    expect(a?.getAttribute("href")).toBe("https://example.org");
    expect(a?.getAttribute("rel")).toBe("noopener noreferrer");
  });
});

describe("embeds and the note's own images", () => {
  const notes: Record<string, { title: string; content_md: string }> = {
    n2: { title: "Plan", content_md: "# Plan\n\n## Étapes\n\nSemer. ![[Budget]] ![x](p.png)\n\n## Suite\n\nplus tard" },
    n3: { title: "Budget", content_md: "Mille euros." },
  };
  const source = (noteId: string): PreviewSource => ({
    noteId,
    resolve: async (target) => ({ Plan: "n2", Budget: "n3", Moi: "n1" })[target] ?? null,
    load: async (id) => notes[id] ?? null,
    attachment: async (owner, name) =>
      owner === "n1" && name === "images/a b.png"
        ? { media_type: "image/png", data_base64: "iVBORw0KGgo=" }
        : owner === "n2" && name === "p.png"
          ? { media_type: "image/png", data_base64: "AAAA" }
          : null,
  });

  it("show the embedded note's text, one level deep, its own embeds as links", async () => {
    const el = fragment("Avant ![[Plan#Étapes]] ![[Moi]] ![[Inconnue]]");
    await fillPreview(el, source("n1"));
    const boxes = el.querySelectorAll(".embedded");
    expect(boxes.length).toBe(1);
    const box = boxes[0]!;
    expect(box.querySelector(".embed-title")?.textContent).toBe("Plan › Étapes");
    expect(box.textContent).toContain("Semer.");
    expect(box.textContent).not.toContain("plus tard");
    expect(box.querySelector("a.wikilink[data-target=Budget]")).not.toBeNull();
    expect(box.textContent).not.toContain("Mille euros");
    expect(box.querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,AAAA");
    // A note does not show itself, and a missing one stays a link.
    expect(el.querySelector("[data-embed=Moi] a.wikilink")?.textContent).toBe("Moi");
    expect(el.querySelector("[data-embed=Inconnue] a.wikilink")).not.toBeNull();
  });

  it("mark the links to a note not written yet, and only those", async () => {
    const el = fragment("[[Plan]] [[Inconnue]] [[Inconnue|une autre]] [[#Étapes]]");
    await fillPreview(el, source("n1"), "à créer");
    const marked = [...el.querySelectorAll("a.wikilink")].map((a) => [a.textContent, a.classList.contains("missing")]);
    expect(marked).toEqual([
      ["Plan", false],
      ["Inconnue", true],
      ["une autre", true],
      ["Étapes", false],
    ]);
    expect(el.querySelector("a.missing")!.getAttribute("title")).toBe("à créer");
  });

  it("fill the note's images from its files, and leave addresses alone", async () => {
    const el = fragment("![plan](images/a%20b.png) ![[absent.png]] ![web](https://exemple.org/x.png)");
    await fillPreview(el, source("n1"));
    const imgs = [...el.querySelectorAll("img")];
    expect(imgs.map((i) => i.getAttribute("src"))).toEqual([
      "data:image/png;base64,iVBORw0KGgo=",
      null,
      "https://exemple.org/x.png",
    ]);
    expect(imgs[1]!.classList.contains("missing")).toBe(true);
  });

  it("cut a section from its heading to the next of its level", () => {
    const md = "# A\n## B\nb\n### C\nc\n## D\nd";
    expect(sectionOf(md, "B")).toBe("## B\nb\n### C\nc");
    expect(sectionOf(md, "D")).toBe("## D\nd");
    expect(sectionOf(md, "Z")).toBe(md);
  });
});
