// A list that draws only the rows in view: a folder of ten thousand entries opens at once.

import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

/** The rows a list of `count` rows of `rowHeight` draws when scrolled to `scrollTop`. */
export function visibleWindow(count: number, rowHeight: number, scrollTop: number, viewport: number, overscan = 8) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / rowHeight) + overscan);
  return { first, last };
}

export function VirtualList<T>(props: {
  items: T[];
  rowHeight: number;
  height: number;
  row: (item: T, index: number) => JSX.Element;
  class?: string;
  label?: string;
}) {
  const { items, rowHeight, height } = props;
  const [top, setTop] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (box.current && box.current.scrollTop > items.length * rowHeight) box.current.scrollTop = 0;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new list takes the scroll back to the top
  }, [items]);
  const { first, last } = visibleWindow(items.length, rowHeight, top, height);
  const rows: JSX.Element[] = [];
  for (let i = first; i < last; i++) rows.push(props.row(items[i] as T, i));
  return (
    <div
      ref={box}
      class={`vlist ${props.class ?? ""}`}
      role="list"
      aria-label={props.label}
      style={{ height: `${height}px`, overflowY: "auto", position: "relative" }}
      onScroll={(e) => setTop((e.currentTarget as HTMLDivElement).scrollTop)}
    >
      <div style={{ height: `${items.length * rowHeight}px`, position: "relative" }}>
        <div style={{ position: "absolute", top: `${first * rowHeight}px`, left: 0, right: 0 }}>{rows}</div>
      </div>
    </div>
  );
}
