// node storage-check.mjs PROGRAM: run inside a display (see tools/test.d/62-desktop-storage).
// Two copies of the program under different file names, with one home, see the same local
// storage (review choices, the update preference); and the storage an earlier build kept in a
// folder named after the executable is carried over to the identifier's folder.

import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, statSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fail, pass, runCheck, script } from "./check.mjs";

const [program] = process.argv.slice(2);
if (!program) {
  console.error("usage: node storage-check.mjs PROGRAM");
  process.exit(2);
}

/** Whether a process runs whose command line starts with `path`. */
function runs(path) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, "utf8").replaceAll("\0", " ").startsWith(path)) return true;
    } catch {
      // Gone meanwhile.
    }
  }
  return false;
}

await runCheck(async ({ work, start }) => {
  const home = join(work, "home");
  const dataHome = join(home, ".local/share");
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: dataHome,
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"),
  };
  mkdirSync(dataHome, { recursive: true });
  // Real copies: a symbolic link could leave the program's name as it was.
  const first = join(work, "first/morbakuvet-qc");
  const second = join(work, "second/morbakuvet-qc-0.5.0");
  for (const copy of [first, second]) {
    mkdirSync(join(copy, ".."), { recursive: true });
    copyFileSync(program, copy);
    chmodSync(copy, statSync(program).mode);
  }
  const data = join(dataHome, "com.morbakuvet.qc");
  const reviewKey = "morbakuvet:qc:review:v1:0123456789abcdef";
  const choices = '{"0":"accepted"}';
  const expected = `off | ${choices}`;

  // The two keys as the page reads them.
  const stored = (driver) =>
    script(driver, `return [localStorage.getItem('morbakuvet:qc:update-check'), localStorage.getItem('${reviewKey}')].join(' | ')`);
  // Ends the session by closing the window, as a user quits, and waits for the program to go.
  const quit = async (driver, copy) => {
    try {
      await driver.closeWindow();
    } catch {
      // The session may end with its last window.
    }
    await driver.endSession();
    for (let i = 0; i < 100 && runs(copy); i += 1) await sleep(100);
    if (runs(copy)) fail(`${copy} did not quit`);
    await driver.quit();
  };

  let driver = await start(first, env);
  await script(driver, `localStorage.setItem('morbakuvet:qc:update-check', 'off'); localStorage.setItem('${reviewKey}', ${JSON.stringify(choices)}); return null`);
  let got = await stored(driver);
  if (got !== expected) fail(`stored in the first copy: ${got}`);
  await quit(driver, first);

  driver = await start(second, env);
  got = await stored(driver);
  await quit(driver, second);
  if (got !== expected) fail(`the second copy read ${got}, expected ${expected}`);
  pass("a copy under another name sees the same review choices and update preference");
  const names = readdirSync(dataHome).join("\n");
  if (names !== "com.morbakuvet.qc") fail(`data folders: ${names}`);
  pass(`the web view's data is under ${data} only`);

  // As an earlier build left it: the storage in a folder named after the executable.
  renameSync(data, join(dataHome, "morbakuvet-qc-0.5.0"));
  driver = await start(second, env);
  got = await stored(driver);
  await quit(driver, second);
  if (got !== expected) fail(`after carrying over the earlier folder: ${got}`);
  if (!existsSync(join(data, "storage")) || !statSync(join(data, "storage")).isDirectory()) fail(`no storage under ${data}`);
  pass("storage under the executable's name is carried over to the identifier's folder");
  console.log("Storage checks passed");
});
