// An action's `run` stays the same function while its view lives, calling what the latest drawing
// gave it; a loader runs once for each key it is given, whatever else draws the view again.

import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { useAction, useLoad } from "../src/app/ui";

describe("actions and loaders of a view", () => {
  it("keeps one run for the view's life, running the latest drawing's function", async () => {
    const runs = new Set<unknown>();
    const called: string[] = [];
    let run: (() => Promise<unknown>) | null = null;
    function View({ word }: { word: string }) {
      const a = useAction(async () => void called.push(word));
      runs.add(a.run);
      run = a.run;
      return <p>{word}</p>;
    }
    const root = document.createElement("div");
    await act(() => render(<View word="un" />, root));
    await act(() => render(<View word="deux" />, root));
    await act(async () => void (await run!()));
    expect(runs.size).toBe(1);
    expect(called).toEqual(["deux"]);
    render(null, root);
  });

  it("loads once a key, with the latest drawing's function", async () => {
    const loads: string[] = [];
    function View({ id, label }: { id: string; label: string }) {
      useLoad([id], () => loads.push(`${id}:${label}`));
      return <p>{label}</p>;
    }
    const root = document.createElement("div");
    const steps: [string, string, string[]][] = [
      ["a", "premier", ["a:premier"]],
      ["a", "second", ["a:premier"]], // drawn again, same key: nothing loads
      ["b", "troisième", ["a:premier", "b:troisième"]],
    ];
    for (const [id, label, expected] of steps) {
      await act(() => render(<View id={id} label={label} />, root));
      expect(loads).toEqual(expected);
    }
    render(null, root);
  });
});
