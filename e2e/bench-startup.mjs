// Start-up as a user sees it: from starting a program to the first frame on the screen after
// which nothing changes any more (for the program: its page with "Open movie…" enabled), read
// off a 60-frames-a-second grab of the X screen. The program's runs alternate with a bare
// WebKitGTK window of the same size showing a one-button page (bench/startup/), and with a
// second build of the program when one is given; then the first open's File details
// (e2e/bench-page.mjs --only details). A benchmark, not a test: it prints medians and ranges
// and checks nothing.
//
//   cmake --build build/release --target morbakuvet-qc morbakuvet-qc-automation
//   xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" node e2e/bench-startup.mjs \
//       --program build/release/src/app/morbakuvet-qc --work build/bench-startup [--runs 8]
//       [--other OTHER-BUILD/src/app/morbakuvet-qc] [--automation build/release/src/app/morbakuvet-qc-automation]
//
// Each subject keeps its home from run to run, as a user's does, after one start that is not
// counted; with --cold every run starts with a fresh home (no web view cache), as the very
// first start does. GStreamer's plugin registry, which a user's machine already has, is made
// by the uncounted starts and shared.

import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";

const here = dirname(fileURLToPath(import.meta.url));
const { values } = parseArgs({
  options: {
    program: { type: "string" },
    other: { type: "string" },
    automation: { type: "string" },
    work: { type: "string" },
    runs: { type: "string", default: "8" },
    settle: { type: "string", default: "3500" },
    cold: { type: "boolean", default: false },
    verbose: { type: "boolean", default: false },
  },
});
if (!values.program || !values.work || !process.env.DISPLAY) {
  console.error("usage (under Xvfb): node e2e/bench-startup.mjs --program PATH --work DIR [--runs N] [--other PATH] [--automation PATH]");
  process.exit(2);
}
const RUNS = Number(values.runs);
const SETTLE_MS = Number(values.settle);
const work = resolve(values.work);
mkdirSync(work, { recursive: true });

// The bare web view, built here from its source.
const bare = join(work, "bare-webview");
const flags = execFileSync("pkg-config", ["--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"], { encoding: "utf8" });
execFileSync("cc", ["-O2", "-o", bare, join(here, "../bench/startup/bare-webview.c"), ...flags.trim().split(/\s+/)]);
const onePage = `file://${resolve(here, "../bench/startup/one-button.html")}`;

const screen = /Width: (\d+)[\s\S]*Height: (\d+)/.exec(execFileSync("xwininfo", ["-root"], { encoding: "utf8" }));
const SCREEN = `${screen[1]}x${screen[2]}`;

function environment(dir) {
  const home = join(dir, "home");
  if (values.cold) rmSync(home, { recursive: true, force: true });
  mkdirSync(home, { recursive: true });
  return {
    DISPLAY: process.env.DISPLAY,
    XAUTHORITY: process.env.XAUTHORITY ?? "",
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: home,
    // GStreamer's plugin registry is a cache the user's machine already has.
    GST_REGISTRY: join(work, "gst-registry.bin"),
    PATH: "/usr/local/bin:/usr/bin:/bin",
    LANG: "en_US.UTF-8",
    NO_AT_BRIDGE: "1",
  };
}

/** Grabs the screen until stopped; answers the frames' wall-clock times (ms) and checksums. */
function grabScreen() {
  const ffmpeg = spawn("ffmpeg", [
    "-hide_banner", "-nostats", "-f", "x11grab", "-draw_mouse", "0", "-framerate", "60",
    "-use_wallclock_as_timestamps", "1", "-video_size", SCREEN, "-i", process.env.DISPLAY,
    "-copyts", "-vf", "showinfo", "-f", "null", "-",
  ], { stdio: ["pipe", "ignore", "pipe"] });
  const frames = [];
  let rest = "";
  ffmpeg.stderr.setEncoding("utf8");
  ffmpeg.stderr.on("data", (chunk) => {
    rest += chunk;
    const lines = rest.split("\n");
    rest = lines.pop();
    for (const line of lines) {
      // pts: wall-clock microseconds (pts_time is printed too coarsely).
      const m = / pts:\s*(\d+) .*?checksum:([0-9A-F]+)/.exec(line);
      if (m) frames.push({ at: Number(m[1]) / 1000, sum: m[2] });
    }
  });
  const ended = new Promise((done) => ffmpeg.on("exit", done));
  return {
    frames,
    async stop() {
      ffmpeg.stdin.end("q");
      await ended;
      return frames;
    },
  };
}

/** Starts `argv` under a screen grab; answers ms from the start to the last change on the screen. */
async function startUp(argv, dir) {
  const grab = grabScreen();
  while (grab.frames.length < 10) await sleep(10);
  const blank = grab.frames.at(-1).sum;
  const started = Date.now();
  const child = spawn(argv[0], argv.slice(1), { env: environment(dir), stdio: "ignore" });
  await sleep(SETTLE_MS);
  const frames = await grab.stop();
  child.kill("SIGTERM");
  await new Promise((done) => (child.exitCode !== null ? done() : child.on("exit", done)));
  if (values.verbose) {
    const changes = frames.filter((f, i) => i === 0 || f.sum !== frames[i - 1].sum).map((f) => Math.round(f.at - started));
    console.log(`  screen changes at (ms): ${changes.join(", ")}`);
  }
  const final = frames.at(-1).sum;
  if (final === blank) return null; // nothing was ever shown
  let settled = frames.length - 1;
  while (settled > 0 && frames[settled - 1].sum === final) settled -= 1;
  // A screen that changed in the last half second had not settled: the run says nothing.
  if (frames.at(-1).at - frames[settled].at < 500) return null;
  return Math.round(frames[settled].at - started);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const figure = (xs) => (xs.length === 0 ? "no run settled" : `median ${Math.round(median(xs))} ms [${Math.min(...xs)}–${Math.max(...xs)}] of ${xs.length}`);

const subjects = [
  { name: `program (${values.program})`, argv: [resolve(values.program)], times: [] },
  { name: "bare web view, one-button page", argv: [bare, onePage], times: [] },
];
if (values.other) subjects.push({ name: `other build (${values.other})`, argv: [resolve(values.other)], times: [] });

const home = (subject) => join(work, `${basename(subject.argv[0])}-${subjects.indexOf(subject)}`);
for (const subject of subjects) rmSync(home(subject), { recursive: true, force: true });
// One start each that is not counted: it fills the homes' caches and GStreamer's registry.
for (const subject of subjects) await startUp(subject.argv, home(subject));
for (let run = 0; run < RUNS; run += 1) {
  for (const subject of subjects) {
    const ms = await startUp(subject.argv, home(subject));
    if (ms !== null) subject.times.push(ms);
    process.stdout.write(`run ${run + 1}, ${subject.name}: ${ms ?? "did not settle"}\n`);
  }
}
console.log("\nStart → screen settled (program: \"Open movie…\" enabled):");
for (const subject of subjects) console.log(`  ${subject.name}: ${figure(subject.times)}`);
const ratio = median(subjects[0].times) / median(subjects[1].times);
console.log(`  program / bare web view (medians): ${ratio.toFixed(2)}×`);

if (values.automation) {
  console.log("\nFirst open, from e2e/bench-page.mjs --only details:");
  execFileSync(process.execPath, [
    join(here, "bench-page.mjs"), "--binary", resolve(values.automation), "--work", join(work, "page"),
    "--runs", String(Math.max(3, Math.min(RUNS, 5))), "--only", "details",
  ], { stdio: "inherit" });
}
