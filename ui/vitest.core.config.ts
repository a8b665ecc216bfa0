import { defineConfig } from "vitest/config";

// The interface's code against the real core (valtrix-headless, VALTRIX_HEADLESS_EXE) and the
// outside programs that read and write spreadsheet files (LibreOffice Calc, openpyxl). Run by the
// build's test run as ui_sheets_core; one file at a time, each starting its own processes.
export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  test: {
    environment: "jsdom",
    include: ["test-core/**/*.test.ts"],
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 300_000,
  },
});
