// What the desktop checks share: a scratch folder of their own, the program started through the
// end-to-end test's WebDriver client and waited for until its page is live, scripts in the page,
// and PASS / FAIL lines. A check runs inside a display (xvfb-run, see tools/test.d/).

import { createWriteStream, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { isDeepStrictEqual } from "node:util";
import { waitForLivePage } from "../../e2e/program.mjs";
import { Driver } from "../../e2e/webdriver.mjs";

export class CheckFailed extends Error {}

export function fail(text) {
  throw new CheckFailed(text);
}

export function pass(text) {
  console.log(`PASS ${text}`);
}

/** Passes `name` when `actual` equals `expected` (deeply), fails otherwise. */
export function expect(name, actual, expected) {
  if (!isDeepStrictEqual(actual, expected)) {
    fail(`${name}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
  }
  pass(name);
}

/**
 * Runs `check(ctx)` with a scratch folder `ctx.work` (removed at the end) and `ctx.start`, which
 * starts a program in a WebDriver session. Every driver it started is ended at the end; on a
 * failure the end of the drivers' and programs' log is shown, and the process exits 1.
 */
export async function runCheck(check) {
  const work = mkdtempSync(join(tmpdir(), "qc-check-"));
  const logPath = join(work, "driver.log");
  const log = createWriteStream(logPath);
  const drivers = [];
  const ctx = {
    work,
    /** Starts `binary` with `env` in a new session and waits until its page is live. */
    async start(binary, env = process.env, { live = true } = {}) {
      const driver = await Driver.start({ binary, env, log });
      drivers.push(driver);
      if (live) await waitUntilLive(driver, binary);
      return driver;
    },
  };
  let status = 0;
  try {
    await check(ctx);
  } catch (error) {
    status = 1;
    console.error(`FAIL: ${error instanceof CheckFailed ? error.message : (error.stack ?? error)}`);
    await new Promise((resolve) => log.write("", resolve));
    const lines = readFileSync(logPath, "utf8").trimEnd().split("\n").slice(-40);
    if (lines.join("") !== "") console.error(`-- the last lines of the driver's and program's log:\n${lines.join("\n")}`);
  }
  for (const driver of drivers) await driver.quit();
  await new Promise((resolve) => log.end(resolve));
  // The web view's helper processes may still be writing their caches for a moment.
  try {
    rmSync(work, { recursive: true, force: true });
  } catch {
    await sleep(1000);
    rmSync(work, { recursive: true, force: true });
  }
  process.exit(status);
}

/** Waits until the page of `binary` is live; fails the check when it does not come. */
export async function waitUntilLive(driver, binary, what = `the page of ${binary} did not load`) {
  try {
    await waitForLivePage(driver);
  } catch (error) {
    fail(`${what} (${error.message})`);
  }
}

/**
 * Runs `body`, the body of an async function, in the page. Its result is the value; a
 * rejection is the text "rejected: " and the reason.
 */
export async function script(driver, body) {
  return driver.executeAsync(
    `const done = arguments[0];
     (async () => { ${body} })().then(done, (e) => done("rejected: " + e));`,
  );
}

/** Polls the page's expression `condition` until it is true or `seconds` have passed. */
export async function becomes(driver, condition, seconds) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    try {
      if ((await driver.execute(`return Boolean(${condition});`)) === true) return true;
    } catch {
      // A page between two loads answers nothing yet.
    }
    if (Date.now() > deadline) return false;
    await sleep(100);
  }
}
