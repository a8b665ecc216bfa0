// A choice's list typed one choice a line, key by key, with preact/compat loaded (which turns every
// text box's change handler into one called at each key): the box holds either way.

import "preact/compat";
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/core/bridge";
import { DashboardsScreen } from "../src/screens/dashboards/DashboardsScreen";
import { dashboardsStore } from "../src/screens/dashboards/store";

/** The session's dashboards, the one the screen drawn here uses. */
const store = dashboardsStore();

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(() => Promise.resolve());
};

describe("a choice's list", () => {
  const root = document.createElement("div");
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridgeForTests(undefined);
  });

  it("takes Enter between choices as it is typed, and shows the list kept once left", async () => {
    store.reset();
    document.body.append(root);
    setBridgeForTests({
      invoke: async (cmd) => (cmd === "cmd_bi_list_dashboards" ? [] : null),
      listen: () => () => {},
    });
    await act(() => render(<DashboardsScreen />, root));
    await flush();
    await act(() => (root.querySelector("#dash-add-param") as HTMLElement).click());
    await act(() => {
      const type = root.querySelector(".dash-param-type") as HTMLSelectElement;
      type.value = "choice";
      type.dispatchEvent(new Event("change", { bubbles: true }));
    });
    const box = () => root.querySelector(".dash-param-choices") as HTMLTextAreaElement;
    const typed = "Nord\nSud\n\nEst\nOuest\nSud";
    for (let k = 0; k < typed.length; k++) {
      await act(() => {
        box().value += typed[k];
        box().dispatchEvent(new Event("input", { bubbles: true }));
      });
      expect(box().value).toBe(typed.slice(0, k + 1));
    }
    const select = root.querySelector("select.dash-param-value") as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(["", "Nord", "Sud", "Est", "Ouest"]);
    expect(store.params.value[0]!.choices).toEqual(["Nord", "Sud", "Est", "Ouest"]);
    // Left, the box shows the list as kept: the blank line and the repeat gone.
    await act(() => {
      box().dispatchEvent(new FocusEvent("blur"));
      box().dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
    });
    expect(box().value).toBe("Nord\nSud\nEst\nOuest");
  });
});
