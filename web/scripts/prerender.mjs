// Puts the empty page's markup, rendered by the build, into the built index.html, and has the
// page's script started by /start.js once the page has shown, so a start paints the page
// without waiting for the script to load and run.
//
//   node prerender.mjs SERVER-BUILD/prerender.js DIST/index.html
import { readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

/** The built index.html with `markup` in its root and its module script started by /start.js. */
export function withPrerenderedPage(html, markup) {
  const root = '<div id="root"></div>';
  const module = /<script type="module" crossorigin src="([^"]+)"><\/script>/.exec(html);
  if (!html.includes(root) || module === null) {
    throw new Error("index.html has no empty root or no module script to start");
  }
  // Replaced through functions: a replacement string would read "$&" and the like in the markup.
  return html
    .replace(module[0], () => `<script src="/start.js" data-page-script="${module[1]}" defer></script>`)
    .replace(root, () => `<div id="root">${markup}</div>`);
}

if (process.argv[1] !== undefined && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const [bundle, indexPath] = process.argv.slice(2);
  if (!bundle || !indexPath) {
    console.error("usage: node prerender.mjs SERVER-BUILD/prerender.js DIST/index.html");
    process.exit(2);
  }
  const { renderEmptyPage } = await import(pathToFileURL(resolve(bundle)).href);
  const html = readFileSync(indexPath, "utf8");
  writeFileSync(indexPath, withPrerenderedPage(html, renderEmptyPage()));
}
