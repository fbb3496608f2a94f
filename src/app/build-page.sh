#!/bin/sh
# Builds the page into the given folder for embedding: installs the page's npm
# packages when the lock file is newer than them, then runs the Vite build.
set -eu
web="$1"
out="$2"
cd "$web"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
    npm ci --no-audit --no-fund
    touch node_modules
fi
npx vite build --outDir "$out" --emptyOutDir --logLevel warn
