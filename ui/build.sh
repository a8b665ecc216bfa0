#!/bin/sh
# Builds the interface: copies the sources into the output folder (default: ui/dist).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/dist"}
rm -rf "$out"
mkdir -p "$out"
cp -R "$here/src/." "$out/"
