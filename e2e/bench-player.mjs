// The player while the processors are busy, as a reviewer meets it during a scan: the
// release test build driven by WebKitWebDriver under Xvfb, a ProRes movie made by ffmpeg,
// and busy loops on every side. A benchmark, not a test: it prints what it saw and checks
// nothing.
//
//   cmake --build build/release --target morbakuvet-qc-automation
//   xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" node e2e/bench-player.mjs \
//       --binary build/release/src/app/morbakuvet-qc-automation --work build/bench-player \
//       [--cycles 40] [--busy 20]
//
// Each cycle seeks the player's element to a new place, waits for it to arrive, plays and
// waits for the picture to move on 1.2 s (at most 20 s): the time it took, and whether the
// page had to restart a stalled element on the way (a pause it did not ask for). Also says
// whether the web view kept a copy of the movie in a file of its own (/var/tmp/WebKit-Media-*).

import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readdirSync, readlinkSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { lavfi, makeFixtures, PRORES_HQ } from "./fixtures.mjs";
import { openWithDialog } from "./page.mjs";
import { Program } from "./program.mjs";

const { values } = parseArgs({
  options: {
    binary: { type: "string" },
    work: { type: "string" },
    cycles: { type: "string", default: "40" },
    busy: { type: "string", default: "20" },
  },
});
if (!values.binary || !values.work) {
  console.error("usage: node e2e/bench-player.mjs --binary PATH --work DIR [--cycles N] [--busy N]");
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error("no X display: run under xvfb-run -a");
  process.exit(2);
}

// The window test's hardest movie, longer: 720p ProRes 422 HQ with its index at the end.
const MOVIES = {
  prores: {
    file: "Player ProRes.mov",
    args: [
      ...lavfi("testsrc2=s=1280x720:r=24:d=30"),
      ...lavfi("sine=frequency=440:sample_rate=48000:duration=30"),
      ...PRORES_HQ, "-c:a", "pcm_s24le", "-ac", "2", "-shortest",
    ],
  },
};

const work = resolve(values.work);
const shared = join(work, "shared");
mkdirSync(shared, { recursive: true });
const movies = makeFixtures(join(work, "fixtures"), MOVIES);

/** Files under /var/tmp named WebKit-Media-* that the program's processes hold open, with their sizes. */
function webKitMediaFiles(pid) {
  // The web view's processes may sit below a sandbox helper: every descendant counts.
  const table = execFileSync("ps", ["-e", "-o", "pid=,ppid="], { encoding: "utf8" })
    .trim()
    .split("\n")
    .map((line) => line.trim().split(/\s+/));
  const pids = [String(pid)];
  for (let i = 0; i < pids.length; i++) {
    for (const [child, parent] of table) if (parent === pids[i]) pids.push(child);
  }
  const held = [];
  for (const p of pids) {
    let fds = [];
    try {
      fds = readdirSync(`/proc/${p}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        const target = readlinkSync(`/proc/${p}/fd/${fd}`);
        if (target.includes("WebKit-Media-")) held.push({ target, bytes: statSync(`/proc/${p}/fd/${fd}`).size });
      } catch {
        // Closed meanwhile.
      }
    }
  }
  return held;
}

const busy = [];
for (let i = 0; i < Number(values.busy); i++) busy.push(spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
const stopBusy = () => busy.forEach((b) => b.kill());
process.on("exit", stopBusy);

const p = await Program.start({ binary: values.binary, dir: join(work, "program"), shared });
try {
  const d = p.driver;
  await openWithDialog(d, movies.prores);
  await d.waitFor("the player's metadata", async () => d.execute(`return (document.querySelector("video")?.readyState ?? 0) >= 1;`), 30_000);
  // Pauses the page did not ask for are the stall restarts.
  await d.execute(`
    const v = document.querySelector("video");
    window.__player = { asked: 0, pauses: 0 };
    v.addEventListener("pause", () => { window.__player.pauses += 1; });`);
  const cycles = Number(values.cycles);
  const results = [];
  let copy = [];
  for (let i = 0; i < cycles; i++) {
    const target = 1 + ((i * 7.3) % 26);
    const r = await d.executeAsync(
      `const [target, done] = arguments;
       const v = document.querySelector("video");
       const s = window.__player;
       const t0 = performance.now();
       const pausesBefore = s.pauses;
       v.addEventListener("seeked", () => {
         const seeked = performance.now() - t0;
         v.play().catch(() => {});
         const started = performance.now();
         const watch = () => {
           const moved = v.currentTime >= target + 1.2;
           const late = performance.now() - started > 20000;
           if (moved || late) {
             const restarts = s.pauses - pausesBefore;
             v.pause();
             done({ seeked, played: performance.now() - started, moved, restarts, at: v.currentTime });
             return;
           }
           setTimeout(watch, 20);
         };
         watch();
       }, { once: true });
       v.currentTime = target;`,
      [target],
    );
    results.push(r);
    if (i === 0) copy = webKitMediaFiles(p.pid);
    console.log(`cycle ${i + 1}: seek to ${target.toFixed(1)} s ${r.seeked.toFixed(0)} ms, ` +
      `${r.moved ? "moved 1.2 s" : "DID NOT MOVE"} in ${r.played.toFixed(0)} ms (at ${r.at.toFixed(2)} s), restarts ${r.restarts}`);
  }
  const later = webKitMediaFiles(p.pid);
  const played = results.map((r) => r.played).sort((a, b) => a - b);
  const moved = results.filter((r) => r.moved).length;
  const restarted = results.filter((r) => r.restarts > 0).length;
  console.log(`\n${moved} of ${cycles} cycles moved on 1.2 s within 20 s under ${busy.length} busy loops; ` +
    `${restarted} needed a restart of the stalled element`);
  console.log(`play → moved 1.2 s: median ${played[played.length >> 1].toFixed(0)} ms, ` +
    `90th ${played[Math.floor(played.length * 0.9)].toFixed(0)} ms, longest ${played.at(-1).toFixed(0)} ms`);
  console.log(`movie ${statSync(movies.prores).size} bytes; web view's own copies after the first cycle: ` +
    `${JSON.stringify(copy)}, at the end: ${JSON.stringify(later)}`);
} finally {
  await p.end();
  stopBusy();
}
