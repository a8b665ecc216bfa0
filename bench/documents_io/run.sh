#!/usr/bin/env bash
# Documents in and out against LibreOffice headless, in the same run (see README.md).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT/ui"
exec ./node_modules/.bin/vite-node --root "$ROOT" "$ROOT/bench/documents_io/documents_io.bench.ts"
