import type { Plugin } from "vite";

export function bundleModules(): Plugin;
