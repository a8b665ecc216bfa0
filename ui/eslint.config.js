// The interface's lint: rules that find faults (a promise nobody awaits or catches, a hook called
// conditionally, a variable used before it is set), not taste; layout is prettier's. `npm run lint`
// runs both; the build's test run runs it.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";
import { screenBounds } from "./lint/screenBounds.js";

// Once loaded, preact/compat turns the onChange of every text box in the page into a handler of
// each key: app/memo.ts is our own memo.
const NO_COMPAT = { name: "preact/compat", message: "Our own memo is app/memo.ts; compat changes every onChange." };

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.ts", "**/*.tsx"],
    languageOptions: { parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": ["error", { checksVoidReturn: false }],
      "react-hooks/rules-of-hooks": "error",
      // An effect's dependencies: one left out on purpose (a ref, a value deliberately read as it
      // was, a function made anew on every render) is named on the line, with why.
      "react-hooks/exhaustive-deps": "error",
      // A name starting with "_" is dropped on purpose (a destructured member left out, an
      // inferred type not used); a ternary or && that only assigns is a statement here.
      "@typescript-eslint/no-unused-vars": [
        "error",
        { varsIgnorePattern: "^_", argsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
      "@typescript-eslint/no-unused-expressions": ["error", { allowTernary: true, allowShortCircuit: true }],
    },
  },
  {
    files: ["src/**/*.ts", "src/**/*.tsx"],
    rules: { "no-restricted-imports": ["error", { paths: [NO_COMPAT] }] },
  },
  // Each screen folder is its own: screens meet through app/ and core/.
  {
    files: ["src/screens/**/*.ts", "src/screens/**/*.tsx"],
    plugins: { valtrix: { rules: { "screen-bounds": screenBounds } } },
    rules: { "valtrix/screen-bounds": "error" },
  },
  // The frame sits below the screens: it reaches a screen's code only through app/screenCode.ts,
  // which loads it lazily, so that a screen can import the frame's pieces and not the other way.
  {
    files: ["src/app/**/*.ts", "src/app/**/*.tsx"],
    ignores: ["src/app/screenCode.ts"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          paths: [NO_COMPAT],
          patterns: [{ group: ["**/screens/**"], message: "Reach a screen through app/screenCode.ts." }],
        },
      ],
      "no-restricted-syntax": [
        "error",
        {
          selector: "ImportExpression[source.value=/screens\\//]",
          message: "Reach a screen through app/screenCode.ts.",
        },
      ],
    },
  },
  // A view draws its screen's store and leaves the calls to the core to it.
  {
    files: ["src/screens/**/*.tsx"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          paths: [NO_COMPAT],
          patterns: [
            { group: ["**/core/client"], message: "A view calls the core through its screen's store (store.ts)." },
          ],
        },
      ],
    },
  },
);
