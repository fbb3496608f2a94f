// One run of the program's test build under WebKitWebDriver, in an environment of its own:
// its own home, configuration and temporary folders, a PATH with or without FFmpeg, no web
// browser to open addresses with. Also what WebDriver cannot reach: the native menu bar and
// dialogs, through the X server (xdotool), and screenshots of the whole screen.

import { execFileSync } from "node:child_process";
import { createWriteStream, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver, parentPid, processStat } from "./webdriver.mjs";
import { FFMPEG } from "./fixtures.mjs";

const UBSAN_SUPPRESSIONS = fileURLToPath(new URL("./ubsan.supp", import.meta.url));
export const MAIN_WINDOW_TITLE = "Morbakuvet QC";
const HELP_ITEMS = ["Check for Updates…", "About Morbakuvet QC", "Legal…", "How to install FFmpeg"];

/**
 * Whether the page's script has taken the drawn page over: the one test of "the page is live"
 * that every start-up check waits for.
 */
export async function pageIsLive(driver) {
  return (await driver.execute("return document.documentElement.hasAttribute('data-qc-live');")) === true;
}

/** Waits until the page is live (pageIsLive). */
export async function waitForLivePage(driver, timeout = 20_000) {
  await driver.waitFor("the page's script to take the page over", () => pageIsLive(driver), timeout);
}

export function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
}

