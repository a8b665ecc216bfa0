// The formatted mail's editor: the HTML it keeps of what it reads (nothing that loads or runs), the
// text part made from it, when a text alone is sent, and the signature under a new message.

import { describe, expect, it } from "vitest";
import { EditorState, TextSelection } from "prosemirror-state";
import * as ed from "../src/screens/mail/mailEditor";
import { outgoing, signatureBlocks, type Draft } from "../src/screens/mail/store";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

describe("mail editor", () => {
  it.each([
    ["paragraphs", "<p>Bonjour</p><p>à demain</p>", "Bonjour\nà demain"],
    ["a line break", "<p>un<br>deux</p>", "un\ndeux"],
    ["a bullet list", "<ul><li><p>un</p></li><li><p>deux</p></li></ul>", "- un\n- deux"],
    [
      "a numbered list, nested",
      "<ol><li><p>un</p><ul><li><p>a</p></li></ul></li><li><p>deux</p></li></ol>",
      "1. un\n   - a\n2. deux",
    ],
    [
      "a quote in a quote",
      "<blockquote><p>a</p><p></p><blockquote><p>b</p></blockquote></blockquote>",
      "> a\n>\n> > b",
    ],
    [
      "a link",
      '<p><a href="https://example.org/">le site</a> et <a href="mailto:a@b.fr">a@b.fr</a></p>',
      "le site <https://example.org/> et a@b.fr",
    ],
    ["a picture", `<p>voir <img src="${PNG}" alt="plan"></p>`, "voir [plan]"],
    ["the signature line keeps its space", "<p>-- </p><p>Camille</p>", "-- \nCamille"],
  ])("text of %s", (_what, html, text) => {
    expect(ed.textOf(ed.docFromHtml(html))).toBe(text);
  });

  it.each([
    ["a script", "<p>a</p><script>window.__pwned=1</script>", "<p>a</p>"],
    ["a remote picture", '<p><img src="https://evil.example/p.gif" onerror="x()">b</p>', "<p>b</p>"],
    ["a picture of another kind", '<p><img src="data:image/svg+xml;base64,PHN2Zz4=">c</p>', "<p>c</p>"],
    ["a script link", '<p><a href="javascript:x()">d</a></p>', "<p>d</p>"],
    [
      "styles, frames and classes",
      '<style>p{}</style><p class="x" style="color:red">e</p><iframe src="https://e"></iframe>',
      "<p>e</p>",
    ],
    [
      "its own picture and a web link",
      `<p><img src="${PNG}" alt="p"><a href="https://a.fr/">f</a></p>`,
      `<p><img src="${PNG}" alt="p"><a href="https://a.fr/">f</a></p>`,
    ],
  ])("keeps nothing that loads or runs: %s", (_what, html, kept) => {
    expect(ed.htmlOf(ed.docFromHtml(html))).toBe(kept);
  });

  it("sends a text alone until something is formatted, and the HTML with its text then", () => {
    const draft = (doc: ReturnType<typeof ed.docFromHtml>): Draft => ({
      to: "a@example.org",
      cc: "",
      bcc: "",
      replyTo: "",
      subject: "s",
      body: "",
      attachments: [],
      doc,
      edition: 1,
    });
    const plain = outgoing(draft(ed.docFromHtml("<p>Bonjour</p><p>-- </p><p>Camille</p>")));
    expect(plain.html).toBeUndefined();
    expect(plain.body).toBe("Bonjour\n-- \nCamille");
    const doc = ed.docFromHtml("<p>Bonjour</p>");
    let state = EditorState.create({ doc, selection: TextSelection.create(doc, 1, 8) });
    ed.toggleBold(state, (tr) => (state = state.apply(tr)));
    const bold = outgoing(draft(state.doc));
    expect(bold.html).toBe("<p><strong>Bonjour</strong></p>");
    expect(bold.body).toBe("Bonjour");
    // A picture put after bold words is not bold itself.
    state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, 8)));
    ed.insertPicture(PNG, "plan")(state, (tr) => (state = state.apply(tr)));
    expect(ed.htmlOf(state.doc)).toBe(`<p><strong>Bonjour</strong><img src="${PNG}" alt="plan"></p>`);
    // A link typed without its scheme is a web address; an address with @ a mail one.
    for (const [typed, href] of [
      ["example.org", "https://example.org"],
      ["camille@example.org", "mailto:camille@example.org"],
    ] as const) {
      let s = EditorState.create({ doc, selection: TextSelection.create(doc, 1, 8) });
      ed.setLink(typed)(s, (tr) => (s = s.apply(tr)));
      expect(ed.htmlOf(s.doc)).toBe(`<p><a href="${href}">Bonjour</a></p>`);
    }
  });

  it("puts a signature under its separator, formatted or as its text", () => {
    const html = (blocks: ReturnType<typeof signatureBlocks>) => ed.htmlOf(ed.docOf(blocks));
    expect(signatureBlocks({ text: "", html: "" })).toEqual([]);
    expect(html(signatureBlocks({ text: "Camille\n01 02", html: "" }))).toBe("<p>-- </p><p>Camille</p><p>01 02</p>");
    expect(html(signatureBlocks({ text: "Camille", html: "<p><strong>Camille</strong></p>" }))).toBe(
      "<p>-- </p><p><strong>Camille</strong></p>",
    );
  });
});
