// Builds the look-at harness on its own: `npx vite build -c dev/vite.config.ts`.
import { defineConfig } from "vite";

export default defineConfig({
  root: __dirname,
  base: "./",
  esbuild: { jsx: "automatic" },
  build: { outDir: process.env.HARNESS_OUT ?? "dist", emptyOutDir: true, rollupOptions: { input: `${__dirname}/harness.html` } },
});
