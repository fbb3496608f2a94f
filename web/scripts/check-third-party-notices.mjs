#!/usr/bin/env node
// Checks a written software notices list against the build it came from:
//   node check-third-party-notices.mjs NOTICES.json PAGE-MODULES.json [PROGRAM...]
// The file's shape and key order, text ids that are SHA-256 prefixes of their
// texts, a page list equal to the npm packages in the bundle, and a program list
// that names the libraries every given executable loads.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { linkedLibraries, owningPackages } from "./third-party-notices.mjs";

const [noticesPath, modulesPath, ...programs] = process.argv.slice(2);
assert.ok(noticesPath && modulesPath, "usage: check-third-party-notices.mjs NOTICES PAGE-MODULES [PROGRAM...]");

const notices = JSON.parse(readFileSync(noticesPath, "utf8"));
assert.deepEqual(Object.keys(notices), ["web", "appPackages", "texts"]);

const recordKeys = ["name", "version", "license", "repository", "authors", "notices", "fromRepository", "standardText", "note"];
const referenced = new Set();
for (const list of [notices.web, notices.appPackages]) {
  const seen = new Set();
  for (const pkg of list) {
    const keys = Object.keys(pkg);
    assert.deepEqual(keys, recordKeys.filter((k) => keys.includes(k)), `${pkg.name}: keys out of order`);
    for (const k of ["name", "version", "license"]) assert.equal(typeof pkg[k], "string", `${pkg.name}: ${k}`);
    assert.ok(pkg.repository === null || typeof pkg.repository === "string");
    assert.ok(pkg.notices.length > 0, `${pkg.name} has no notice`);
    for (const id of pkg.notices) {
      assert.equal(typeof notices.texts[id], "string", `${pkg.name}: text ${id} is missing`);
      referenced.add(id);
    }
    const key = `${pkg.name}@${pkg.version}`;
    assert.ok(!seen.has(key), `${key} is listed twice`);
    seen.add(key);
  }
}
const texts = Object.entries(notices.texts);
for (const [id, text] of texts) {
  assert.equal(createHash("sha256").update(text, "utf8").digest("hex").slice(0, 12), id);
  assert.ok(referenced.has(id), `text ${id} belongs to no package`);
}
assert.equal(new Set(texts.map(([, text]) => text)).size, texts.length, "a text is stored twice");

// The page list: every npm package a bundled module comes from, and Vite for the code it adds itself.
const { modules } = JSON.parse(readFileSync(modulesPath, "utf8"));
const bundled = new Set();
for (const id of modules) {
  const m = /node_modules\/((?:@[^/]+\/)?[^/?]+)\//.exec(id);
  if (m) bundled.add(m[1]);
  else if (id.startsWith("\0vite/")) bundled.add("vite");
}
const webNames = notices.web.map((p) => p.name);
assert.deepEqual(webNames, [...bundled].sort(), "the page list differs from the bundle's packages");

// The program list: the media, loudness, decoder and web-view libraries, and everything each program loads.
const appNames = notices.appPackages.map((p) => p.name);
const expected = [/^libavcodec\d/, /^libebur128-/, /^libfaad\d/, /^libwebkit2gtk-4\.1-/, /^libgtk-3-/, /^libsoup-3\.0-/];
if (programs.length > 0) {
  for (const pattern of expected) assert.ok(appNames.some((n) => pattern.test(n)), `no package matches ${pattern}`);
}
for (const program of programs) {
  for (const name of owningPackages(linkedLibraries(program)).keys()) {
    assert.ok(appNames.includes(name), `${program} loads ${name}, which the list does not name`);
  }
}
for (const pkg of notices.appPackages.filter((p) => /^lib(avcodec|ebur128|faad|webkit2gtk)/.test(p.name))) {
  assert.ok(pkg.notices.length > 0 && notices.texts[pkg.notices[0]].length > 200, `${pkg.name}: copyright text`);
}
console.log(
  `${noticesPath}: ${notices.web.length} page packages (${webNames.join(", ")}), ` +
    `${notices.appPackages.length} program packages, ${texts.length} texts`,
);
