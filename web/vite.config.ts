import { defineConfig } from "vitest/config";
import { bundleModules } from "./scripts/bundleModules.mjs";

// JSX goes through esbuild's automatic runtime; the page needs no Vite React
// plugin (no fast refresh), which keeps the toolchain to vite and vitest alone.
// bundleModules records the packages in the script for the software notices list.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  plugins: [bundleModules()],
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    // Pure logic runs in node; component tests ask for jsdom in their first line.
    environment: "node",
    setupFiles: ["src/test/setup.ts"],
  },
});
