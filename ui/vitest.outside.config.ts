import { defineConfig } from "vitest/config";

// The documents' files checked by outside programs (python3-docx, LibreOffice, pandoc, poppler):
// run by the C++ suite (ctest ui_documents_outside), not by `npm test`, since LibreOffice takes
// seconds.
export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  test: {
    environment: "jsdom",
    include: ["test-outside/**/*.test.ts"],
    testTimeout: 120_000,
    hookTimeout: 180_000,
  },
});
