import { defineConfig } from "vitest/config";

// JSX goes through esbuild's automatic runtime; the page needs no Vite React
// plugin (no fast refresh), which keeps the toolchain to vite and vitest alone.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  build: { outDir: "dist", emptyOutDir: true },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
