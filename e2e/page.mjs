// What a user does on the page and reads from it, over WebDriver: open a movie through the
// open dialog (answered by the test build's queue) or a drop, press buttons, choose options,
// and read field lists, tables and findings.

import { basename } from "node:path";
import { isDeepStrictEqual } from "node:util";

export class Failure extends Error {}

export function expect(condition, message) {
  if (!condition) throw new Failure(message);
}

export function expectEqual(actual, expected, what) {
  if (!isDeepStrictEqual(actual, expected)) {
    throw new Failure(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

/** The first element matching `css` whose trimmed text is `text`, once there. */
export function byText(d, css, text, timeout = 10_000) {
  return d.byText(css, text, { timeout });
}

export async function press(d, text, css = "button") {
  const button = await byText(d, css, text);
  await button.click();
  return button;
}

/** Whether a button with this text exists and can be pressed. */
export async function buttonState(d, text) {
  return d.execute(
    `const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === arguments[0]);
     return b ? { disabled: b.disabled, ariaDisabled: b.getAttribute("aria-disabled") === "true" } : null;`,
    [text],
  );
}

/** Waits until the page is idle: "Open movie…" is enabled again once a task has ended. */
export async function waitForIdle(d) {
  await d.waitFor("the page to be idle", async () => (await buttonState(d, "Open movie…"))?.disabled === false, 20_000);
}

/** Marks the shown report so that the next successful open can be told from it. */
async function markReport(d) {
  await d.execute(`const r = document.querySelector(".report"); if (r) r.dataset.e2eSeen = "1";`);
}

async function waitForNewReport(d, fileName, timeout = 60_000) {
  await d.waitFor(
    `“${fileName}” to open`,
    async () =>
      d.execute(
        `const r = document.querySelector(".report");
         const name = r?.querySelector(".file-name h2")?.textContent;
         return r !== null && r.dataset.e2eSeen !== "1" && name === arguments[0] &&
           !document.body.innerText.includes("Opening movie…");`,
        [fileName],
      ),
    timeout,
  );
}

/** Queues the open dialog's answer in the test build, then presses "Open movie…". */
export async function openWithDialog(d, path) {
  const queued = await d.invoke("automation:queue_dialog_answer", { kind: "chosen", text: path });
  expect(queued.ok, `queueing the dialog answer failed: ${queued.error}`);
  await markReport(d);
  await press(d, "Open movie…");
  await waitForNewReport(d, basename(path));
}

/** A drop of these paths on the window, as the shell reports a real one. */
export async function drop(d, paths) {
  const dropped = await d.invoke("automation:drop", { paths, position: { x: 400, y: 300 } });
  expect(dropped.ok, `the synthetic drop failed: ${dropped.error}`);
}

export async function openByDrop(d, path) {
  await waitForIdle(d);
  await markReport(d);
  await drop(d, [path]);
  await waitForNewReport(d, basename(path));
}

/** Queues the save dialog's answer (a path) for the next save. */
export async function answerNextDialog(d, path) {
  const queued = await d.invoke("automation:queue_dialog_answer", { kind: "chosen", text: path });
  expect(queued.ok, `queueing the dialog answer failed: ${queued.error}`);
}

/** Label-value pairs of the field lists inside `scope` (a CSS selector), in page order. */
export async function fields(d, scope) {
  return d.execute(
    `return [...document.querySelectorAll(arguments[0] + " .field")].map((f) =>
       [f.querySelector("dt").textContent, f.querySelector("dd").textContent]);`,
    [scope],
  );
}

/** Picks an option of the select labelled `label`, by its text, with a click as a user does. */
export async function choose(d, label, optionText) {
  const option = await d.elementByScript(
    `const [label, text] = arguments;
     const l = [...document.querySelectorAll("label")].find((e) => e.textContent.trim() === label);
     const s = l ? document.getElementById(l.htmlFor) : null;
     return s ? [...s.options].find((o) => o.textContent.trim() === text) ?? null : null;`,
    [label, optionText],
  );
  expect(option !== null, `no option “${optionText}” under “${label}”`);
  await option.click();
  await d.waitFor(`“${optionText}” chosen`, async () =>
    d.execute(
      `const [label, text] = arguments;
       const l = [...document.querySelectorAll("label")].find((e) => e.textContent.trim() === label);
       const s = document.getElementById(l.htmlFor);
       return s.options[s.selectedIndex].textContent.trim() === text;`,
      [label, optionText],
    ),
  );
}

/** Rows of a table as arrays of cell texts (header row left out). */
export async function tableRows(d, css) {
  return d.execute(
    `const t = document.querySelector(arguments[0]);
     return t ? [...t.querySelectorAll("tbody tr")].map((r) => [...r.children].map((c) => c.textContent)) : null;`,
    [css],
  );
}

/** The rows of a findings list: name, small lines (location, decision), start, length. */
export async function findingRows(d, group) {
  return d.execute(
    `return [...document.querySelectorAll('ol[aria-label="' + arguments[0] + '"] .finding-row')].map((b) => ({
       name: b.querySelector(".finding-row-name").textContent,
       notes: [...b.querySelectorAll("small")].map((s) => s.textContent),
       start: b.querySelector(".finding-row-time").textContent,
       length: b.querySelector(".finding-row-length").textContent,
       pressed: b.getAttribute("aria-pressed") === "true",
     }));`,
    [group],
  );
}

/** Starts recording every progress line the scan panel shows, however briefly. */
export async function recordProgress(d) {
  await d.execute(`
    window.__e2eObserver?.disconnect();
    const seen = (window.__e2eProgress = []);
    const take = () => {
      const t = document.querySelector(".scan-progress-line")?.textContent;
      if (t && seen[seen.length - 1] !== t) seen.push(t);
    };
    window.__e2eObserver = new MutationObserver(take);
    window.__e2eObserver.observe(document.body, { subtree: true, childList: true, characterData: true });`);
}

export async function recordedProgress(d) {
  return d.execute("return window.__e2eProgress ?? [];");
}

/** The scan panel's heading, its progress line and whether a scan is running. */
export async function scanState(d) {
  return d.execute(`
    const panel = document.querySelector(".scan-panel");
    const buttons = [...document.querySelectorAll("button")].map((b) => b.textContent.trim());
    return panel && {
      heading: panel.querySelector("h2").textContent,
      line: panel.querySelector(".scan-progress-line")?.textContent ?? null,
      scanning: buttons.includes("Cancel scan"),
      identifying: document.body.innerText.includes("Remembering review choices"),
    };`);
}

/** Waits until a scan runs and its progress line shows a percentage. */
export async function waitForScanProgress(d, timeout = 30_000) {
  return d.waitFor(
    "the scan's progress",
    async () => {
      const s = await scanState(d);
      return s.scanning && /^[1-9]\d*% · /.test(s.line ?? "") ? s : null;
    },
    timeout,
    20,
  );
}

/** Waits until neither a scan nor an identification runs any more. */
export async function waitForScanEnd(d, timeout = 120_000) {
  await d.waitFor(
    "the scan to end",
    async () => {
      const s = await scanState(d);
      const scan = await buttonState(d, "Scan movie");
      return !s.scanning && !s.identifying && scan !== null && !scan.ariaDisabled;
    },
    timeout,
  );
  return scanState(d);
}

/** Opens a closed disclosure (details) whose summary reads `text`. */
export async function openDisclosure(d, text) {
  // A disclosure inside another one exists only once the outer one has drawn its contents,
  // which happens after its toggle event: wait for the summary rather than miss it.
  const summaryOf = `return [...document.querySelectorAll("summary")].find((e) => e.textContent.trim().startsWith(arguments[0])) ?? null;`;
  const isOpen = () => d.execute(`${summaryOf.replace(/^return /, "const s = ")} return s !== null && s.parentElement.open;`, [text]);
  const summary = await d.waitFor(`the disclosure “${text}”`, () => d.elementByScript(summaryOf, [text]));
  if (!(await isOpen())) await summary.click();
  await d.waitFor(`the disclosure “${text}” open`, isOpen);
}

/** The text of the page's error panel (Technical details included), or null. */
export async function errorPanel(d) {
  return d.execute(`
    const p = document.querySelector(".panel.error");
    return p && { message: p.querySelector('[role="alert"]').textContent,
                  detail: p.querySelector(".diagnostic-details pre")?.textContent ?? null };`);
}

/** The text of every status-role element that is shown. */
export async function statusLines(d) {
  return d.execute(`return [...document.querySelectorAll('[role="status"]')].map((e) => e.textContent);`);
}

/**
 * Moves the pointer onto `element` and answers what it then looks like: whether the page
 * sees it hovered, its background and its border colour (as computed, rgb()/rgba() text).
 */
export async function hoveredColours(d, element) {
  await d.hover(element);
  await d.twoFrames();
  return d.execute(
    `const s = getComputedStyle(arguments[0]);
     return { hovered: arguments[0].matches(":hover"), background: s.backgroundColor, border: s.borderTopColor };`,
    [element],
  );
}

/** The document's scroll extent and view, in CSS pixels. */
export async function pageGeometry(d) {
  return d.execute(`const e = document.documentElement;
    return { scrollHeight: e.scrollHeight, scrollWidth: e.scrollWidth, clientWidth: e.clientWidth,
             clientHeight: e.clientHeight };`);
}

/**
 * Scrolls the page to its bottom in steps of `fraction` of the view, a frame drawn after each
 * (so that everything on the way is laid out), then back to the top.
 */
export async function scrollThroughAndBack(d, fraction = 1) {
  for (let step = 0; step < 400; step += 1) {
    const atBottom = await d.execute(`const e = document.documentElement;
      window.scrollBy(0, Math.max(1, Math.floor(e.clientHeight * arguments[0])));
      return Math.ceil(window.scrollY + e.clientHeight) >= e.scrollHeight;`, [fraction]);
    await d.twoFrames();
    if (atBottom) break;
  }
  await d.execute("window.scrollTo(0, 0);");
  await d.twoFrames();
}

/**
 * The document's height as it is, then after scrolling to its bottom a view at a time (so
 * that everything on the way is drawn) and back to the top: what the scroll bar promised
 * and what the page turned out to be.
 */
export async function heightBeforeAndAfterScrolling(d) {
  const before = (await pageGeometry(d)).scrollHeight;
  await scrollThroughAndBack(d);
  return { before, after: (await pageGeometry(d)).scrollHeight };
}
