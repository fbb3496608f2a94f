#!/bin/sh
# Builds the page into the given folder for embedding, and writes the list of
# modules in its script (for the software notices list) to the given file:
# installs the page's npm packages when the lock file is newer than them, runs
# the Vite build, then renders the empty page into the built index.html.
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
# The render runs in Node from a server build of the page; it lives inside the page folder so
# that it finds the page's packages, in a folder of its own so that builds can run side by side.
mkdir -p build
server="$(mktemp -d build/prerender.XXXXXX)"
trap 'rm -rf "$server"' EXIT
npx vite build --ssr src/prerender.tsx --outDir "$server" --emptyOutDir --logLevel warn
node scripts/prerender.mjs "$server/prerender.js" "$out/index.html"
