// How smooth the page stays in the real program: the release test build driven by
// WebKitWebDriver under Xvfb, with movies made by ffmpeg at run time. A benchmark, not a test:
// it prints medians (and the range) of several runs and checks nothing.
//
//   cmake --build build/release --target morbakuvet-qc-automation
//   xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" node e2e/bench-page.mjs \
//       --binary build/release/src/app/morbakuvet-qc-automation --work build/bench-page [--runs 5]
//       [--only findings,details]
//
// Findings (600 and 5,000 one-frame blacks): scan answer → every row of the list in the
// page and painted; the longest gap between animation frames while the results draw and while
// the list is scrolled from top to bottom a box height per frame; click → the next frame
// painted when selecting the first, middle and last row and when marking one "Needs fix".
// Details: dialog answer → File details painted, on the first open of a fresh program and on
// a second open, for a ProRes and an H.264 movie with a playable picture.

import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";
import { lavfi, makeFixtures, PRORES_HQ } from "./fixtures.mjs";
import { expect, openWithDialog, press, waitForScanEnd } from "./page.mjs";
import { Program } from "./program.mjs";

const { values } = parseArgs({
  options: {
    binary: { type: "string" },
    work: { type: "string" },
    runs: { type: "string", default: "5" },
    only: { type: "string", default: "findings,details" },
  },
});
if (!values.binary || !values.work) {
  console.error("usage: node e2e/bench-page.mjs --binary PATH --work DIR [--runs N] [--only findings,details]");
  process.exit(2);
}
const RUNS = Number(values.runs);
const only = new Set(values.only.split(","));

// Small pictures keep the scans short; what is measured is the page, not the scan. A black
// frame every third frame stays one finding each: its neighbours differ from each other, so
// neither is a possible glitch.
const SMALL_H264 = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"];
const MOVIES = {
  blacks600: {
    file: "Ten minutes, 600 blacks.mp4",
    args: [
      ...lavfi("testsrc2=s=192x108:r=25:d=600"),
      ...lavfi("sine=frequency=440:sample_rate=48000:duration=600"),
      "-vf", "drawbox=c=black:t=fill:enable='eq(mod(n,25),12)'", ...SMALL_H264, "-c:a", "aac", "-shortest",
    ],
    findings: 600,
  },
  blacks5000: {
    file: "Ten minutes, 5000 blacks.mp4",
    args: [
      ...lavfi("testsrc2=s=192x108:r=25:d=600"),
      ...lavfi("sine=frequency=440:sample_rate=48000:duration=600"),
      "-vf", "drawbox=c=black:t=fill:enable='eq(mod(n,3),1)'", ...SMALL_H264, "-c:a", "aac", "-shortest",
    ],
    findings: 5000,
  },
  prores: {
    file: "Details ProRes.mov",
    args: [
      ...lavfi("testsrc2=s=1920x1080:r=25:d=10"),
      ...lavfi("sine=frequency=440:sample_rate=48000:duration=10"),
      ...PRORES_HQ, "-c:a", "pcm_s24le", "-ac", "2", "-shortest",
    ],
  },
  h264: {
    file: "Details H.264.mp4",
    args: [
      ...lavfi("testsrc2=s=1920x1080:r=25:d=10"),
      ...lavfi("sine=frequency=440:sample_rate=48000:duration=10"),
      "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
    ],
  },
};

// Installed once per program: the time each command's answer reaches the page (the shell's
// transport parses every reply with JSON.parse) and a recorder of animation frames.
const INSTRUMENT = `
  if (window.__bench) return;
  const bench = (window.__bench = { answers: [], frames: [], recording: false });
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    if (typeof text === "string" && text.startsWith('{"ok":')) {
      const kind = text.includes('"report":') ? "scan" : text.includes('"playbackKey":') ? "open" : "other";
      bench.answers.push({ kind, at: performance.now() });
    }
    return parse.call(JSON, text, reviver);
  };
  bench.record = () => {
    bench.frames = [];
    bench.recording = true;
    const tick = () => {
      if (!bench.recording) return;
      bench.frames.push(performance.now());
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  };
  bench.stop = () => { bench.recording = false; };
  /** The longest gap between recorded frames that ends after \`from\` and starts before \`to\`. */
  bench.longestGap = (from, to) => {
    let longest = 0;
    const f = bench.frames;
    for (let i = 1; i < f.length; i++) {
      if (f[i] >= from && f[i - 1] <= to) longest = Math.max(longest, f[i] - f[i - 1]);
    }
    return longest;
  };
  /** When (ms after \`from\`) the longest gap in [from, to] began. */
  bench.longestGapAt = (from, to) => {
    let longest = 0;
    let at = null;
    const f = bench.frames;
    for (let i = 1; i < f.length; i++) {
      if (f[i] >= from && f[i - 1] <= to && f[i] - f[i - 1] > longest) {
        longest = f[i] - f[i - 1];
        at = f[i - 1] - from;
      }
    }
    return at;
  };
  bench.lastAnswer = (kind) => bench.answers.filter((a) => a.kind === kind).at(-1)?.at ?? null;`;

