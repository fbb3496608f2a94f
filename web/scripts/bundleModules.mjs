// Vite plugin: records which modules end up in the page's script, so that the
// software notices list names exactly the packages the page is built from.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";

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
      // The program's build (src/app/build-page.sh) names the file, in its build folder, outside
      // the page's files so it is never embedded; any other build records nothing.
      if (!process.env.QC_PAGE_MODULES) return;
      const file = resolve(root, process.env.QC_PAGE_MODULES);
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, JSON.stringify({ root, modules: [...modules].sort() }, null, 2) + "\n");
    },
  };
}
