#!/bin/sh
# Builds the page into the given folder for embedding, and writes the list of
# modules in its script (for the software notices list) to the given file:
# installs the page's npm packages when the lock file is newer than them, runs
# the Vite build, then renders the empty page into the built index.html.
# Nothing is written into the page's source folder but its npm packages.
set -eu
web="$(cd "$1" && pwd)"
out="$2"
modules="$3"
cd "$web"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
    npm ci --no-audit --no-fund
    touch node_modules
fi
QC_PAGE_MODULES="$modules" npx vite build --outDir "$out" --emptyOutDir --logLevel warn
# The render runs in Node from a server build of the page, made beside the page in the build
# folder; that build imports the page's packages, which Node finds through the node_modules
# link above it.
render="$out.prerender"
rm -rf "$render"
mkdir -p "$render"
trap 'rm -rf "$render"' EXIT
ln -s "$web/node_modules" "$render/node_modules"
npx vite build --ssr src/prerender.tsx --outDir "$render/server" --emptyOutDir --logLevel warn
node scripts/prerender.mjs "$render/server/prerender.js" "$out/index.html"