/** Visible top-level windows whose title is exactly `title`. */
export function windowsNamed(title) {
  try {
    const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    return xdotool("search", "--onlyvisible", "--name", `^${escaped}$`).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

/** The process that made window `id`, or null when it is gone. */
function windowPid(id) {
  try {
    return Number(xdotool("getwindowpid", id));
  } catch {
    return null;
  }
}

/**
 * A PNG of the X screen: the window with its menus and dialogs. `size` ("WxH") takes that much
 * from the top left corner, where the window opens; the whole screen without it.
 */
export function screenshotScreen(path, size = undefined) {
  if (size === undefined) {
    const root = execFileSync("xwininfo", ["-root"], { encoding: "utf8" });
    size = `${/Width: (\d+)/.exec(root)[1]}x${/Height: (\d+)/.exec(root)[1]}`;
  }
  execFileSync(FFMPEG, [
    "-y", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-video_size", size,
    "-i", process.env.DISPLAY, "-frames:v", "1", path,
  ]);
}

/**
 * A folder for XDG_DATA_DIRS that holds what GTK reads from /usr/share (schemas, icons,
 * themes, MIME data) but no application entries, so no program is registered to open web
 * addresses: "Install FFmpeg" then fails as it would on a machine without a browser.
 */
function shareWithoutApplications(dir) {
  const share = join(dir, "share");
  if (!existsSync(share)) {
    mkdirSync(share, { recursive: true });
    for (const entry of ["glib-2.0", "icons", "themes", "mime", "fonts", "X11", "gtk-3.0"]) {
      if (existsSync(join("/usr/share", entry))) symlinkSync(join("/usr/share", entry), join(share, entry));
    }
  }
  return share;
}

/** A PATH folder holding every program of /usr/bin except FFmpeg's. */
function binWithoutFfmpeg(dir) {
  const bin = join(dir, "bin-without-ffmpeg");
  if (!existsSync(bin)) {
    mkdirSync(bin, { recursive: true });
    for (const name of readdirSync("/usr/bin")) {
      if (!/^ff(mpeg|probe|play)$/.test(name)) symlinkSync(join("/usr/bin", name), join(bin, name));
    }
  }
  return bin;
}

export class Program {
  /**
   * Starts the program at `binary` for one scenario. `dir` is the run's own folder (home,
   * temporary folder, logs); `shared` holds what runs may share (GStreamer's registry cache).
   */
  static async start({ binary, dir, shared, ffmpeg = true }) {
    const home = join(dir, "home");
    const tmp = join(dir, "tmp");
    const runtime = join(dir, "runtime");
    for (const d of [home, tmp, runtime]) mkdirSync(d, { recursive: true, mode: 0o700 });
    const env = {
      DISPLAY: process.env.DISPLAY,
      XAUTHORITY: process.env.XAUTHORITY ?? "",
      HOME: home,
      TMPDIR: tmp,
      XDG_RUNTIME_DIR: runtime,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(shared, "cache"),
      XDG_DATA_DIRS: shareWithoutApplications(shared),
      PATH: ffmpeg ? "/usr/local/bin:/usr/bin:/bin" : binWithoutFfmpeg(shared),
      // An English locale, as a user has: the page groups numbers by the web view's locale.
      LANG: "en_US.UTF-8",
      NO_AT_BRIDGE: "1",
      // The program is built with the sanitizers; it frees nothing at exit by design, and
      // GTK keeps its own allocations, so leaks are not reported here.
      ASAN_OPTIONS: "detect_leaks=0:abort_on_error=1:strict_string_checks=1",
      UBSAN_OPTIONS: `print_stacktrace=1:halt_on_error=1:suppressions=${UBSAN_SUPPRESSIONS}`,
    };
    const logPath = join(dir, "program.log");
    const log = createWriteStream(logPath);
    const driver = await Driver.start({ binary, env, log });
    const program = new Program(driver, { dir, tmp, logPath, log });
    // Its own window: an earlier scenario's program may still be open, with the same title.
    program.window = await driver.waitFor(
      "the program's window",
      async () => windowsNamed(MAIN_WINDOW_TITLE).find((w) => parentPid(windowPid(w)) === driver.child.pid),
      20_000,
    );
    program.pid = windowPid(program.window);
    await driver.waitFor("the page", async () => (await driver.pageText()).includes("Movie inspector"), 20_000);
    // The page arrives drawn; its script takes it over after the first frame (public/start.js)
    // and, once it has taken any early press of "Open movie…", marks the root element live.
    await waitForLivePage(driver);
    // The page subscribes to dropped files just after its first render; a drop before that is lost.
    await sleep(500);
    return program;
  }

  constructor(driver, { dir, tmp, logPath, log }) {
    this.driver = driver;
    this.dir = dir;
    this.tmp = tmp;
    this.logPath = logPath;
    this.log = log;
    this.window = null;
    this.pid = null;
  }

  running() {
    const stat = processStat(this.pid);
    return stat !== null && stat.state !== "Z";
  }

  /** Sanitizer reports and crashes the program wrote so far. */
  problems() {
    const text = existsSync(this.logPath) ? readFileSync(this.logPath, "utf8") : "";
    return text
      .split("\n")
      .filter((line) => /ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer|Segmentation fault|GLib-CRITICAL/.test(line));
  }

  // ---- the native menu bar and dialogs ------------------------------------------------

  focusMainWindow() {
    xdotool("windowfocus", "--sync", this.window);
  }

  /** Chooses an item of the Help menu with the keyboard, as a user without a mouse would. */
  async chooseHelpItem(label) {
    const index = HELP_ITEMS.indexOf(label);
    if (index < 0) throw new Error(`no Help item ${label}`);
    this.focusMainWindow();
    // F10 opens the first menu of the bar; Left wraps round to the last one, Help.
    xdotool("key", "F10");
    await sleep(150);
    xdotool("key", "Left");
    await sleep(150);
    for (let i = 0; i <= index; i += 1) xdotool("key", "Down");
    await sleep(150);
  }

  async activateHelpItem(label) {
    await this.chooseHelpItem(label);
    this.pressKey("Return");
  }

  /** A key press in the window that has the keyboard focus. */
  pressKey(key) {
    xdotool("key", key);
  }

  /** Waits for a top-level window titled `title` (a message box of the program). */
  async waitForWindow(title, timeout = 10_000) {
    return this.driver.waitFor(`a window titled “${title}”`, async () => this.windowsNamed(title)[0], timeout);
  }

  /** This program's visible top-level windows titled `title`. */
  windowsNamed(title) {
    return windowsNamed(title).filter((w) => windowPid(w) === this.pid);
  }

  /** Presses Return in the message box titled `title` (its default button closes it). */
  async closeMessageBox(windowId, title) {
    xdotool("windowfocus", "--sync", windowId);
    xdotool("key", "Return");
    await this.driver.waitFor(`“${title}” to close`, async () => !windowsNamed(title).includes(windowId), 5000);
  }

  /** Resizes the window as a user dragging its corner would, and waits for the page to follow. */
  async resize(width, height) {
    xdotool("windowsize", this.window, String(width), String(height));
    // No window manager here: the window is as wide as its page's view.
    await this.driver.waitFor(
      `the window ${width} px wide`,
      async () => (await this.driver.execute("return window.innerWidth;")) === width,
      10_000,
    );
    // The page lays itself out for the new size in the frames that follow.
    await sleep(300);
  }

  // ---- ending ------------------------------------------------------------------------

  /** Quits as a user does (File › Quit by its shortcut) and waits for the process to end. */
  async quitByUser() {
    this.focusMainWindow();
    xdotool("key", "ctrl+q");
    await this.driver.waitFor("the program to end", async () => !this.running(), 15_000);
    await this.driver.quit();
    this.log.end();
  }

  /** Ends the program through WebDriver (what every run does at its end). */
  async end() {
    await this.driver.quit();
    if (this.running()) {
      process.kill(this.pid, "SIGKILL");
    }
    this.log.end();
  }
}