const install = (d) => d.execute(INSTRUMENT);
const twoFrames = (d) =>
  d.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");

/**
 * Clicks the element the script finds (after bringing it into view) and answers the time in
 * ms from the click to the next animation frame and to the end of that frame's work (a task
 * queued in the frame runs once it is laid out and painted).
 */
async function clickToFrame(d, find, args = []) {
  await d.execute(`const e = (${find})(...arguments); e.scrollIntoView({ block: "center" });`, args);
  await twoFrames(d);
  await sleep(200);
  return d.executeAsync(
    `const done = arguments[arguments.length - 1];
     const e = (${find})(...[...arguments].slice(0, -1));
     const t0 = performance.now();
     e.click();
     requestAnimationFrame(() => {
       const frame = performance.now() - t0;
       setTimeout(() => done({ frame, painted: performance.now() - t0 }));
     });`,
    args,
  );
}

const ROW = `(n) => document.querySelectorAll('ol[aria-label="Video findings"] .finding-row')[n]`;
const NEEDS_FIX = `() => document.querySelector('.selected-finding input[value="needsFix"]')`;

async function findingsRun(ctx, movie, expected) {
  const p = await ctx.start();
  try {
    const d = p.driver;
    if (!ctx.engineShown) {
      ctx.engineShown = true;
      const engine = await d.execute(`return {
        agent: navigator.userAgent,
        contentVisibility: CSS.supports("content-visibility", "auto"),
        containIntrinsicSize: CSS.supports("contain-intrinsic-size", "auto 32px"),
      };`);
      console.log(`web view: ${JSON.stringify(engine)}`);
    }
    await openWithDialog(d, movie);
    await install(d);
    // Watches for every row once the scan has answered; a task queued in that frame runs
    // once it is painted.
    await d.execute(
      `const expected = arguments[0];
       const bench = window.__bench;
       bench.rows = null;
       bench.record();
       const watch = () => {
         const answer = bench.lastAnswer("scan");
         const rows = document.querySelectorAll('ol[aria-label="Video findings"] .finding-row').length;
         if (answer !== null && rows >= expected) {
           const seen = performance.now();
           setTimeout(() => { bench.rows = { answer, seen, painted: performance.now(), count: rows }; });
           return;
         }
         requestAnimationFrame(watch);
       };
       requestAnimationFrame(watch);`,
      [expected],
    );
    await press(d, "Scan movie");
    await waitForScanEnd(d, 300_000);
    const rows = await d.waitFor("every row", async () => d.execute("return window.__bench.rows;"), 60_000);
    await sleep(500);
    const [drawing, drawingAt] = await d.execute(
      `const b = window.__bench; b.stop(); const now = performance.now();
       return [b.longestGap(arguments[0], now), b.longestGapAt(arguments[0], now)];`,
      [rows.answer],
    );

    // The floor on this machine: frames that change one word's colour and nothing else.
    const floor = await d.executeAsync(`
      const done = arguments[0];
      const label = document.querySelector(".time-labels span");
      const gaps = [];
      let last = null;
      let n = 0;
      const step = () => {
        const now = performance.now();
        if (last !== null) gaps.push(now - last);
        last = now;
        if (++n > 120) {
          label.style.color = "";
          gaps.sort((a, b) => a - b);
          done({ median: gaps[gaps.length >> 1], longest: gaps.at(-1) });
          return;
        }
        label.style.color = n % 2 ? "#fff" : "";
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);`);

    // Top to bottom, a box height per animation frame; polled, as it may outlast a script's time.
    await d.execute(`
      const list = document.querySelector('ol[aria-label="Video findings"]');
      list.scrollIntoView({ block: "center" });
      list.scrollTop = 0;
      const b = window.__bench;
      b.scrolled = null;
      requestAnimationFrame(() => requestAnimationFrame(() => {
        b.record();
        const start = performance.now();
        let frames = 0;
        const step = () => {
          frames += 1;
          if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1 || frames > 20000) {
            requestAnimationFrame(() => requestAnimationFrame(() => {
              b.stop();
              b.scrolled = { gap: b.longestGap(start, performance.now()), frames, ms: performance.now() - start };
            }));
            return;
          }
          list.scrollTop += list.clientHeight;
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }));`);
    const scrolling = await d.waitFor("the list scrolled", async () => d.execute("return window.__bench.scrolled;"), 600_000, 250);

    const last = rows.count - 1;
    const select = {};
    for (const [label, index] of [["first", 0], ["middle", Math.floor(rows.count / 2)], ["last", last]]) {
      select[label] = await clickToFrame(d, ROW, [index]);
    }
    const mark = await clickToFrame(d, NEEDS_FIX);
    expect(
      await d.execute(`return document.querySelectorAll('ol[aria-label="Video findings"] .finding-row')[arguments[0]].textContent.includes("Needs fix");`, [last]),
      "marking did not reach the row",
    );
    return {
      "idle frames (one word recoloured): median gap": floor.median,
      "idle frames (one word recoloured): longest gap": floor.longest,
      "answer → all rows painted": rows.painted - rows.answer,
      "longest frame gap while drawing": drawing,
      "  …which began this long after the answer": drawingAt,
      "longest frame gap while scrolling": scrolling.gap,
      "scrolling top to bottom, whole": scrolling.ms,
      "select first row → next frame painted": select.first.painted,
      "select middle row → next frame painted": select.middle.painted,
      "select last row → next frame painted": select.last.painted,
      "mark “Needs fix” → next frame painted": mark.painted,
      "select first row → next animation frame": select.first.frame,
      "mark “Needs fix” → next animation frame": mark.frame,
    };
  } finally {
    await p.end();
  }
}

