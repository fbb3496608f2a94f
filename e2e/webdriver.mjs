// A small W3C WebDriver client over fetch, for WebKitWebDriver driving the program's test
// build. It starts the driver, opens one session (which starts the program), and offers what
// the scenarios use: find, click, read, run script, screenshots and waiting for conditions.

import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {}

/**
 * The state and the parent in the text of a `/proc/PID/stat` file, or null. The program's name
 * in parentheses may hold anything, ") " included; the state and then the parent are the
 * fields after the last ")".
 */
export function statFields(stat) {
  const fields = /^ (\S+) (\d+) /.exec(stat.slice(stat.lastIndexOf(")") + 1));
  return fields === null ? null : { state: fields[1], parent: Number(fields[2]) };
}

/** The state and parent of process `pid`, or null when it is gone. */
export function processStat(pid) {
  try {
    return statFields(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return null;
  }
}

/** The parent of process `pid`, or null when it is gone. */
export function parentPid(pid) {
  return processStat(pid)?.parent ?? null;
}

/** The processes whose parent is `pid`. */
function childrenOf(pid) {
  return readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .map(Number)
    .filter((child) => parentPid(child) === pid);
}

/** One WebKitWebDriver process and the one session it drives. */
export class Driver {
  /**
   * Starts WebKitWebDriver with `env` (which the program inherits) and opens a session that
   * starts `binary`. `log` receives the driver's and the program's output.
   */
  static async start({ binary, env, log }) {
    for (let attempt = 1; ; attempt++) {
      const driver = await Driver.#launch(env, log);
      try {
        driver.session = await driver.#openSession(binary);
        return driver;
      } catch (error) {
        await driver.#abandon();
        // The driver picks a free port for the program's automation server and frees it again
        // before the program binds it; now and then something else takes it in between, and
        // the session would wait for a program it can never reach. Nothing of the program's
        // has run by then, so a fresh driver is all it takes.
        if (!driver.#portTaken || attempt === 3) throw error;
        log.write(`-- the program's automation port was taken (attempt ${attempt}); starting again\n`);
      }
    }
  }

  static async #launch(env, log) {
    const port = await freePort();
    const child = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
    const driver = new Driver(`http://127.0.0.1:${port}`, child);
    for (const stream of [child.stdout, child.stderr]) {
      stream.on("data", (d) => {
        log.write(d);
        if (driver.#portTaken || !/Failed to start remote inspector server/.test(d.toString())) return;
        driver.#portTaken = true;
        driver.#gaveUp.abort(new WebDriverError("the program could not open its automation port"));
      });
    }
    const deadline = Date.now() + 10_000;
    for (;;) {
      try {
        const status = await driver.#request("GET", "/status");
        if (status.ready !== false) break;
      } catch (error) {
        if (Date.now() > deadline) {
          await driver.#abandon();
          throw new WebDriverError(`WebKitWebDriver did not start: ${error}`);
        }
      }
      await sleep(50);
    }
    return driver;
  }

  async #openSession(binary) {
    const created = await this.#request(
      "POST",
      "/session",
      {
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": { binary, args: [] },
            timeouts: { script: 30_000, pageLoad: 30_000, implicit: 0 },
          },
        },
      },
      this.#gaveUp.signal,
    );
    return created.sessionId;
  }

  /** Ends the driver and any program it started, without a session to end them by. */
  async #abandon() {
    for (const pid of childrenOf(this.child.pid)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Already gone.
      }
    }
    await this.quit();
  }

  #portTaken = false;
  #gaveUp = new AbortController();

  constructor(base, child) {
    this.base = base;
    this.child = child;
    this.session = null;
  }

  async #request(method, path, body, cancel) {
    // Longer than the longest script the scenarios wait for; a hung program fails the step.
    const timeout = AbortSignal.timeout(60_000);
    const response = await fetch(this.base + path, {
      method,
      signal: cancel === undefined ? timeout : AbortSignal.any([timeout, cancel]),
      headers: body === undefined ? undefined : { "Content-Type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new WebDriverError(`${method} ${path}: HTTP ${response.status}: ${text.slice(0, 300)}`);
    }
    if (!response.ok) {
      const v = json.value ?? {};
      throw new WebDriverError(`${method} ${path}: ${v.error ?? response.status}: ${v.message ?? text.slice(0, 300)}`);
    }
    return json.value;
  }

  #s(path) {
    return `/session/${this.session}${path}`;
  }

  /** Ends the session, and with it the program, but not the driver. */
  async endSession() {
    if (this.session !== null) {
      try {
        await this.#request("DELETE", this.#s(""));
      } catch {
        // The program may already be gone.
      }
      this.session = null;
    }
  }

  /** Ends the session (the driver ends the program) and the driver. */
  async quit() {
    await this.endSession();
    // A driver ended by a signal has no exit code, only the signal's name.
    const running = () => this.child.exitCode === null && this.child.signalCode === null;
    if (running()) {
      const ended = new Promise((resolve) => this.child.once("exit", resolve));
      this.child.kill("SIGTERM");
      await Promise.race([ended, sleep(5000)]);
      if (running()) this.child.kill("SIGKILL");
    }
  }

  // ---- the window ------------------------------------------------------------------

  async title() {
    return this.#request("GET", this.#s("/title"));
  }

  /** The window's position and size, {x, y, width, height}. */
  async windowRect() {
    return this.#request("GET", this.#s("/window/rect"));
  }

  async setWindowRect(rect) {
    return this.#request("POST", this.#s("/window/rect"), rect);
  }

  /** Closes the window, as a user does. */
  async closeWindow() {
    return this.#request("DELETE", this.#s("/window"));
  }

  /** Loads the page again and waits for it, as WebDriver's navigation does. */
  async refresh() {
    return this.#request("POST", this.#s("/refresh"), {});
  }

  // ---- elements ----------------------------------------------------------------------

  async find(css) {
    const found = await this.#request("POST", this.#s("/elements"), { using: "css selector", value: css });
    return found.map((e) => new Element(this, e[ELEMENT]));
  }

  async findXPath(xpath) {
    const found = await this.#request("POST", this.#s("/elements"), { using: "xpath", value: xpath });
    return found.map((e) => new Element(this, e[ELEMENT]));
  }

  /** The first element whose text content, trimmed, is exactly `text` (among `css` matches). */
  async byText(css, text, { timeout = 10_000 } = {}) {
    return this.waitFor(`${css} with text “${text}”`, async () => {
      const id = await this.execute(
        `const [css, text] = arguments;
         const all = [...document.querySelectorAll(css)];
         const hit = all.find((e) => e.textContent.trim() === text);
         return hit ?? null;`,
        [css, text],
      );
      return id === null ? null : new Element(this, id[ELEMENT]);
    }, timeout);
  }

  /** Runs a script that answers one element (or null) and returns it as an Element. */
  async elementByScript(script, args = []) {
    const found = await this.execute(script, args);
    return found === null ? null : new Element(this, found[ELEMENT]);
  }

  async click(element) {
    await this.#request("POST", this.#s(`/element/${element.id}/click`), {});
  }

  /** Moves the mouse pointer onto the middle of an element, as a user about to click it. */
  async hover(element) {
    await this.#request("POST", this.#s("/actions"), {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", duration: 0, origin: { [ELEMENT]: element.id }, x: 0, y: 0 }],
        },
      ],
    });
  }

  /** Types text into an element, as from the keyboard. */
  async type(element, text) {
    await this.#request("POST", this.#s(`/element/${element.id}/value`), { text });
  }

  async text(element) {
    return this.#request("GET", this.#s(`/element/${element.id}/text`));
  }

  async property(element, name) {
    return this.#request("GET", this.#s(`/element/${element.id}/property/${encodeURIComponent(name)}`));
  }

  async attribute(element, name) {
    return this.#request("GET", this.#s(`/element/${element.id}/attribute/${encodeURIComponent(name)}`));
  }

  // ---- scripts -----------------------------------------------------------------------

  async execute(script, args = []) {
    return this.#request("POST", this.#s("/execute/sync"), { script, args });
  }

  async executeAsync(script, args = []) {
    return this.#request("POST", this.#s("/execute/async"), { script, args });
  }

  /**
   * Waits until the page has drawn two more animation frames, so that what it changed last
   * is painted. Polled with plain scripts: WebKitWebDriver now and then fails to read the
   * result of an asynchronous one ("Could not parse script result").
   */
  async twoFrames() {
    const mark = await this.execute(`const mark = (window.__e2eFrameMarks = (window.__e2eFrameMarks ?? 0) + 1);
      requestAnimationFrame(() => requestAnimationFrame(() => { window.__e2eFramesDrawn = mark; }));
      return mark;`);
    await this.waitFor("two animation frames", async () => (await this.execute("return window.__e2eFramesDrawn ?? 0;")) >= mark, 10_000, 10);
  }

  /**
   * Calls one of the shell's commands from the page (the test build grants the test-only
   * ones); answers {ok, value} or {ok: false, error}.
   */
  async invoke(cmd, args = {}) {
    return this.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__QC_SHELL__.invoke(cmd, JSON.stringify(args)).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: String(error) }));`,
      [cmd, args],
    );
  }

  /** The page's visible text (what a user can read). */
  async pageText() {
    return this.execute("return document.body.innerText;");
  }

  // ---- screenshots and waiting ------------------------------------------------------------

  /** PNG bytes of the web view. */
  async screenshot() {
    return Buffer.from(await this.#request("GET", this.#s("/screenshot")), "base64");
  }

  /** Polls `probe` until it answers something truthy; fails after `timeout` ms with `what`. */
  async waitFor(what, probe, timeout = 10_000, interval = 50) {
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        const value = await probe();
        if (value) return value;
      } catch (error) {
        last = error;
      }
      if (Date.now() > deadline) {
        throw new WebDriverError(`timed out after ${timeout} ms waiting for ${what}${last ? ` (${last.message})` : ""}`);
      }
      await sleep(interval);
    }
  }

  /** Waits until the page's visible text holds `text`. */
  async waitForText(text, timeout = 10_000) {
    return this.waitFor(`the text “${text}”`, async () => (await this.pageText()).includes(text), timeout);
  }
}

export class Element {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }
  click() {
    return this.driver.click(this);
  }
  text() {
    return this.driver.text(this);
  }
  property(name) {
    return this.driver.property(this, name);
  }
  attribute(name) {
    return this.driver.attribute(this, name);
  }
  toJSON() {
    return { [ELEMENT]: this.id };
  }
}
