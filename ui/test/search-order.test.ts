// A search box asks the core again as the user types; the answer shown is always the one for the
// text in the box, even when the core answers an older text last.

import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { DocumentsStore } from "../src/screens/documents/store";

describe("the documents' search", () => {
  afterEach(() => setBridgeForTests(undefined));

  it("drops an older search answered after a newer one", async () => {
    const waiting = new Map<string, (v: unknown) => void>();
    setBridgeForTests({
      invoke: (_cmd, args) => new Promise((resolve) => waiting.set((args as { query: string }).query, resolve)),
      listen: () => () => {},
    });
    const store = new DocumentsStore();
    const older = store.search("pha");
    const newer = store.search("phare");
    waiting.get("phare")!([{ id: "d1", title: "Le phare" }]);
    await newer;
    waiting.get("pha")!([
      { id: "d2", title: "Pharmacie" },
      { id: "d1", title: "Le phare" },
    ]);
    await older;
    expect(store.hits.value?.map((d) => d.title)).toEqual(["Le phare"]);
  });
});
