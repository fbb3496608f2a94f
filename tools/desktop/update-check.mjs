// node update-check.mjs TEST_PROGRAM SHIPPED_PROGRAM SHOT_DIR: run inside a display (see
// tools/test.d/64-desktop-update). Drives a copy of the test build through Help › Check for
// Updates… and the update notice against a loopback HTTPS release host: first without an
// update key, then a release signed by another key (refused, program untouched), then a
// good release (downloaded with progress, installed over the copy, restarted into).

import { execFileSync, spawn } from "node:child_process";
import {
  accessSync, chmodSync, constants, copyFileSync, existsSync, mkdirSync, openSync, readFileSync,
  renameSync, rmSync, statSync, writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { MAIN_WINDOW_TITLE, screenshotScreen, windowsNamed, xdotool } from "../../e2e/program.mjs";
import { parentPid } from "../../e2e/webdriver.mjs";
import { becomes, fail, pass, runCheck, script, waitUntilLive } from "./check.mjs";

const [testProgram, shippedProgram, shots] = process.argv.slice(2);
if (!testProgram || !shippedProgram || !shots) {
  console.error("usage: node update-check.mjs TEST_PROGRAM SHIPPED_PROGRAM SHOT_DIR");
  process.exit(2);
}
const here = fileURLToPath(new URL(".", import.meta.url));

const sameFile = (a, b) => readFileSync(a).equals(readFileSync(b));

await runCheck(async ({ work, start }) => {
  // The shipped program has no test commands at all.
  if (readFileSync(shippedProgram).includes("automation:configure_updater")) {
    fail("the shipped program carries the updater's test command");
  }
  pass("shipped program without test commands");

  // The release host: keys, certificate, the program's copy and the files to serve.
  const version = "0.5.0";
  const notes = "Faster scans.\nA clearer timeline.";
  const app = join(work, "app/morbakuvet-qc");
  const original = join(work, "original");
  const site = join(work, "site");
  const marker = join(work, "restarted");
  const gate = join(work, "gate");
  mkdirSync(join(work, "app"));
  mkdirSync(join(site, "gated"), { recursive: true });
  copyFileSync(testProgram, app);
  chmodSync(app, statSync(testProgram).mode);
  copyFileSync(app, original);
  const quiet = { stdio: ["ignore", "ignore", "inherit"] };
  for (const key of ["release", "other"]) {
    execFileSync("minisign", ["-G", "-W", "-p", join(work, `${key}.pub`), "-s", join(work, `${key}.key`)], quiet);
  }
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
    "-keyout", join(work, "tls.key"), "-out", join(work, "tls.pem"),
  ], { stdio: "ignore" });
  // The new "program": writes where it was started from, then exits. Padded so that the
  // download has a middle to watch.
  const release = `morbakuvet-qc-${version}`;
  const gated = join(site, "gated", release);
  writeFileSync(
    gated,
    `#!/bin/sh\nprintf "%s\\n" "$0" > "${marker}"\nexit 0\n` + `#${"0".repeat(1023)}\n`.repeat(256),
  );
  copyFileSync(gated, join(site, release));
  /** The Base64 of the signature file of `file` by `key`. */
  const sign = (key, file) => {
    execFileSync("minisign", [
      "-S", "-s", key, "-m", file, "-x", `${file}.sig`, "-t", `timestamp:${Math.floor(Date.now() / 1000)} version:${version}`,
    ], quiet);
    const signature = readFileSync(`${file}.sig`).toString("base64");
    rmSync(`${file}.sig`);
    return signature;
  };
  const goodSignature = sign(join(work, "release.key"), gated);
  const otherSignature = sign(join(work, "other.key"), join(site, release));

  const portFile = join(work, "port");
  const server = spawn(
    "python3",
    [join(here, "update-server.py"), site, join(work, "tls.pem"), join(work, "tls.key"), portFile, gate],
    { stdio: ["ignore", "ignore", openSync(join(work, "server.log"), "w")] },
  );
  try {
    for (let i = 0; i < 100 && !existsSync(portFile); i += 1) await sleep(50);
    if (!existsSync(portFile)) fail(`release host did not start: ${readFileSync(join(work, "server.log"), "utf8")}`);
    const host = `https://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;
    /** The manifest announcing the download at `path`. */
    const publish = (path, signature) => {
      const manifest = {
        version,
        notes,
        pub_date: "2025-03-01T10:00:00Z",
        platforms: { "linux-x86_64": { url: `${host}/${path}`, signature } },
      };
      writeFileSync(join(site, "latest.json.tmp"), `${JSON.stringify(manifest)}\n`);
      renameSync(join(site, "latest.json.tmp"), join(site, "latest.json"));
    };

    // WebDriver on the copy; its web view's data and cache stay in this run's own folders.
    const driver = await start(
      app,
      {
        ...process.env,
        XDG_DATA_HOME: join(work, "data"),
        XDG_CACHE_HOME: join(work, "cache"),
        XDG_CONFIG_HOME: join(work, "config"),
      },
      { live: false },
    );
    const run = (body) => script(driver, body);
    const notice = () => run("const n = document.querySelector('.update-notice'); return n ? n.innerText : 'no notice'");
    const waitFor = async (name, condition) => {
      if (!(await becomes(driver, condition, 20))) fail(`${name}: ${await notice()}`);
      pass(name);
    };
    const click = async (xpath) => {
      const [found] = await driver.findXPath(xpath);
      if (found === undefined) fail(`no element ${xpath}`);
      await found.click();
    };
    /** The page and the whole window. */
    const shot = async (name) => {
      writeFileSync(join(shots, `${name}-page.png`), await driver.screenshot());
      screenshotScreen(join(shots, `${name}-window.png`), "1080x800");
    };
    // Help › Check for Updates… in the window's menu bar, from the keyboard, until `condition`
    // holds (a key press lost to a busy display is tried again; a repeated request is harmless).
    const checkForUpdates = async (name, condition) => {
      const window = windowsNamed(MAIN_WINDOW_TITLE).find((w) => {
        try {
          return parentPid(Number(xdotool("getwindowpid", w))) === driver.child.pid;
        } catch {
          return false;
        }
      });
      if (window === undefined) fail("no program window");
      for (let attempt = 0; attempt < 3; attempt += 1) {
        xdotool("windowfocus", "--sync", window);
        xdotool("key", "F10");
        await sleep(300);
        xdotool("key", "Left");
        await sleep(300);
        xdotool("key", "Down", "Return");
        if (await becomes(driver, condition, 10)) {
          pass(name);
          return;
        }
        xdotool("key", "Escape", "Escape");
      }
      fail(`${name}: ${await notice()}`);
    };
    const message = "document.querySelector('.update-message')?.textContent";
    mkdirSync(shots, { recursive: true });

    await waitUntilLive(driver, app, "page loaded");
    pass("page loaded");

    // This build as compiled: no update key, like the shipped program.
    if ((await run("return await window.__QC_SHELL__.invoke('update_channel_ready', '{}')")) !== false) {
      fail("update_channel_ready without a key");
    }
    await checkForUpdates(
      "no key: signed releases only",
      `${message} === 'In-app updates are available in signed releases.' && !document.querySelector('.update-automatic')`,
    );
    await shot("update-unsigned-build");

    // The release host and its key for this run; the page asks again when it loads.
    const configured = await driver.invoke("automation:configure_updater", {
      endpoint: `${host}/latest.json`,
      pubkey: readFileSync(join(work, "release.pub")).toString("base64"),
      certificate: join(work, "tls.pem"),
    });
    if (!configured.ok || configured.value !== null) fail(`configure_updater: ${JSON.stringify(configured)}`);
    // The automatic check would start in 10 seconds otherwise.
    await run("localStorage.setItem('morbakuvet:qc:update-last-check', String(Date.now())); return null");
    await driver.refresh();
    await waitUntilLive(driver, app, "page reloaded");
    pass("page reloaded");
    if ((await run("return await window.__QC_SHELL__.invoke('update_channel_ready', '{}')")) !== true) {
      fail("update_channel_ready with the test key");
    }

    // A release signed by another key: offered, then refused on install; the program is untouched.
    publish(release, otherSignature);
    await checkForUpdates("another key: offered", `${message} === 'Morbakuvet QC ${version} is ready to install.'`);
    await click("//button[text()='Restart to update']");
    await waitFor(
      "another key: refused",
      "document.querySelector('[role=alert]')?.textContent === 'Couldn’t install the update. Check for updates to try again.'",
    );
    if (!sameFile(app, original)) fail("another key: the program file changed");
    if (existsSync(marker)) fail("another key: restarted");
    pass("another key: program untouched");
    await shot("update-refused");

    // The good release: notice with version and notes, progress, install, restart into it.
    publish(`gated/${release}`, goodSignature);
    await checkForUpdates("update offered", `${message} === 'Morbakuvet QC ${version} is ready to install.'`);
    await waitFor("release notes", "document.querySelector('.update-notes-body')?.textContent === 'Faster scans.\\nA clearer timeline.'");
    await click("//summary[text()='What’s new']");
    await shot("update-available");
    await click("//button[text()='Restart to update']");
    // The host holds back the second half until the gate opens.
    await waitFor("download in progress", `${message} === 'Downloading Morbakuvet QC ${version}… 50%'`);
    await shot("update-downloading");
    if (!sameFile(app, original)) fail("the program file changed before the download ended");
    writeFileSync(gate, "");
    const restarted = () => existsSync(marker) && statSync(marker).size > 0;
    for (let i = 0; i < 300 && !restarted(); i += 1) await sleep(100);
    if (!restarted()) fail("the program did not restart into the update");
    const startedAs = readFileSync(marker, "utf8").replace(/\n+$/, "");
    if (startedAs !== app) fail(`restarted as ${startedAs}, expected ${app}`);
    pass("restarted into the update");
    if (!sameFile(app, gated)) fail("the program file is not the download");
    try {
      accessSync(app, constants.X_OK);
    } catch {
      fail("the installed program is not executable");
    }
    pass("program file replaced by the verified download");

    await driver.endSession();
    console.log(`Update checks passed; screenshots in ${shots}`);
  } finally {
    server.kill();
    await new Promise((resolve) => (server.exitCode !== null || server.signalCode !== null ? resolve() : server.once("exit", resolve)));
  }
});
