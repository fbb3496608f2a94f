// The scenarios: the real program, its real page, back end, engine and ffmpeg, driven as a
// user would, each checked on what the page shows and what lands on disk.

import { copyFileSync, existsSync, linkSync, readdirSync, readFileSync, renameSync, statSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { MOVIES, sha256 } from "./fixtures.mjs";
import {
  answerNextDialog,
  buttonState,
  byText,
  choose,
  drop,
  errorPanel,
  expect,
  expectEqual,
  fields,
  findingRows,
  heightBeforeAndAfterScrolling,
  hoveredColours,
  openByDrop,
  openDisclosure,
  openWithDialog,
  pageGeometry,
  press,
  recordedProgress,
  recordProgress,
  scanState,
  scrollThroughAndBack,
  statusLines,
  tableRows,
  waitForScanEnd,
  waitForIdle,
  waitForScanProgress,
} from "./page.mjs";

const GUIDE_FALLBACK = "Open qc.morbakuvet.example/tools/qc/download#install-ffmpeg in your browser.";
const PLAYBACK_COPY = /^morbakuvet-qc-playback-.{6}\.mp4$/;
const CHANGED_ON_DISK = "The movie changed on disk. Reopen it before continuing.";
const BUSY_DROP = "Finish or cancel the current task before dropping another movie.";
const DROP_AGAIN = "Drop the movie again to open it.";

function sizeText(bytes) {
  const MIB = 1024 * 1024;
  return bytes >= 1024 * MIB ? `${(bytes / (1024 * MIB)).toFixed(2)} GiB` : `${(bytes / MIB).toFixed(2)} MiB`;
}

function playbackCopies(dir) {
  return readdirSync(dir).filter((name) => PLAYBACK_COPY.test(name));
}

const pageText = (d) => d.pageText();

/** The findings list of the video group as the fixture says it must read. */
function expectedVideoRows(movie, decisions = []) {
  return MOVIES[movie].findings.map((f, i) => ({
    name: f.name,
    notes: decisions[i] ? [decisions[i]] : [],
    start: f.start,
    length: `${f.frames} ${f.frames === 1 ? "frame" : "frames"}`,
  }));
}

function withoutPressed(rows) {
  return rows.map(({ pressed: _pressed, ...rest }) => rest);
}

async function summary(d) {
  return d.execute(`return document.querySelector(".scan-summary p")?.textContent ?? null;`);
}

async function decoderDetails(d) {
  return d.execute(
    `return Object.fromEntries([...document.querySelectorAll(".decoder-details > div")].map((e) =>
       [e.querySelector("dt").textContent, e.querySelector("dd").textContent]));`,
  );
}

// ---- the Markdown review the page must have built -------------------------------------

function escapeMarkdown(text) {
  return text.replace(/[\r\n]/g, " ").replace(/[\\`*_{}[\]()#+.!|<>~]/g, "\\$&");
}

function expectedReview({ fileName, duration, fingerprint, audioTracks, measurements, preset, loudness, deliveryRows, findings }) {
  const lines = ["# Morbakuvet QC review", "", `**Movie** ${escapeMarkdown(fileName)}  `, `**Duration** ${duration}  `];
  lines.push(`**Export ID** \`${fingerprint.slice(0, 12)}\` (SHA-256 prefix)`, "");
  lines.push(`**Audio checked** Tracks ${audioTracks.join(", ")}`, "");
  lines.push("## Audio measurements", "", "| Track | Integrated loudness | True peak |", "| --- | --- | --- |");
  for (const row of measurements) lines.push(`| ${row.join(" | ")} |`);
  lines.push("", "## Delivery checks", "", `**Delivery preset** ${preset}  `, `**Loudness target** ${loudness}  `, "");
  lines.push("| Check | In this file | Expected | Result |", "| --- | --- | --- | --- |");
  for (const [label, actual, expected, result] of deliveryRows) {
    lines.push(`| ${escapeMarkdown(label)} | ${escapeMarkdown(actual)} | ${escapeMarkdown(expected)} | ${result} |`);
  }
  lines.push("", "## Scan findings", "");
  lines.push("Times are elapsed from the start of the exported movie. End times mark the first instant after the finding.", "");
  lines.push("| Status | Finding | Start (elapsed) | End (elapsed) | First frame | Frames | Audio channel(s) |");
  lines.push("| --- | --- | --- | --- | ---: | ---: | --- |");
  for (const f of findings) {
    lines.push(`| ${f.status} | ${f.name} | ${f.start} | ${f.end} | ${f.firstFrame} | ${f.frames} | — |`);
  }
  return `${lines.join("\n")}\n`;
}

// ---- 1 to 3: open, scan and export one ProRes movie ------------------------------------------

async function openByButton(ctx) {
  const p = await ctx.start();
  ctx.state.main = p;
  const d = p.driver;
  const movie = ctx.fixtures.prores;
  await ctx.shot(p, "empty page");

  await openWithDialog(d, movie);
  await ctx.shot(p, "file details");
  const file = Object.fromEntries(await fields(d, ".file-fields"));
  expectEqual(file.Filename, "Reel 1 final.mov", "Filename");
  expectEqual(file.Size, sizeText(statSync(movie).size), "Size");
  expectEqual(file.Duration, "00:00:04.000", "Duration");
  expectEqual(file.Container, "QuickTime (MOV)", "Container");
  expect(/^Opened in [\d,]+ ms$/.test(file.Info), `Info reads “${file.Info}”`);
  const video = Object.fromEntries(await fields(d, 'section[aria-label="Video"]'));
  ctx.note(`File details, Video: ${JSON.stringify(video)}`);
  expect(/422 HQ/.test(video.Codec), `the codec reads “${video.Codec}”`);
  expectEqual(
    [video["Codec ID"], video.Resolution, video["Frame rate"], video.Frames, video["Scan type"]],
    ["apch", "640 × 360", "25.000 fps", "100", "Progressive"],
    "Video fields",
  );
  expectEqual(
    [video["Color primaries"], video["Transfer characteristic"], video["Color matrix"], video["Timecode track"]],
    ["Rec. 709", "Rec. 709", "Rec. 709", "Absent"],
    "colour description",
  );
  const audio = Object.fromEntries(await fields(d, 'section[aria-label="Audio"]'));
  ctx.note(`File details, Audio: ${JSON.stringify(audio)}`);
  expectEqual([audio["Sample rate"], audio.Channels], ["48,000 Hz", "2"], "Audio fields");

  // Three stills, decoded by the engine and shown as images.
  await press(d, "Preview frames");
  await d.waitForText("3 of 3 previews ready", 60_000);
  const stills = await d.execute(
    `return [...document.querySelectorAll(".frame-card img")].map((i) => ({ alt: i.alt, width: i.naturalWidth, complete: i.complete }));`,
  );
  ctx.note(`Stills: ${stills.map((s) => `${s.alt} (${s.width} px wide)`).join("; ")}`);
  expectEqual(stills.length, 3, "still count");
  expect(stills.every((s) => s.complete && s.width > 0), `stills not all decoded: ${JSON.stringify(stills)}`);
  const still = Object.fromEntries(await fields(d, ".frame-card:first-of-type .frame-fields"));
  expectEqual(still["Decoded size"], "640 × 360", "Decoded size");
  expect(/10-bit$/.test(still.Output), `still output reads “${still.Output}”`);
  const peaks = await d.execute(`return document.querySelector(".audio-preview p")?.textContent ?? null;`);
  // One PCM frame near the middle of a 0.125-amplitude tone: a real value, the same on both channels.
  const [, left, right] = /^Audio sample at 00:00:02\.000 · Channel peaks (\d\.\d{4}) \/ (\d\.\d{4})$/.exec(peaks ?? "") ?? [];
  expect(left !== undefined && left === right && Number(left) > 0.01 && Number(left) <= 0.125, `audio sample line reads “${peaks}”`);
  ctx.note(`Audio sample: ${peaks}`);
  await ctx.shot(p, "frame previews", ".frame-preview");

  // Delivery checks against the festival preset and the EBU loudness target.
  await choose(d, "Preset", "Festival ProRes");
  await choose(d, "Loudness target", "EBU R 128");
  const rows = await tableRows(d, ".delivery-results");
  ctx.note(`Delivery rows before a scan: ${rows.map((r) => `${r[0]}=${r[3]}`).join(", ")}`);
  const result = Object.fromEntries(rows.map((r) => [r[0], r[3]]));
  expectEqual(result["Picture codec"], "Matches", "Picture codec check");
  expect(Object.keys(result).some((k) => k.startsWith("Integrated loudness")), "no loudness row");
  await ctx.shot(p, "delivery checks", ".delivery-checks");
}

async function scanAndReview(ctx) {
  const p = ctx.state.main;
  expect(p, "needs the program of scenario 1");
  const d = p.driver;
  const fingerprint = sha256(ctx.fixtures.prores);

  await recordProgress(d);
  await press(d, "Scan movie");
  // Back at the top of the page while it scans, so that the findings first come below the fold.
  await d.execute("window.scrollTo(0, 0);");
  const end = await waitForScanEnd(d);
  const seen = await recordedProgress(d);
  ctx.note(`Progress lines seen: ${seen.join(" | ")}`);
  expect(seen.some((l) => /^\d+% · \d\d:\d\d:\d\d\.\d{3} · [\d,]+ frames$/.test(l)), "no picture progress line appeared");
  expectEqual(end.heading, "Scan results", "heading after the scan");
  // The scroll bar tells the truth at once: the page is as tall before its findings are
  // first drawn as after (one row's height of leeway).
  const height = await heightBeforeAndAfterScrolling(d);
  ctx.note(`Page height after the scan: ${height.before} px; after scrolling to the bottom and back: ${height.after} px`);
  expect(Math.abs(height.before - height.after) <= 34, `the page was ${height.before} px tall, then ${height.after} px`);
  await ctx.shot(p, "scan results", ".scan-panel");
  expectEqual(withoutPressed(await findingRows(d, "Video findings")), expectedVideoRows("prores"), "video findings");
  const line = await summary(d);
  ctx.note(`Summary: ${line}`);
  expect(/^2 to review · 0 opening or closing black · 100 frames · \d+\.\d s$/.test(line), `summary reads “${line}”`);
  await openDisclosure(d, "Scan details and speed tips");
  const details = await decoderDetails(d);
  ctx.note(`Scan details: ${JSON.stringify(details)}`);
  expectEqual([details.FFmpeg, details["Last picture decoder"]], ["Detected", "FFmpeg"], "scan details");
  const warnings = (await statusLines(d)).filter((t) => /Review choices/.test(t));
  expectEqual(warnings, [], "review warnings");

  // Under the pointer a row keeps its own colours: the hover surface, then, once pressed, the
  // selected tint with the primary edge; a marker keeps its kind's colour.
  const rows = await d.find('ol[aria-label="Video findings"] .finding-row');
  const colours = {};
  colours.row = await hoveredColours(d, rows[0]);
  await rows[0].click();
  await byText(d, ".selected-finding p", "Black picture · 00:00:01.600 – 00:00:01.800 · Frame 41 (+4)");
  colours.selectedRow = await hoveredColours(d, rows[0]);
  const [black] = await d.find('.finding-group.video .timeline-marker.blackPicture');
  const [glitch] = await d.find('.finding-group.video .timeline-marker.possibleGlitch');
  colours.blackMarker = await hoveredColours(d, black);
  colours.glitchMarker = await hoveredColours(d, glitch);
  ctx.note(`Colours under the pointer: ${JSON.stringify(colours)}`);
  expectEqual(
    colours,
    {
      row: { hovered: true, background: "rgb(41, 37, 36)", border: "rgba(0, 0, 0, 0)" },
      selectedRow: { hovered: true, background: "rgba(124, 58, 237, 0.16)", border: "rgb(124, 58, 237)" },
      blackMarker: { hovered: true, background: "rgb(255, 173, 115)", border: colours.blackMarker.border },
      glitchMarker: { hovered: true, background: "rgb(223, 168, 252)", border: colours.glitchMarker.border },
    },
    "colours under the pointer",
  );

  // Mark the two findings; the choices are stored under the movie's fingerprint at once.
  await press(d, "Needs fix", ".selected-finding label");
  await rows[1].click();
  await byText(d, ".selected-finding p", "Possible glitch · 00:00:02.800 – 00:00:02.840 · Frame 71");
  await press(d, "Intended", ".selected-finding label");
  const stored = await d.execute("return localStorage.getItem(arguments[0]);", [`morbakuvet:qc:review:v1:${fingerprint}`]);
  expectEqual(
    stored,
    '{"blackPicture/41/5/1600000/1800000":"needsFix","possibleGlitch/71/1/2800000/2840000":"intended"}',
    "stored review choices",
  );
  // Selecting a finding moved the player there: once it shows the picture, the status names it.
  const status = await d
    .waitFor("the frame status", async () => d.execute(`return document.querySelector(".frame-status")?.textContent ?? null;`), 10_000)
    .catch(() => null);
  const player = await d.execute(
    `const v = document.querySelector("video"); return v && { time: v.currentTime, ready: v.readyState, error: v.error?.code ?? null };`,
  );
  ctx.note(`Player after selecting the glitch: ${JSON.stringify(player)}; frame status ${JSON.stringify(status)}`);
  if (status !== "Possible glitch") ctx.fault(`the player never showed the movie (frame status ${status}, player ${JSON.stringify(player)})`);
  expect(/^0 to review · 1 need fixing · 0 opening or closing black · /.test(await summary(d)), "summary after marking");
  await ctx.shot(p, "two findings marked", ".scan-panel");

  // Played (from 0.8 s, before the glitch), then the window made as small as it goes: nothing
  // keeps the page wider than it.
  await press(d, "Play from before finding");
  const played = await d
    .waitFor("the player to move", async () => d.execute(`const v = document.querySelector("video"); return !v.paused && v.currentTime > 1.2;`), 10_000)
    .catch(() => false);
  ctx.note(`Played from before the glitch: ${played ? "moved" : "did not move"}`);
  await p.resize(560, 420);
  const narrow = await pageGeometry(d);
  ctx.note(`At 560 × 420 after playing: scroll width ${narrow.scrollWidth} px, view ${narrow.clientWidth} px`);
  await ctx.shot(p, "minimum size after playing");
  expectEqual(narrow.scrollWidth, narrow.clientWidth, "the page's width at the minimum size");
  await p.resize(1080, 800);
  await d.execute(`document.querySelector("video").pause();`);

  // The same after the page was scrolled through in half views: what was laid out wide on the
  // way (the player at 1080 px, the findings) must not hold the page at that width once it
  // shrinks. The row is activated where it is, below the fold, with the page at its top.
  await scrollThroughAndBack(d, 0.5);
  const [firstRow] = await d.find('ol[aria-label="Video findings"] .finding-row');
  await d.execute(`arguments[0].click();`, [firstRow]);
  await byText(d, ".selected-finding p", "Black picture · 00:00:01.600 – 00:00:01.800 · Frame 41 (+4)");
  await press(d, "Play from before finding");
  await sleep(1200);
  await d.execute(`document.querySelector("video").pause();`);
  await p.resize(560, 420);
  const scrolled = await pageGeometry(d);
  ctx.note(`At 560 × 420 after scrolling through, selecting and playing: scroll width ${scrolled.scrollWidth} px, view ${scrolled.clientWidth} px`);
  await ctx.shot(p, "minimum size after scrolling through");
  expectEqual(scrolled.scrollWidth, scrolled.clientWidth, "the page's width at the minimum size after scrolling through");
  await p.resize(1080, 800);

  // Reopen the same file: a fresh page for it, and the choices come back with its next scan.
  await openWithDialog(d, ctx.fixtures.prores);
  expectEqual((await scanState(d)).heading, "Picture and sound", "heading after reopening");
  await press(d, "Scan movie");
  await waitForScanEnd(d);
  expectEqual(
    withoutPressed(await findingRows(d, "Video findings")),
    expectedVideoRows("prores", ["Needs fix", "Intended"]),
    "findings after reopening",
  );
  await ctx.shot(p, "choices back after reopening", ".scan-panel");
}

async function exportReview(ctx) {
  const p = ctx.state.main;
  expect(p, "needs the program of scenario 1");
  const d = p.driver;
  const target = join(ctx.out, "Reel 1 final-qc.md");

  await openDisclosure(d, "Audio findings");
  await openDisclosure(d, "Audio measurements");
  const measurements = await tableRows(d, ".loudness-table");
  ctx.note(`Audio measurements: ${JSON.stringify(measurements)}`);
  expect(measurements?.length === 1 && /LUFS$/.test(measurements[0][1]), "no loudness measured");
  const deliveryRows = await tableRows(d, ".delivery-results");

  // A name that is not .md is refused and nothing is written.
  const wrong = join(ctx.out, "review.txt");
  await answerNextDialog(d, wrong);
  await press(d, "Export review…");
  const refused = await d.waitFor("the refusal", async () => errorPanel(d));
  expectEqual(refused, { message: "Couldn’t save the review.", detail: "Choose a .md filename for the review." }, "refused export");
  expect(!existsSync(wrong), "a file was written for a .txt name");

  await answerNextDialog(d, target);
  await press(d, "Export review…");
  await byText(d, '[role="status"]', "Markdown review saved.", 20_000);
  await ctx.shot(p, "review saved", ".export-controls");
  const written = readFileSync(target, "utf8");
  const findings = MOVIES.prores.findings.map((f, i) => ({ ...f, status: ["Needs fix", "Intended"][i] }));
  const expected = expectedReview({
    fileName: "Reel 1 final.mov",
    duration: "00:00:04.000",
    fingerprint: sha256(ctx.fixtures.prores),
    audioTracks: [2],
    measurements,
    preset: "Festival ProRes",
    loudness: "EBU R 128",
    deliveryRows,
    findings,
  });
  if (written !== expected) {
    ctx.note(`Markdown written:\n${written}`);
    expectEqual(written.split("\n"), expected.split("\n"), "the saved Markdown");
  }
  expect(readdirSync(ctx.out).every((n) => !n.startsWith(".tmp")), "a temporary review file was left behind");

  await p.quitByUser();
  ctx.state.main = null;
}

// ---- 4 and 5: a long scan: drops, cancel, a file replaced on disk -----------------------------

async function dropDuringScan(ctx) {
  const p = await ctx.start();
  const d = p.driver;
  await openByDrop(d, ctx.fixtures.long);
  await recordProgress(d);
  await press(d, "Scan movie");
  await waitForScanProgress(d);
  await ctx.shot(p, "long scan running", ".scan-panel");

  await drop(d, [ctx.fixtures.prores]);
  await byText(d, '[role="status"]', BUSY_DROP);
  await ctx.shot(p, "drop refused while scanning");
  await waitForScanEnd(d);
  await byText(d, '[role="status"]', DROP_AGAIN);
  const open = await d.execute(`return document.querySelector(".file-name h2").textContent;`);
  expectEqual(open, "Long take.mov", "the movie open after the refused drop");
  const seen = await recordedProgress(d);
  ctx.note(`Progress lines of the 40 s scan: ${seen.length}, e.g. ${seen.slice(1, 3).concat(seen.slice(-2)).join(" | ")}`);
  expect(seen.some((l) => l.includes("Stereo · 2 channels")), "no audio phase progress was shown");
  await ctx.shot(p, "drop again notice");

  await openByDrop(d, ctx.fixtures.prores);
  expect(!(await pageText(d)).includes(DROP_AGAIN), "the drop notice stayed after the accepted drop");

  for (const paths of [[ctx.fixtures.prores, ctx.fixtures.long], [join(ctx.work, "notes.mov.txt")]]) {
    // Refused as a wrong drop only when no task runs (a busy page answers with the drop notice).
    await waitForIdle(d);
    await drop(d, paths);
    const shown = await d.waitFor("the refused drop", async () => errorPanel(d));
    expectEqual(shown, { message: "Drop one MOV, MP4, or M4V movie.", detail: null }, `drop of ${paths.length} path(s)`);
    // Starting a task clears the error panel, so the next refusal is seen afresh.
    await press(d, "Preview frames");
    await d.waitFor("the error panel to clear", async () => (await errorPanel(d)) === null);
  }
  await ctx.shot(p, "after the accepted drop");
}

async function cancelAndReplace(ctx) {
  const p = await ctx.start();
  const d = p.driver;
  await openWithDialog(d, ctx.fixtures.long);
  await press(d, "Scan movie");
  await waitForScanProgress(d);
  await press(d, "Cancel scan");
  await byText(d, '[role="status"]', "Scan cancelled.", 20_000);
  const after = await scanState(d);
  expectEqual([after.heading, after.scanning], ["Picture and sound", false], "panel after cancelling");
  const scan = await buttonState(d, "Scan movie");
  expectEqual(scan, { disabled: false, ariaDisabled: false }, "Scan movie after cancelling");
  await ctx.shot(p, "scan cancelled", ".scan-panel");

  // The movie is replaced under the same name while its scan runs.
  const changing = join(ctx.work, "Changing.mov");
  linkSync(ctx.fixtures.long, changing);
  await openWithDialog(d, changing);
  await press(d, "Scan movie");
  await waitForScanProgress(d);
  const replacement = join(ctx.work, "replacement.mov");
  copyFileSync(ctx.fixtures.prores, replacement);
  renameSync(replacement, changing);
  await waitForScanEnd(d);
  const shown = await errorPanel(d);
  expectEqual(shown, { message: "Couldn’t finish the movie scan.", detail: CHANGED_ON_DISK }, "error after the file changed");
  await openDisclosure(d, "Technical details");
  await ctx.shot(p, "file changed during the scan");
}

// ---- 6: two video tracks and the playback copy -------------------------------------------

async function playbackCopy(ctx) {
  const p = await ctx.start();
  const d = p.driver;
  await openWithDialog(d, ctx.fixtures.twoTracks);
  expectEqual(await d.execute(`return document.querySelectorAll("video").length;`), 0, "video elements before a copy");
  const text = await pageText(d);
  expect(text.includes("This movie has multiple video tracks. A playback copy uses the same track as the scan."), "no multiple-tracks text");
  expect(text.includes("You can still scan the movie and review the timestamps."), "no scan-anyway text");
  expect(await d.execute(`return document.querySelector('input[aria-label="Scrub movie"]').disabled;`), "the scrubber is usable without a player");
  await ctx.shot(p, "no player for two video tracks", ".scan-panel");

  await d.execute(`
    window.__e2ePreparing = false;
    new MutationObserver(() => {
      if (document.body.innerText.includes("Preparing compatible playback…")) window.__e2ePreparing = true;
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  await press(d, "Prepare compatible playback");
  const source = await d.waitFor(
    "the playback copy in the player",
    async () => d.execute(`const v = document.querySelector("video"); return v && v.readyState >= 2 ? v.currentSrc : null;`),
    60_000,
  );
  ctx.note(`Player source: ${source.replace(/\/[0-9a-f]{32}\//, "/SECRET/")}`);
  expect(/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/preview-\d+$/.test(source), `the player reads ${source}`);
  expect(await d.execute("return window.__e2ePreparing;"), "the preparation was never shown");
  const copies = playbackCopies(p.tmp);
  ctx.note(`Playback copy in the program's temporary folder: ${copies.join(", ")}`);
  expectEqual(copies.length, 1, "playback copies in the temporary folder");
  await ctx.shot(p, "copy loaded", ".scan-panel");

  // It plays...
  const started = await d.executeAsync(
    `const done = arguments[0]; const v = document.querySelector("video");
     v.muted = true; v.play().then(() => done("playing"), (e) => done(String(e)));`,
  );
  expectEqual(started, "playing", "starting playback");
  await d.waitFor("playback to advance", async () => d.execute(`return document.querySelector("video").currentTime > 0.5;`), 15_000);
  await d.execute(`document.querySelector("video").pause();`);
  await ctx.shot(p, "copy played", ".scan-panel");

  // ...and seeks: a click in the middle of the movie timeline puts the player half-way.
  const scrubber = (await d.find('input[aria-label="Scrub movie"]'))[0];
  await scrubber.click();
  const seeked = await d.waitFor(
    "the seek",
    async () =>
      d.execute(`const v = document.querySelector("video");
                 return !v.seeking && Math.abs(v.currentTime - 1.5) < 0.2 ? v.currentTime : null;`),
    10_000,
  );
  const label = await d.execute(`return document.querySelector(".time-labels span").textContent;`);
  ctx.note(`After clicking the timeline's middle: current time ${seeked.toFixed(3)}, label ${label}`);
  expect(/^00:00:01\.[3-6]\d\d$/.test(label), `time label reads ${label}`);
  await ctx.shot(p, "copy seeked", ".scan-panel");

  await p.quitByUser();
  expectEqual(playbackCopies(p.tmp), [], "playback copies left after quitting");
}

// ---- 6b: quitting while a copy is made ----------------------------------------------------

/** The processes whose command line names something in `dir`: an FFmpeg writing a copy there. */
function processesNaming(dir) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, "latin1").includes(dir)) found.push(pid);
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

async function quitDuringCopy(ctx) {
  for (let round = 1; round <= 10; round++) {
    const p = await ctx.start();
    const d = p.driver;
    await openWithDialog(d, ctx.fixtures.longTwoTracks);
    await press(d, "Prepare compatible playback");
    await sleep(400);
    const copying = processesNaming(p.tmp).length > 0;
    await p.quitByUser();
    ctx.note(`Round ${round}: FFmpeg ${copying ? "was" : "was not yet"} copying when the program quit.`);
    expectEqual(processesNaming(p.tmp), [], `round ${round}: FFmpeg processes left after quitting`);
    expectEqual(playbackCopies(p.tmp), [], `round ${round}: playback copies left after quitting`);
  }
}

// ---- 7: without FFmpeg on PATH -------------------------------------------------------------

async function withoutFfmpeg(ctx) {
  const p = await ctx.start({ ffmpeg: false });
  const d = p.driver;
  await openWithDialog(d, ctx.fixtures.proresMp3);
  await openDisclosure(d, "Scan details and speed tips");
  const before = await decoderDetails(d);
  expectEqual([before.FFmpeg, before["Next scan"]], ["Not detected", "NativeAV"], "scan details before scanning");
  const speed = "FFmpeg can speed up scans. Automatic mode selects it when available. Install it, then reopen Morbakuvet QC.";
  expect((await pageText(d)).includes(speed), "no speed help");
  expect(!(await pageText(d)).includes("Scan method"), "a scan method choice without FFmpeg");
  await ctx.shot(p, "scan details without FFmpeg", ".scan-panel");

  await press(d, "Scan movie");
  await waitForScanEnd(d);
  expectEqual(withoutPressed(await findingRows(d, "Video findings")), expectedVideoRows("proresMp3"), "built-in findings");
  const after = await decoderDetails(d);
  ctx.note(`Scan details after the built-in scan: ${JSON.stringify(after)}`);
  expectEqual(after["Last picture decoder"], "NativeAV · Software", "picture decoder");
  await openDisclosure(d, "Audio findings");
  await openDisclosure(d, "Audio coverage");
  const text = await pageText(d);
  for (const line of [
    "Audio not checked",
    "Audio could not be checked.",
    "Audio track 2 skipped · requires FFmpeg",
    "FFmpeg can check additional audio formats and track layouts. Install it, then reopen Morbakuvet QC.",
  ]) {
    expect(text.includes(line), `missing “${line}”`);
  }
  await ctx.shot(p, "built-in scan results", ".scan-panel");

  // No browser can open the guide: the help says where to go instead.
  const install = await d.elementByScript(
    `return document.querySelector('.ffmpeg-help[data-action="audio"] button');`,
  );
  await install.click();
  await byText(d, '.ffmpeg-help[data-action="audio"] [role="alert"]', GUIDE_FALLBACK);
  await ctx.shot(p, "install FFmpeg fallback", '.ffmpeg-help[data-action="audio"]');

  await openWithDialog(d, ctx.fixtures.twoTracks);
  const playback = await pageText(d);
  expect(playback.includes("Making a playback copy requires FFmpeg. Install it, then reopen Morbakuvet QC."), "no playback help");
  expectEqual(await buttonState(d, "Prepare compatible playback"), null, "prepare button without FFmpeg");
  await ctx.shot(p, "playback help without FFmpeg", ".scan-panel");

  await openWithDialog(d, ctx.fixtures.mpeg4);
  expect((await pageText(d)).includes("Scanning this file requires FFmpeg. Install it, then reopen Morbakuvet QC."), "no scan help");
  expectEqual(await buttonState(d, "Scan movie"), { disabled: true, ariaDisabled: false }, "Scan movie for MPEG-4 without FFmpeg");
  expectEqual(await d.execute(`return document.querySelector(".frame-preview");`), null, "Frame preview for MPEG-4");
  await ctx.shot(p, "scan help without FFmpeg", ".scan-panel");

  // The Help menu's guide item, with no browser: a message box says so.
  await p.activateHelpItem("How to install FFmpeg");
  const box = await d.waitFor(
    "the guide failure message box",
    async () => p.windowsNamed("Morbakuvet QC").find((w) => w !== p.window),
    10_000,
  );
  await sleep(300);
  ctx.screen("guide failure message box");
  await p.closeMessageBox(box, "Morbakuvet QC");
}

// ---- 8: the Help menu -------------------------------------------------------------------------

async function helpMenu(ctx) {
  const p = await ctx.start();
  const d = p.driver;
  await p.chooseHelpItem("Legal…");
  ctx.screen("help menu open");
  p.pressKey("Return");
  await d.waitFor("the Legal dialog", async () => d.execute(`return document.querySelector("dialog.legal-dialog")?.open === true;`));
  const listed = await d.waitFor(
    "the software notices",
    async () =>
      d.execute(`const s = document.querySelector(".mk-legal-search");
                 if (s) return s.placeholder;
                 return document.body.innerText.includes("this copy does not have it") ? "missing" : null;`),
    15_000,
  );
  ctx.note(`Legal dialog: ${listed}`);
  await ctx.shot(p, "legal dialog");
  if (/^Search \d+ packages by name or license$/.test(listed)) {
    const search = (await d.find(".mk-legal-search"))[0];
    await search.click();
    await d.type(search, "react");
    const groups = await d.waitFor("search results", async () => {
      const titles = await d.execute(`return [...document.querySelectorAll(".mk-legal-group-title")].map((e) => e.textContent);`);
      return titles.length > 0 && titles.every((t) => !/\(\d{3,}\)/.test(t)) ? titles : null;
    });
    ctx.note(`Legal search “react”: ${groups.join(", ")}`);
    await ctx.shot(p, "legal search");
  } else {
    ctx.fault(`the Legal dialog has no software notices list (“${listed}”)`);
  }
  // Under the pointer the close button keeps its quiet surface, not the primary purple.
  const close = await hoveredColours(d, (await d.find(".legal-close"))[0]);
  expectEqual([close.hovered, close.background], [true, "rgb(41, 37, 36)"], "the hovered close button");
  await press(d, "×", ".legal-close");
  await d.waitFor("the Legal dialog to close", async () => d.execute(`return !document.querySelector("dialog.legal-dialog").open;`));

  await p.activateHelpItem("Check for Updates…");
  const notice = await d.waitFor("the update notice", async () =>
    d.execute(`return document.querySelector('aside[aria-label="App updates"] .update-message')?.textContent ?? null;`),
  );
  expectEqual(notice, "In-app updates are available in signed releases.", "update notice of a build without a key");
  expectEqual(await d.execute(`return document.querySelector(".update-automatic");`), null, "automatic-check box");
  await ctx.shot(p, "update notice");
  await (await d.find('button[aria-label="Dismiss update notice"]'))[0].click();
  await d.waitFor("the notice to close", async () => d.execute(`return document.querySelector('aside[aria-label="App updates"]') === null;`));

  await p.activateHelpItem("About Morbakuvet QC");
  const about = await p.waitForWindow("Morbakuvet Film Quality Control");
  await sleep(300);
  ctx.screen("about box");
  await p.closeMessageBox(about, "Morbakuvet Film Quality Control");
}

export const SCENARIOS = [
  { id: "1-open-by-button", title: "Open a ProRes movie by “Open movie…”", run: openByButton },
  { id: "2-scan-and-review", title: "Scan, findings, identification, marks, reopen", run: scanAndReview, needs: "1-open-by-button" },
  { id: "3-export-review", title: "Export the Markdown review", run: exportReview, needs: "2-scan-and-review" },
  { id: "4-drop-during-scan", title: "Drop while a scan runs", run: dropDuringScan },
  { id: "5-cancel-and-replace", title: "Cancel a scan; the file replaced during a scan", run: cancelAndReplace },
  { id: "6-playback-copy", title: "Two video tracks: the playback copy", run: playbackCopy },
  { id: "6b-quit-during-copy", title: "Quit while the playback copy is made, ten times", run: quitDuringCopy },
  { id: "7-without-ffmpeg", title: "Without FFmpeg on PATH", run: withoutFfmpeg },
  { id: "8-help-menu", title: "Help › Legal…, Check for Updates…, About", run: helpMenu },
];
