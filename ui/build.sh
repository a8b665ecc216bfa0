#!/bin/sh
# Builds the interface with Vite into the output folder (default: ui/dist). The packages come from
# package-lock.json, installed by scripts/setup with `npm ci`.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/dist"}
if [ ! -x "$here/node_modules/.bin/vite" ]; then
  echo "ui/build.sh: the interface's packages are not installed; run scripts/setup" >&2
  exit 1
fi
cd "$here"
./node_modules/.bin/vite build --logLevel warn --outDir "$out" --emptyOutDir
