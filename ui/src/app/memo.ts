// A component drawn again only when one of its props changed, compared one by one: what a view
// beside a busy one (a list that refreshes, a busy state) needs so as not to redraw a large editor.
// Our own, so that the page never loads preact/compat: once loaded, compat turns the `onChange` of
// every text box in the application into a handler of each key.

import { Component, h, type ComponentType } from "preact";

function sameProps(a: object, b: object): boolean {
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  for (const k in x) if (!(k in y)) return false;
  for (const k in y) if (!Object.is(x[k], y[k])) return false;
  return true;
}

export function memo<P extends object>(View: ComponentType<P>): ComponentType<P> {
  class Memo extends Component<P> {
    override shouldComponentUpdate(next: P): boolean {
      return !sameProps(this.props, next);
    }
    override render() {
      return h(View, this.props);
    }
  }
  (Memo as { displayName?: string }).displayName = `memo(${View.displayName ?? View.name})`;
  return Memo;
}
