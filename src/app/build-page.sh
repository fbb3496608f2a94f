#!/bin/sh
# Builds the page into the given folder for embedding, and writes the list of
# modules in its script (for the software notices list) to the given file:
# installs the page's npm packages when the lock file is newer than them, then
# runs the Vite build.
set -eu
web="$1"
out="$2"
modules="$3"
cd "$web"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
    npm ci --no-audit --no-fund
    touch node_modules
fi
QC_PAGE_MODULES="$modules" npx vite build --outDir "$out" --emptyOutDir --logLevel warn
