// The interface's import graph, read from the sources: each file under src/ and the files it
// imports (static, type-only, re-exported or lazy), and the circles in it. A circle is a group of
// files each reachable from the others; the route table once sat in one with every screen.
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
/* global process, console */

const SOURCE = /\.(ts|tsx)$/;
// `import … from "x"`, `export … from "x"`, `import "x"`, `import("x")`: the comments and strings
// of a file seldom hold these shapes, and a false edge only adds to what is reported.
const IMPORT =
  /(?:\bimport\s*(?:type\s+)?(?:[\w*{}\s,$]+\s+from\s*)?|\bexport\s+(?:type\s+)?[\w*{}\s,$]*\s*from\s*|\bimport\s*\(\s*)["']([^"']+)["']/g;

function sources(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...sources(p));
    else if (SOURCE.test(name)) out.push(p);
  }
  return out;
}

function resolveImport(from, spec) {
  if (!spec.startsWith(".")) return null;
  const base = resolve(dirname(from), spec);
  for (const p of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    if (SOURCE.test(p) && existsSync(p) && statSync(p).isFile()) return p;
  }
  return null;
}

/** Each source file under `src`, by its path from `src`, and the sources it imports. */
export function importGraph(src) {
  const graph = new Map();
  for (const file of sources(src)) {
    const deps = new Set();
    for (const m of readFileSync(file, "utf8").matchAll(IMPORT)) {
      const to = resolveImport(file, m[1]);
      if (to) deps.add(relative(src, to));
    }
    graph.set(relative(src, file), [...deps].sort());
  }
  return graph;
}

/** The circles of a graph: each group of two or more files reaching one another, and each file
 *  importing itself, largest first (Tarjan's strongly connected components). */
export function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const out = [];
  let next = 0;
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next);
    next++;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) !== index.get(v)) return;
    const group = [];
    let w;
    do {
      w = stack.pop();
      onStack.delete(w);
      group.push(w);
    } while (w !== v);
    if (group.length > 1 || (graph.get(v) ?? []).includes(v)) out.push(group.sort());
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return out.sort((a, b) => b.length - a.length);
}

// `node lint/importGraph.js`: the circles under src/, one per line with its size.
const HERE = fileURLToPath(import.meta.url);
if (process.argv[1] && resolve(process.argv[1]) === HERE) {
  const found = circles(importGraph(resolve(dirname(HERE), "..", "src")));
  for (const c of found) console.log(`${c.length}: ${c.join(" ")}`);
  console.log(`${found.length} circle(s), ${found.reduce((n, c) => n + c.length, 0)} file(s)`);
}
