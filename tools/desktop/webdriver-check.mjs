// node webdriver-check.mjs PROGRAM SHOT_DIR: the test build showing the real page, run inside a
// display (see tools/test.d/60-desktop): the page loads with the transport, the shell answers
// and refuses, the window is 1080 × 800 and keeps 560 × 420 at least.

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { screenshotScreen } from "../../e2e/program.mjs";
import { expect, fail, pass, runCheck, script } from "./check.mjs";

const [program, shots] = process.argv.slice(2);
if (!program || !shots) {
  console.error("usage: node webdriver-check.mjs PROGRAM SHOT_DIR");
  process.exit(2);
}

await runCheck(async ({ work, start }) => {
  // The web view's data and cache stay in this run's own home.
  const home = join(work, "home");
  mkdirSync(home);
  const driver = await start(program, {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"),
  });
  const run = (body) => script(driver, body);

  expect("title", await driver.title(), "Morbakuvet QC");
  expect("page rendered", await run("return document.getElementById('root').childElementCount > 0"), true);
  expect(
    "transport",
    await run(String.raw`return typeof window.__QC_SHELL__.invoke + ' ' + /^http:\/\/127\.0\.0\.1:[0-9]+\/[0-9a-f]{32}\/$/.test(window.__QC_SHELL__.mediaBase)`),
    "function true",
  );
  expect("version", await run("return await window.__QC_SHELL__.invoke('plugin:app|version', '{}')"), "0.4.0");
  expect(
    "refused",
    await run("return await window.__QC_SHELL__.invoke('plugin:dialog|open', '{}')"),
    "rejected: Command plugin:dialog|open not allowed by the permission set",
  );
  expect("back end command", await run("return await window.__QC_SHELL__.invoke('update_channel_ready', '{}')"), false);
  expect(
    "scripted open dialog",
    await run("await window.__QC_SHELL__.invoke('automation:queue_dialog_answer', JSON.stringify({kind: 'dismissed'})); return await window.__QC_SHELL__.invoke('open_movie', '{}')"),
    null,
  );

  let rect = await driver.windowRect();
  if (rect.width !== 1080 || rect.height !== 800) fail(`window rect ${JSON.stringify(rect)}`);
  pass("window 1080 × 800");
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, "page-1080x800.png"), await driver.screenshot());
  screenshotScreen(join(shots, "window-1080x800.png"), "1080x800");

  await driver.setWindowRect({ width: 300, height: 200 });
  await sleep(500);
  rect = await driver.windowRect();
  if (rect.width !== 560 || rect.height !== 420) fail(`minimum window rect ${JSON.stringify(rect)}`);
  pass("window keeps 560 × 420");
  screenshotScreen(join(shots, "window-560x420.png"), "560x420");

  await driver.endSession();
  console.log(`Desktop checks passed; screenshots in ${shots}`);
});