/** Opens `movie` by the button and answers the times from the click and the answer to File details painted. */
async function openToDetails(d, movie, fileName) {
  const queued = await d.invoke("automation:queue_dialog_answer", { kind: "chosen", text: movie });
  expect(queued.ok, `queueing the dialog answer failed: ${queued.error}`);
  await twoFrames(d);
  const t = await d.executeAsync(
    `const [name, done] = arguments;
     const b = window.__bench;
     b.record();
     const button = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === "Open movie…");
     const click = performance.now();
     button.click();
     const watch = () => {
       const h = document.querySelector(".file-info .file-name h2");
       if (h !== null && h.textContent === name) {
         const seen = performance.now();
         setTimeout(() => done({ click, answer: b.lastAnswer("open"), seen, painted: performance.now() }));
         return;
       }
       requestAnimationFrame(watch);
     };
     requestAnimationFrame(watch);`,
    [fileName],
  );
  // The player's set-up follows the details; how long the page then stalls is worth knowing.
  await sleep(1500);
  const stall = await d.execute(`const b = window.__bench; b.stop(); return b.longestGap(arguments[0], arguments[0] + 1500);`, [t.answer]);
  const video = await d.execute(`return document.querySelector("video")?.readyState ?? null;`);
  return { answerToDetails: t.painted - t.answer, clickToAnswer: t.answer - t.click, clickToDetails: t.painted - t.click, stall, video };
}

async function detailsRun(ctx, first, second) {
  const p = await ctx.start();
  try {
    const d = p.driver;
    await install(d);
    const a = await openToDetails(d, ctx.movies[first], MOVIES[first].file);
    await sleep(500);
    const b = await openToDetails(d, ctx.movies[second], MOVIES[second].file);
    return { [first]: { first: a }, [second]: { second: b } };
  } finally {
    await p.end();
  }
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function report(title, runs) {
  console.log(`\n${title} (${runs.length} runs): median [min–max] ms`);
  for (const key of Object.keys(runs[0])) {
    const xs = runs.map((r) => r[key]);
    const f = (x) => x.toFixed(0);
    console.log(`  ${key.padEnd(42)} ${f(median(xs)).padStart(6)}  [${f(Math.min(...xs))}–${f(Math.max(...xs))}]`);
  }
}

if (!process.env.DISPLAY) {
  console.error("no X display: run under xvfb-run -a");
  process.exit(2);
}
const work = resolve(values.work);
const shared = join(work, "shared");
mkdirSync(shared, { recursive: true });
const started = Date.now();
const movies = makeFixtures(join(work, "fixtures"), MOVIES);
console.log(`movies ready in ${((Date.now() - started) / 1000).toFixed(1)} s`);
let programs = 0;
const ctx = {
  movies,
  start: () => Program.start({ binary: values.binary, dir: join(work, `program-${++programs}`), shared }),
};

if (only.has("findings")) {
  for (const name of ["blacks600", "blacks5000"]) {
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await findingsRun(ctx, movies[name], MOVIES[name].findings));
    report(`${MOVIES[name].findings} findings`, runs);
  }
}
if (only.has("details")) {
  const results = { prores: { first: [], second: [] }, h264: { first: [], second: [] } };
  for (let i = 0; i < RUNS; i++) {
    // Each movie is opened first by a fresh program in half of the runs.
    for (const [first, second] of [["prores", "h264"], ["h264", "prores"]]) {
      const r = await detailsRun(ctx, first, second);
      results[first].first.push(r[first].first);
      results[second].second.push(r[second].second);
    }
  }
  for (const [name, label] of [["prores", "ProRes 422 HQ 1080p"], ["h264", "H.264 1080p"]]) {
    for (const which of ["first", "second"]) {
      const runs = results[name][which].map((r) => ({
        "open answer → File details painted": r.answerToDetails,
        "click → open answer": r.clickToAnswer,
        "click → File details painted": r.clickToDetails,
        "longest frame gap in 1.5 s after the answer": r.stall,
      }));
      report(`${label}, ${which} open of the program`, runs);
    }
  }
}
