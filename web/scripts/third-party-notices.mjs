#!/usr/bin/env node
// Writes the software notices list ("/third-party-notices.json") that the Legal
// dialog shows: the npm packages the page's script is built from, and the
// Debian packages whose shared libraries the program links or opens at run time.
//
//   node third-party-notices.mjs --page-modules build/test/src/app/page-modules.json \
//        --program path/to/executable [--program another] --out third-party-notices.json
//   node third-party-notices.mjs --check notices.json --program path/to/executable
//
// --check fails when the executable links a package the list does not name;
// the build runs it on the finished program, whose list came from a stand-in
// linked with the same libraries.
import { createHash } from "node:crypto";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, realpathSync, statSync, writeFileSync, mkdirSync } from "node:fs";
import { basename, dirname, join, sep } from "node:path";

export function textId(text) {
  return createHash("sha256").update(text, "utf8").digest("hex").slice(0, 12);
}

/** Identical texts are stored once; a record refers to them by id. */
class Texts {
  constructor() {
    this.byId = {};
  }
  add(text) {
    const id = textId(text);
    this.byId[id] ??= text;
    return id;
  }
}

function record({ name, version, license, repository, authors, notices, fromRepository, standardText, note }) {
  const r = { name, version: version ?? "", license, repository: repository ?? null };
  if (authors && authors.length > 0) r.authors = authors;
  r.notices = notices;
  if (fromRepository) r.fromRepository = true;
  if (standardText) r.standardText = true;
  if (note) r.note = note;
  return r;
}

// ---------------------------------------------------------------- page packages

/** The folder of the npm package a bundled module comes from, or null for the page's own code. */
export function packageDirOf(moduleId) {
  const path = moduleId.replace(/^\0/, "").replace(/\?.*$/, "");
  const marker = `${sep}node_modules${sep}`;
  const at = path.lastIndexOf(marker);
  if (at < 0) return null;
  const rest = path.slice(at + marker.length).split(sep);
  const depth = rest[0]?.startsWith("@") ? 2 : 1;
  if (rest.length <= depth) return null;
  return path.slice(0, at + marker.length) + rest.slice(0, depth).join(sep);
}

// Code the page build itself adds to the script, named by its virtual module.
const buildAdditions = [
  { pattern: /^\0vite\/(modulepreload-polyfill|preload-helper)/, package: "vite", what: "its module preload code" },
  { pattern: /^\0commonjsHelpers/, package: "vite", what: "its CommonJS interoperability helpers" },
];

function personText(person) {
  if (typeof person === "string") return person;
  if (person && typeof person.name === "string") return person.email ? `${person.name} <${person.email}>` : person.name;
  return null;
}

