// Screens meet only through app/ and core/, and their views leave the core to their stores: the
// lint refuses an import from one screen folder into another and core/client in a view, in every
// screen folder; and the sources hold no import circle through the frame.

import { mkdtempSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { ESLint, Linter } from "eslint";
import tseslint from "typescript-eslint";
import { describe, expect, it } from "vitest";
import { circles, importGraph } from "../lint/importGraph.js";
import { screenBounds } from "../lint/screenBounds.js";

const UI = resolve(__dirname, "..");
const SCREENS = readdirSync(resolve(UI, "src/screens"));

function lint(code: string, file: string): string[] {
  const linter = new Linter({ configType: "flat" });
  const config = [
    {
      files: ["**/*.ts", "**/*.tsx"],
      languageOptions: { parser: tseslint.parser as Linter.Parser },
      plugins: { valtrix: { rules: { "screen-bounds": screenBounds } } },
      rules: { "valtrix/screen-bounds": "error" as const },
    },
  ];
  return linter.verify(code, config, { filename: resolve(UI, file) }).map((m) => m.message);
}

describe("an import from one screen into another", () => {
  const REFUSED = "A screen reaches « files » through app/ or core/, not from « notes ».";
  it.each([
    ["an import", `import { VirtualList } from "../files/VirtualList";`, "src/screens/notes/NoteList.tsx", [REFUSED]],
    ["a type import", `import type { Row } from "../files/logic";`, "src/screens/notes/NoteList.tsx", [REFUSED]],
    ["a re-export", `export { formatSize } from "../files/logic";`, "src/screens/notes/a.ts", [REFUSED]],
    ["a star re-export", `export * from "../files/logic";`, "src/screens/notes/a.ts", [REFUSED]],
    ["a lazy import", `void import("../files/PdfViewer");`, "src/screens/notes/a.ts", [REFUSED]],
    ["through the screens' root", `import "../../screens/files/logic";`, "src/screens/notes/a.ts", [REFUSED]],
    ["from a screen's inner folder", `import "../../../screens/files/logic";`, "src/screens/notes/x/a.ts", [REFUSED]],
    ["the screen's own file", `import { x } from "./logic";`, "src/screens/notes/a.ts", []],
    ["its own inner folder", `import { x } from "../io/docx";`, "src/screens/documents/io/odt.ts", []],
    ["the frame", `import { VirtualList } from "../../app/VirtualList";`, "src/screens/notes/a.ts", []],
    ["the core's side", `import { invoke } from "../../core/client";`, "src/screens/notes/store.ts", []],
    ["a package", `import { signal } from "@preact/signals";`, "src/screens/notes/a.ts", []],
    ["outside the screens", `import "../screens/files/logic";`, "src/app/a.ts", []],
  ])("%s", (_what, code, file, messages) => {
    expect(lint(code, file)).toEqual(messages);
  });
});

describe("the interface's own lint, in every screen folder", () => {
  const planted = (other: string) =>
    [
      `import { invoke } from "../../core/client";`,
      `import { x } from "../${other}/store";`,
      `import { t } from "../../core/i18n";`,
    ].join("\n");
  // The rules the interface's configuration sets for a file, run alone (the typed ones need the
  // file in the project).
  async function lintAs(file: string, code: string): Promise<string[]> {
    const config = (await new ESLint({ cwd: UI }).calculateConfigForFile(file)) as Linter.Config;
    const rules = {
      "no-restricted-imports": config.rules?.["no-restricted-imports"],
      "valtrix/screen-bounds": config.rules?.["valtrix/screen-bounds"],
    } as Linter.RulesRecord;
    const messages = new Linter({ configType: "flat" }).verify(
      code,
      [
        {
          files: ["**/*.ts", "**/*.tsx"],
          languageOptions: { parser: tseslint.parser as Linter.Parser },
          plugins: { valtrix: { rules: { "screen-bounds": screenBounds } } },
          rules,
        },
      ],
      { filename: resolve(UI, file) },
    );
    return messages.map((m) => `${m.line}:${m.ruleId}`);
  }

  it.each(SCREENS)("%s: a view is refused the core and the other screens, its store the other screens", async (s) => {
    const code = planted(SCREENS.find((o) => o !== s)!);
    expect(await lintAs(`src/screens/${s}/Planted.tsx`, code)).toEqual([
      "1:no-restricted-imports",
      "2:valtrix/screen-bounds",
    ]);
    expect(await lintAs(`src/screens/${s}/plantedStore.ts`, code)).toEqual(["2:valtrix/screen-bounds"]);
  });
});

describe("the import circles", () => {
  function tree(files: Record<string, string>): string {
    const root = mkdtempSync(join(tmpdir(), "vx-imports-"));
    for (const [p, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, p)), { recursive: true });
      writeFileSync(join(root, p), text);
    }
    return root;
  }

  it("are found through lazy, type-only and multi-line imports, and not through packages", () => {
    const root = tree({
      "app/routes.ts": `const l = () => import("../screens/a/A");\nexport type R = 1;`,
      "screens/a/A.tsx": `import type { R } from "../../app/routes";\nimport {\n  b,\n} from "./b";`,
      "screens/a/b.ts": `export { b } from "./c"; import "preact";`,
      "screens/a/c.ts": `export const b = 1;`,
      "core/x.ts": `import { y } from "./y";`,
      "core/y.ts": `import { x } from "./x";`,
      "core/self.ts": `import "./self";`,
    });
    expect(circles(importGraph(root))).toEqual([
      ["app/routes.ts", "screens/a/A.tsx"],
      ["core/x.ts", "core/y.ts"],
      ["core/self.ts"],
    ]);
  });

  it("hold no file of the frame, and none reaches across two folders of the sources", () => {
    const top = (f: string) => (f.startsWith("screens/") ? f.split("/").slice(0, 2).join("/") : f.split("/")[0]);
    const crossing = circles(importGraph(resolve(UI, "src"))).filter(
      (c) => c.some((f) => f.startsWith("app/")) || new Set(c.map(top)).size > 1,
    );
    expect(crossing).toEqual([]);
  });
});
