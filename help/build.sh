#!/bin/sh
# Builds the help site: the pages under aide/ (French) and aide/en/ (English), copied into the
# output folder (default: help/dist) with their assets.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/dist"}
rm -rf "$out"
mkdir -p "$out"
cp -R "$here/aide" "$out/aide"
# The screenshots of the real screens, shared with docs/.
mkdir -p "$out/aide/images"
cp "$here/../docs/"screenshot-*.png "$out/aide/images/"
