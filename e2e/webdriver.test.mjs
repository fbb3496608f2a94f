// The process reader of the WebDriver client: which program started which window, and whether
// a program still runs, are told from /proc/PID/stat.
//
//   node --test e2e/

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { parentPid, processStat, statFields } from "./webdriver.mjs";

test("the state and parent come after the last parenthesis", () => {
  const cases = [
    ["41 (morbakuvet-qc) S 7 41 41 0 -1", { state: "S", parent: 7 }],
    ["41 (Web Content) R 8 41 41 0 -1", { state: "R", parent: 8 }],
    ["41 (a) Z 1 (b) S 9 41 41 0 -1", { state: "S", parent: 9 }],
    ["41 (x)) Z 10 41 41 0 -1", { state: "Z", parent: 10 }],
    ["41 (cut", null],
  ];
  for (const [stat, expected] of cases) assert.deepEqual(statFields(stat), expected, stat);
});

test("a running program whose name holds \") \" reads as running, with its real parent", async (t) => {
  const dir = mkdtempSync(join(tmpdir(), "stat-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  // The kernel names the process after the file it runs: "qc) Z 1 (".
  const program = join(dir, "qc) Z 1 (");
  symlinkSync("/bin/sleep", program);
  const child = spawn(program, ["30"], { stdio: "ignore" });
  t.after(() => child.kill("SIGKILL"));
  await new Promise((resolve, reject) => child.once("spawn", resolve).once("error", reject));
  const stat = processStat(child.pid);
  assert.notEqual(stat.state, "Z");
  assert.equal(stat.parent, process.pid);
  assert.equal(parentPid(child.pid), process.pid);
});
