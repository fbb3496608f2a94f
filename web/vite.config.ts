import { defineConfig } from "vitest/config";
import { bundleModules } from "./scripts/bundleModules.mjs";

// JSX goes through esbuild's automatic runtime; the page needs no Vite React
// plugin (no fast refresh), which keeps the toolchain to vite and vitest alone.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  plugins: [bundleModules()],
  build: { outDir: "dist", emptyOutDir: true },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
