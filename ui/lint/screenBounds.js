// A screen reaches another only through the frame (app/) or the core's side (core/): an import, a
// re-export or a lazy import from one folder under src/screens/ into another is refused. What two
// screens share lives in app/.
import { dirname, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const UI = resolve(dirname(fileURLToPath(import.meta.url)), "..");

/** The screen folder a file path lies in, or null outside src/screens/. */
export function screenOf(file, root = UI) {
  const rel = relative(resolve(root, "src", "screens"), file);
  if (rel.startsWith("..") || rel === "" || rel.split(sep).length < 2) return null;
  return rel.split(sep)[0];
}

export const screenBounds = {
  meta: {
    type: "problem",
    messages: { other: "A screen reaches « {{to}} » through app/ or core/, not from « {{from}} »." },
    schema: [],
  },
  create(context) {
    const file = context.filename;
    const from = screenOf(file);
    if (!from) return {};
    const check = (node) => {
      const src = node.source;
      if (!src || src.type !== "Literal" || typeof src.value !== "string" || !src.value.startsWith(".")) return;
      const to = screenOf(resolve(dirname(file), src.value));
      if (to && to !== from) context.report({ node: src, messageId: "other", data: { from, to } });
    };
    return {
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    };
  },
};
