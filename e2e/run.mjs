// Runs the end-to-end scenarios against the program's test build, under an X server the
// caller provides (xvfb-run). Screenshots, program logs, the saved review and a report with
// each scenario's time and notes go to the output folder, which is emptied first.
//
//   node e2e/run.mjs --binary PATH --out DIR --cache DIR [--only ID,ID…]

import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { makeFixtures } from "./fixtures.mjs";
import { Program, screenshotScreen } from "./program.mjs";
import { SCENARIOS } from "./scenarios.mjs";

const { values } = parseArgs({
  options: {
    binary: { type: "string" },
    out: { type: "string" },
    cache: { type: "string" },
    only: { type: "string" },
  },
});
if (!values.binary || !values.out || !values.cache) {
  console.error("usage: node e2e/run.mjs --binary PATH --out DIR --cache DIR [--only ID,ID…]");
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error("no X display: run under xvfb-run -a");
  process.exit(2);
}

rmSync(values.out, { recursive: true, force: true });
mkdirSync(values.out, { recursive: true });
const shared = join(values.cache, "shared");
mkdirSync(shared, { recursive: true });

const started = Date.now();
const fixtures = makeFixtures(join(values.cache, "fixtures"));
const fixtureSeconds = (Date.now() - started) / 1000;
console.log(`fixtures ready in ${fixtureSeconds.toFixed(1)} s`);

const only = values.only ? new Set(values.only.split(",")) : null;
const state = {};
const results = [];

for (const scenario of SCENARIOS) {
  if (only && !only.has(scenario.id)) continue;
  const out = join(values.out, scenario.id);
  const work = join(out, "work");
  mkdirSync(work, { recursive: true });
  const notes = [];
  const faults = [];
  const programs = [];
  let shots = 0;
  const name = (label) => `${String(++shots).padStart(2, "0")}-${label.replace(/[^A-Za-z0-9]+/g, "-")}.png`;
  const ctx = {
    fixtures,
    out,
    work,
    state,
    note: (text) => notes.push(text),
    /** A fault that does not stop the scenario: it fails at its end, after the other checks. */
    fault: (text) => faults.push(text),
    async start(options = {}) {
      const dir = join(out, `program-${programs.length + 1}`);
      const program = await Program.start({ binary: values.binary, dir, shared, ...options });
      programs.push(program);
      return program;
    },
    /** The web view, scrolled first to the element `css` names. */
    async shot(program, label, css) {
      if (css) {
        await program.driver.execute(`document.querySelector(arguments[0])?.scrollIntoView({ block: "start" });`, [css]);
      } else {
        await program.driver.execute("window.scrollTo(0, 0);");
      }
      // Two animation frames: what the page changed last is painted before the picture is taken.
      await program.driver.twoFrames();
      writeFileSync(join(out, name(label)), await program.driver.screenshot());
    },
    /** The whole screen: the window with its native menus and message boxes. */
    screen(label) {
      screenshotScreen(join(out, name(label)));
    },
  };

  // A scenario that goes on with the program of an earlier one runs only while that program does.
  const skipped = scenario.needs && !state.main;
  const t0 = Date.now();
  let error = null;
  if (skipped) {
    error = `skipped: needs ${scenario.needs}`;
  } else {
    process.stdout.write(`${scenario.id}: ${scenario.title} … `);
    try {
      await scenario.run(ctx);
    } catch (e) {
      error = e.stack ?? String(e);
      for (const program of new Set([...programs, state.main].filter(Boolean))) {
        if (!program.running()) continue;
        try {
          await ctx.shot(program, "failure");
          writeFileSync(join(out, "failure-page.txt"), await program.driver.pageText());
        } catch {
          // The program may be gone; its log says why.
        }
      }
    }
  }
  // A program that lives on for the next scenario is ended by that one, or here on failure.
  const thrown = error !== null;
  if (faults.length > 0 && error === null) error = faults.join("\n");
  for (const program of new Set([...programs, state.main].filter(Boolean))) {
    const problems = program.problems();
    if (problems.length > 0 && error === null) error = `the program reported:\n${problems.join("\n")}`;
    if (program !== state.main || thrown || problems.length > 0) {
      if (program === state.main) state.main = null;
      await program.end();
    }
  }
  const seconds = (Date.now() - t0) / 1000;
  results.push({ id: scenario.id, title: scenario.title, ok: error === null, seconds, notes, error });
  if (!skipped) console.log(error === null ? `passed (${seconds.toFixed(1)} s)` : `FAILED (${seconds.toFixed(1)} s)`);
  if (error !== null) console.log(`  ${error.split("\n").join("\n  ")}`);
}
if (state.main) await state.main.end();

const total = (Date.now() - started) / 1000;
const report = [
  "# End-to-end run",
  "",
  `Fixtures: ${fixtureSeconds.toFixed(1)} s. Total: ${total.toFixed(1)} s.`,
  "",
  "| Scenario | Result | Seconds |",
  "| --- | --- | ---: |",
  ...results.map((r) => `| ${r.id} ${r.title} | ${r.ok ? "passed" : "FAILED"} | ${r.seconds.toFixed(1)} |`),
  "",
  ...results.flatMap((r) => [
    `## ${r.id}`,
    "",
    ...r.notes.map((n) => `- ${n}`),
    ...(r.error ? ["", "```", r.error, "```"] : []),
    "",
  ]),
].join("\n");
writeFileSync(join(values.out, "report.md"), report);
console.log(`e2e: ${results.filter((r) => r.ok).length} of ${results.length} passed in ${total.toFixed(1)} s; report and screenshots in ${values.out}`);
process.exit(results.every((r) => r.ok) ? 0 : 1);
