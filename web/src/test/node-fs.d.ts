// The one call of Node's file module that tests make to read the page's own source files
// (the page itself is typed without Node's declarations).
declare module "node:fs" {
  export function readFileSync(path: URL | string, encoding: "utf8"): string;
}
