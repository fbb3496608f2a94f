// @vitest-environment jsdom
// public/start.js and the page's script taking the drawn page over: the early press, the live
// mark, and the line a start that fails shows.
import { act } from "@testing-library/react";
import { hydrateRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import START from "../public/start.js?raw";
import { Page } from "./page";
import { LIVE_ATTRIBUTE } from "./pageStart";
import { renderEmptyPage } from "./prerender";
import * as shellModule from "./shell";
import type { makeFakeShell } from "./test/fakeShell";

vi.mock("./shell", async () => (await import("./test/fakeShell")).makeFakeShell());

const shell = shellModule as unknown as ReturnType<typeof makeFakeShell>;
const FAILURE = "The page couldn’t start, so movies can’t be opened. Restart Morbakuvet QC to try again.";

let root: Root | null = null;

/** The built page as the window gets it: drawn, with start.js run after its load. */
function drawnPageStarted(): HTMLScriptElement {
  document.head.innerHTML = '<script data-page-script="/assets/index-A1.js"></script>';
  document.body.innerHTML = `<div id="root">${renderEmptyPage()}</div>`;
  new Function(START)();
  vi.advanceTimersByTime(17); // the first frame, and the task after it
  const module = document.head.querySelector<HTMLScriptElement>('script[type="module"]');
  if (module === null) throw new Error("start.js added no module script");
  return module;
}

const openButton = () => document.querySelector<HTMLButtonElement>(".app-header button")!;
const alerts = () => [...document.querySelectorAll('[role="alert"]')].map((e) => e.textContent);

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "requestAnimationFrame"] }));
afterEach(() => {
  if (root !== null) act(() => root!.unmount());
  root = null;
  vi.useRealTimers();
  document.documentElement.removeAttribute(LIVE_ATTRIBUTE);
  delete window.__qcEarlyOpen;
  document.head.innerHTML = "";
  document.body.innerHTML = "";
});

describe("a start whose script does not take the page over", () => {
  it.each([
    ["fails to load", (module: HTMLScriptElement) => module.dispatchEvent(new Event("error"))],
    ["throws while it starts", () => window.dispatchEvent(new ErrorEvent("error", { message: "boom" }))],
  ])("shows one line at the top and disables “Open movie…” when the script %s", (_, failure) => {
    const module = drawnPageStarted();
    expect(module.getAttribute("src")).toBe("/assets/index-A1.js");
    expect(openButton().disabled).toBe(false);
    failure(module);
    failure(module);
    expect(alerts()).toEqual([FAILURE]);
    expect(document.body.firstElementChild).toHaveTextContent(FAILURE);
    expect(openButton().disabled).toBe(true);
    // A press now is not kept for a script that will never take it.
    openButton().click();
    expect(window.__qcEarlyOpen).toBeUndefined();
    expect(document.documentElement.hasAttribute(LIVE_ATTRIBUTE)).toBe(false);
  });
});

describe("a start whose script takes the page over", () => {
  it("is marked live only once the script has taken the drawn page and its early press, then acts on the press once", async () => {
    drawnPageStarted();
    openButton().click();
    expect(window.__qcEarlyOpen).toBe(true);
    expect(document.documentElement.hasAttribute(LIVE_ATTRIBUTE)).toBe(false);

    shell.answers.set("open_movie", null);
    await act(async () => {
      root = hydrateRoot(document.getElementById("root")!, <Page />);
    });
    expect(document.documentElement.hasAttribute(LIVE_ATTRIBUTE)).toBe(true);
    expect(shell.calls("open_movie")).toEqual([{}]);
    expect(window.__qcEarlyOpen).toBeUndefined();
    // An error of the running page is its own to show, not a failed start.
    window.dispatchEvent(new ErrorEvent("error", { message: "later" }));
    expect(alerts()).toEqual([]);
    expect(openButton().disabled).toBe(false);
  });
});
