// Vite plugin: records which modules end up in the page's script, so that the
// software notices list names exactly the packages the page is built from.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";

/**
 * Where the list is written, relative to the page folder; outside dist, so it is never embedded.
 * The program's build writes it into its own build folder instead, named by QC_PAGE_MODULES.
 */
export const PAGE_MODULES_FILE = "build/page-modules.json";

export function bundleModules() {
  let root = process.cwd();
  let serverBuild = false;
  return {
    name: "qc-bundle-modules",
    apply: "build",
    configResolved(config) {
      root = config.root;
      // The build-time render of the empty page is not part of the page's script.
      serverBuild = Boolean(config.build.ssr);
    },
    generateBundle(_options, bundle) {
      if (serverBuild) return;
      const modules = new Set();
      for (const output of Object.values(bundle)) {
        if (output.type !== "chunk") continue;
        for (const [id, info] of Object.entries(output.modules)) {
          // Modules tree-shaken to nothing contribute no code.
          if (info.renderedLength > 0) modules.add(id);
        }
      }
      const file = resolve(root, process.env.QC_PAGE_MODULES || PAGE_MODULES_FILE);
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, JSON.stringify({ root, modules: [...modules].sort() }, null, 2) + "\n");
    },
  };
}
