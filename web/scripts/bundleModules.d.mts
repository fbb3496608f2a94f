import type { Plugin } from "vite";

export const PAGE_MODULES_FILE: string;
export function bundleModules(): Plugin;
