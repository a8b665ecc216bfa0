// The document editor's pure parts: stored content read back, the plain-text copy, link addresses.

import { describe, expect, it } from "vitest";
import { cleanHref, plainText } from "../src/screens/documents/editor";
import { docSchema, parseContent } from "../src/screens/documents/schema";

describe("stored content", () => {
  it("reads back the tree it was saved as, marks included", () => {
    const doc = docSchema.node("doc", null, [
      docSchema.node("heading", { level: 1 }, [docSchema.text("Chapitre", [docSchema.marks.strong!.create()])]),
      docSchema.node("paragraph", null, [
        docSchema.text("souligné", [docSchema.marks.underline!.create()]),
        docSchema.text(" et "),
        docSchema.text("lien", [docSchema.marks.link!.create({ href: "https://example.org" })]),
      ]),
      docSchema.node("bullet_list", null, [
        docSchema.node("list_item", null, [docSchema.node("paragraph", null, [docSchema.text("un")])]),
      ]),
    ]);
    const back = parseContent(JSON.stringify(doc.toJSON()));
    expect(back.eq(doc)).toBe(true);
    expect(plainText(back)).toBe("Chapitre\n\nsouligné et lien\n\nun");
  });

  it.each(["", "   ", "{", "null", '{"type":"nope"}', '{"type":"doc","content":[{"type":"table"}]}'])(
    "opens %j as an empty document",
    (json) => {
      const doc = parseContent(json);
      expect(doc.type.name).toBe("doc");
      expect(plainText(doc)).toBe("");
    },
  );
});

describe("link addresses", () => {
  it.each([
    ["https://example.org/a?b=1", "https://example.org/a?b=1"],
    ["  http://example.org  ", "http://example.org"],
    ["mailto:camille@example.org", "mailto:camille@example.org"],
    ["example.org/page", "https://example.org/page"],
    ["javascript:alert(1)", null],
    ["JavaScript:alert(1)", null],
    ["data:text/html,<b>x</b>", null],
    ["file:///etc/passwd", null],
    ["", null],
    ["deux mots.fr", null],
  ])("%j gives %j", (text, href) => {
    expect(cleanHref(text)).toBe(href);
  });
});

describe("pasted links", () => {
  it.each([
    ['<p><a href="javascript:alert(1)">x</a></p>', null],
    ['<p><a href=" JAVASCRIPT:alert(1)">x</a></p>', null],
    ['<p><a href="data:text/html,x">x</a></p>', null],
    ['<p><a href="https://example.org">x</a></p>', "https://example.org"],
  ])("%s keeps the link %j", async (html, href) => {
    const { DOMParser } = await import("prosemirror-model");
    const div = document.createElement("div");
    div.innerHTML = html;
    const doc = DOMParser.fromSchema(docSchema).parse(div);
    const marks = doc.firstChild?.firstChild?.marks ?? [];
    expect(marks.find((m) => m.type.name === "link")?.attrs.href ?? null).toBe(href);
  });
});

describe("page properties", () => {
  it.each([
    [null, {}],
    ["", {}],
    ['{"size":"a5","margins":"wide"}', { size: "a5", margins: "wide" }],
    ['{"size":"A3","margins":"huge"}', {}],
    ['["a5"]', {}],
    [
      '{"header":"Rapport","footer":"Confidentiel","showPageNumbers":true,"pageNumberPosition":"header-center"}',
      { header: "Rapport", footer: "Confidentiel", showPageNumbers: true, pageNumberPosition: "header-center" },
    ],
    ['{"showPageNumbers":"yes","pageNumberPosition":"middle","header":3}', {}],
  ])("%j reads as %j over the defaults", async (json, page) => {
    const { readPage } = await import("../src/screens/documents/io/page");
    const defaults = {
      size: "a4",
      margins: "normal",
      header: "",
      footer: "",
      showPageNumbers: false,
      pageNumberPosition: "footer-right",
      lang: "fr",
    };
    expect(readPage(json)).toEqual({ ...defaults, ...page });
  });
});

describe("images", () => {
  it.each([
    ["data:image/png;base64,iVBORw0KGgo=", true],
    ["data:image/jpeg;base64,/9j/4AAQ", true],
    ["data:text/html;base64,PHNjcmlwdD4=", false],
    ["https://example.org/a.png", false],
    ["javascript:alert(1)", false],
  ])("%s is inserted: %s", async (src, ok) => {
    const { insertImage } = await import("../src/screens/documents/editor");
    const { EditorState } = await import("prosemirror-state");
    let state = EditorState.create({ schema: docSchema });
    const done = insertImage(src, "x")(state, (tr) => {
      state = state.apply(tr);
    });
    expect(done).toBe(ok);
    let found: string | null = null;
    state.doc.descendants((n) => {
      if (n.type.name === "image") found = n.attrs.src as string;
    });
    expect(found).toBe(ok ? src : null);
    // Kept in the stored tree as the data URL itself.
    if (ok) expect(JSON.stringify(state.doc.toJSON())).toContain(src);
  });
});