export function repositoryUrl(repository) {
  let url = typeof repository === "string" ? repository : repository?.url;
  if (typeof url !== "string" || url === "") return null;
  const short = /^(github|gitlab|bitbucket):(.+)$/.exec(url);
  if (short) return `https://${short[1]}.${short[1] === "bitbucket" ? "org" : "com"}/${short[2]}`;
  if (/^[\w.-]+\/[\w.-]+$/.test(url)) return `https://github.com/${url}`;
  url = url.replace(/^git\+/, "").replace(/^git:\/\//, "https://").replace(/^ssh:\/\/git@/, "https://");
  url = url.replace(/^git@([^:]+):/, "https://$1/").replace(/\.git$/, "");
  return url;
}

function licenseOf(pkg) {
  if (typeof pkg.license === "string") return pkg.license;
  if (pkg.license?.type) return pkg.license.type;
  if (Array.isArray(pkg.licenses)) return pkg.licenses.map((l) => l.type ?? l).join(" OR ");
  return "NOASSERTION";
}

const licenseFile = /^(licen[sc]e|copying|notice|copyright)([.\-_].*)?$/i;

function shippedLicenseFiles(dir) {
  const files = readdirSync(dir).filter((f) => licenseFile.test(f) && statSync(join(dir, f)).isFile());
  // Licence before notice, then by name, so the order is stable.
  const rank = (f) => (/^notice/i.test(f) ? 1 : 0);
  return files.sort((a, b) => rank(a) - rank(b) || a.localeCompare(b)).map((f) => join(dir, f));
}

// The standard texts Debian keeps, for a package that ships none.
const commonLicenses = "/usr/share/common-licenses";
const commonLicenseFiles = {
  "Apache-2.0": "Apache-2.0",
  "MPL-2.0": "MPL-2.0",
  "GPL-2.0-only": "GPL-2",
  "GPL-2.0-or-later": "GPL-2",
  "GPL-3.0-only": "GPL-3",
  "GPL-3.0-or-later": "GPL-3",
  "LGPL-2.1-only": "LGPL-2.1",
  "LGPL-2.1-or-later": "LGPL-2.1",
  "LGPL-3.0-only": "LGPL-3",
  "LGPL-3.0-or-later": "LGPL-3",
};

export function pagePackages(moduleIds, texts) {
  const dirs = new Map();
  const notes = new Map();
  for (const id of moduleIds) {
    const addition = buildAdditions.find((a) => a.pattern.test(id));
    if (addition) {
      notes.set(addition.package, [...(notes.get(addition.package) ?? []), addition.what]);
      continue;
    }
    const dir = packageDirOf(id);
    if (dir !== null) dirs.set(dir, true);
  }
  const records = [];
  const seen = new Set();
  const add = (dir, note) => {
    const pkg = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
    const key = `${pkg.name}@${pkg.version}`;
    if (seen.has(key)) return;
    seen.add(key);
    const license = licenseOf(pkg);
    const authors = [personText(pkg.author), ...(pkg.contributors ?? []).map(personText)].filter(Boolean);
    let notices = shippedLicenseFiles(dir).map((f) => texts.add(readFileSync(f, "utf8")));
    let standardText = false;
    if (notices.length === 0) {
      const standard = commonLicenseFiles[license];
      const text = standard
        ? readFileSync(join(commonLicenses, standard), "utf8")
        : `${pkg.name} ${pkg.version} is distributed under the ${license} license.\n`;
      notices = [texts.add(text)];
      standardText = Boolean(standard);
    }
    records.push(
      record({
        name: pkg.name,
        version: pkg.version,
        license,
        repository: repositoryUrl(pkg.repository),
        authors,
        notices,
        standardText,
        note,
      }),
    );
  };
  for (const dir of dirs.keys()) add(dir);
  for (const [name, whats] of notes) {
    const dir = require_resolve_package(name);
    const note = `Not a dependency of the page: the page build adds ${[...new Set(whats)].join(" and ")} to the script.`;
    if (dir !== null) add(dir, note);
  }
  return records.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

let nodeModulesRoot = null;
function require_resolve_package(name) {
  const dir = nodeModulesRoot === null ? null : join(nodeModulesRoot, "node_modules", name);
  return dir !== null && existsSync(join(dir, "package.json")) ? dir : null;
}

// ------------------------------------------------------------- program packages

/** The shared libraries an executable loads, with their resolved paths (the whole closure). */
export function linkedLibraries(executable) {
  const out = execFileSync("ldd", [executable], { encoding: "utf8" });
  const libraries = [];
  for (const line of out.split("\n")) {
    const m = /^\s*(\S+)\s+=>\s+(\/\S+)\s+\(/.exec(line) ?? /^\s*(\/\S+)\s+\(/.exec(line);
    if (m) libraries.push({ soname: basename(m[1]), path: m[2] ?? m[1] });
  }
  if (libraries.length === 0) throw new Error(`${executable}: ldd lists no shared libraries`);
  return libraries;
}

function pathCandidates(path) {
  const out = new Set([path]);
  try {
    out.add(realpathSync(path));
  } catch {
    // A library ldd names but that is gone is looked up by its name only.
  }
  for (const p of [...out]) {
    if (p.startsWith("/usr/")) out.add(p.slice(4));
    else out.add(`/usr${p}`);
  }
  return [...out];
}

/** Maps each library to the Debian package that owns it (libraries no package owns are left out). */
export function owningPackages(libraries) {
  const candidates = libraries.map((l) => pathCandidates(l.path));
  const all = [...new Set(candidates.flat())];
  const result = spawnSync("dpkg-query", ["-S", ...all], { encoding: "utf8" });
  const owner = new Map();
  for (const line of result.stdout.split("\n")) {
    const m = /^([^:,]+)(?::[\w-]+)?(?:, [^:]+)*: (\/.*)$/.exec(line);
    if (m) owner.set(m[2], m[1]);
  }
  const packages = new Map();
  libraries.forEach((library, i) => {
    const found = candidates[i].map((c) => owner.get(c)).find(Boolean);
    if (!found) return;
    const sonames = packages.get(found) ?? [];
    if (!sonames.includes(library.soname)) sonames.push(library.soname);
    packages.set(found, sonames);
  });
  return packages;
}

// Debian's short licence names that have a plain SPDX identifier.
const debianToSpdx = {
  expat: "MIT",
  mit: "MIT",
  "bsd-2-clause": "BSD-2-Clause",
  "bsd-3-clause": "BSD-3-Clause",
  "bsd-4-clause": "BSD-4-Clause",
  zlib: "Zlib",
  isc: "ISC",
  "apache-2.0": "Apache-2.0",
  "mpl-1.1": "MPL-1.1",
  "mpl-2.0": "MPL-2.0",
};

export function spdxOf(debianName) {
  const name = debianName.trim().replace(/\s+/g, "-");
  const lower = name.toLowerCase();
  if (debianToSpdx[lower]) return debianToSpdx[lower];
  const gnu = /^(a?gpl|lgpl)-?(\d(?:\.\d)?)(\+?)$/i.exec(name);
  if (gnu) {
    const version = gnu[2].includes(".") ? gnu[2] : `${gnu[2]}.0`;
    return `${gnu[1].toUpperCase()}-${version}-${gnu[3] ? "or-later" : "only"}`;
  }
  return name;
}

/** A licence expression from a machine-readable Debian copyright file, or from what it refers to. */
export function debianLicense(copyright) {
  const names = [];
  const addExpression = (value) => {
    const parts = value
      .split(/\s+(or|and)\s+/i)
      .map((piece, i) => (i % 2 === 1 ? piece.toUpperCase() : spdxOf(piece.replace(/,$/, ""))));
    const expression = parts.length > 1 ? `(${parts.join(" ")})` : parts[0];
    if (expression && !names.includes(expression)) names.push(expression);
  };
  if (/^Format:.*copyright-format/im.test(copyright)) {
    for (const paragraph of copyright.split(/\n\s*\n/)) {
      if (!/^Files:/im.test(paragraph)) continue;
      const m = /^License:[ \t]*(.+)$/im.exec(paragraph);
      if (m) addExpression(m[1].trim());
    }
  }
  if (names.length === 0) {
    for (const m of copyright.matchAll(/\/usr\/share\/common-licenses\/([\w.+-]+?)(?=[\s'".,;)]|$)/g)) {
      addExpression(m[1]);
    }
    if (/Permission is hereby granted, free of charge/i.test(copyright)) addExpression("MIT");
  }
  if (names.length === 0) return "NOASSERTION";
  return names.length === 1 ? names[0].replace(/^\((.*)\)$/, "$1") : names.join(" AND ");
}

function dpkgFields(packages) {
  const out = execFileSync(
    "dpkg-query",
    ["-W", "-f", "${Package}\t${Version}\t${Homepage}\n", ...packages],
    { encoding: "utf8" },
  );
  const fields = new Map();
  for (const line of out.trim().split("\n")) {
    const [name, version, homepage] = line.split("\t");
    if (!fields.has(name)) fields.set(name, { version, homepage: homepage || null });
  }
  return fields;
}

// The libraries the program opens itself when it first needs them, rather than having them
// linked: it starts without them and says what is missing when they cannot be opened.
const OPENED_AT_RUN_TIME = /^lib(avcodec|avutil|curl(-gnutls)?)\.so\.\d+$/;

function libraries(sonames) {
  return `${sonames.length > 1 ? "libraries" : "library"} ${sonames.join(", ")}`;
}

/** The sonames an executable or shared library names as needed (its NEEDED entries). */
function neededSonames(file) {
  const out = execFileSync("readelf", ["-d", "-W", file], { encoding: "utf8" });
  return [...out.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
}

/**
 * The libraries an executable loads only because a library it opens at run time needs them,
 * each with the opened library that needs it: they are loaded then too, not at start.
 * `libraries` is the executable's whole list (linkedLibraries).
 */
export function loadedWithOpened(executable, libraries, needed = neededSonames) {
  const paths = new Map(libraries.map((l) => [l.soname, l.path]));
  const reach = (roots) => {
    const seen = new Set();
    const queue = [...roots];
    while (queue.length > 0) {
      const soname = queue.shift();
      if (seen.has(soname) || !paths.has(soname)) continue;
      seen.add(soname);
      queue.push(...needed(paths.get(soname)));
    }
    return seen;
  };
  const direct = needed(executable);
  const linked = reach(direct.filter((soname) => !OPENED_AT_RUN_TIME.test(soname)));
  const withOpened = new Map();
  for (const opened of direct.filter((soname) => OPENED_AT_RUN_TIME.test(soname))) {
    for (const soname of reach([opened])) {
      if (!linked.has(soname) && !OPENED_AT_RUN_TIME.test(soname) && !withOpened.has(soname)) {
        withOpened.set(soname, opened);
      }
    }
  }
  return withOpened;
}

/**
 * How the program uses a package: the libraries it links, those it opens at run time, and
 * those loaded then because an opened library needs them (`withOpened`, from loadedWithOpened).
 */
export function programNote(sonames, withOpened = new Map()) {
  const opened = sonames.filter((soname) => OPENED_AT_RUN_TIME.test(soname));
  const loaded = sonames.filter((soname) => !OPENED_AT_RUN_TIME.test(soname) && withOpened.has(soname));
  const linked = sonames.filter((soname) => !OPENED_AT_RUN_TIME.test(soname) && !withOpened.has(soname));
  const parts = [];
  const subject = () => (parts.length > 0 ? "it" : "the program");
  if (linked.length > 0) parts.push(`the program links its shared ${libraries(linked)}`);
  if (opened.length > 0) parts.push(`${subject()} opens its shared ${libraries(opened)} at run time`);
  if (loaded.length > 0) {
    const by = [...new Set(loaded.map((soname) => withOpened.get(soname)))].join(", ");
    parts.push(`${subject()} loads its shared ${libraries(loaded)} at run time, with ${by}`);
  }
  return `Debian package; ${parts.join(" and ")}.`;
}

export function programPackages(executables, texts) {
  const packages = new Map();
  const withOpened = new Map();
  for (const executable of executables) {
    const libraries = linkedLibraries(executable);
    for (const [soname, opened] of loadedWithOpened(executable, libraries)) withOpened.set(soname, opened);
    for (const [name, sonames] of owningPackages(libraries)) {
      packages.set(name, [...new Set([...(packages.get(name) ?? []), ...sonames])]);
    }
  }
  const names = [...packages.keys()].sort();
  const fields = dpkgFields(names);
  return names.map((name) => {
    const sonames = packages.get(name);
    const copyrightPath = `/usr/share/doc/${name}/copyright`;
    const copyright = existsSync(copyrightPath) ? readFileSync(copyrightPath, "utf8") : null;
    const notices = [];
    let license = "NOASSERTION";
    let repository = fields.get(name)?.homepage ?? null;
    if (copyright !== null) {
      notices.push(texts.add(copyright));
      license = debianLicense(copyright);
      const source = /^Source:[ \t]*(https?:\/\/\S+)/im.exec(copyright);
      if (source) repository = source[1];
      // The full texts that the copyright file only refers to.
      const referred = new Set(
        [...copyright.matchAll(/\/usr\/share\/common-licenses\/([\w.+-]+?)(?=[\s'".,;)]|$)/g)].map((m) => m[1]),
      );
      for (const file of referred) {
        const path = join(commonLicenses, file);
        if (existsSync(path) && statSync(path).isFile()) notices.push(texts.add(readFileSync(path, "utf8")));
      }
    } else {
      notices.push(texts.add(`The Debian package ${name} installs no copyright file.\n`));
    }
    return record({
      name,
      version: fields.get(name)?.version ?? "",
      license,
      repository,
      notices,
      note: programNote(sonames, withOpened),
    });
  });
}

// ---------------------------------------------------------------- command line

function parseArgs(argv) {
  const args = { programs: [] };
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    if (flag === "--page-modules") args.pageModules = value;
    else if (flag === "--program") args.programs.push(value);
    else if (flag === "--out") args.out = value;
    else if (flag === "--check") args.check = value;
    else throw new Error(`unknown option ${flag}`);
  }
  return args;
}

export function buildNotices({ pageModules, programs }) {
  const texts = new Texts();
  let web = [];
  if (pageModules) {
    const list = JSON.parse(readFileSync(pageModules, "utf8"));
    nodeModulesRoot = list.root;
    web = pagePackages(list.modules, texts);
  }
  const appPackages = programPackages(programs, texts);
  return { web, appPackages, texts: texts.byId };
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  if (args.check) {
    const notices = JSON.parse(readFileSync(args.check, "utf8"));
    const listed = new Set(notices.appPackages.map((p) => p.name));
    const missing = [];
    for (const program of args.programs) {
      for (const name of owningPackages(linkedLibraries(program)).keys()) if (!listed.has(name)) missing.push(name);
    }
    if (missing.length > 0) {
      console.error(`${args.check} does not name these linked packages: ${[...new Set(missing)].join(", ")}`);
      process.exit(1);
    }
    return;
  }
  if (!args.out || !args.pageModules) throw new Error("--page-modules and --out are required");
  const text = JSON.stringify(buildNotices(args));
  // An unchanged list keeps its time stamp, so the build does not embed it and relink again.
  if (existsSync(args.out) && readFileSync(args.out, "utf8") === text) return;
  mkdirSync(dirname(args.out), { recursive: true });
  writeFileSync(args.out, text);
}

if (process.argv[1] && realpathSync(process.argv[1]) === realpathSync(new URL(import.meta.url).pathname)) {
  main();
}
